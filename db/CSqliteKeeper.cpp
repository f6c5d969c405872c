#include "CSqliteKeeper.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long after the last write the log is copied back: the few writes at a
// run's end (the result, then the password's state) are copied back once.
constexpr auto kQuiet = std::chrono::milliseconds(300);

// File systems whose files other machines may open too (statfs's f_type).
bool IsNetworkFileSystem(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0x6969UL:     // NFS
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
    case 0x564C:       // NCP
    case 0x65735546UL: // FUSE (sshfs and the like)
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x47504653UL: // GPFS
    case 0x013111A8UL: // IBRIX
    case 0x0BD00BD0UL: // Lustre
        return true;
    default:
        return false;
    }
}

// A file by what it is, not by its name.
struct CFileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const CFileId&) const = default;
};

bool IdOf(const QByteArray& name, CFileId& id)
{
    struct stat file{};
    if (stat(name.constData(), &file) != 0)
        return false;
    id = {file.st_dev, file.st_ino};
    return true;
}

struct CKept {
    sqlite3* db = nullptr;
    QByteArray name;
    CFileId id;
    bool pending = false;     // written since the last checkpoint
    Clock::time_point due{};  // when to checkpoint
};

// The files kept at once: a station uses one, a process that compares files
// (the benchmarks) a few; the one used longest ago goes first.
constexpr std::size_t kMostKept = 4;

class CKeeper
{
public:
    ~CKeeper()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bStop = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        for (CKept& kept : m_kept)
            Close(kept);
    }

    void Keep(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        CFileId id;
        if (!IdOf(name, id))
            return;
        std::unique_lock lock(m_mutex);
        const auto found = Find(id);
        if (found != m_kept.end()) {
            std::rotate(found, found + 1, m_kept.end()); // the latest used last
            return;
        }
        m_idle.wait(lock, [this] { return !m_bCheckpointing; });
        if (m_kept.size() >= kMostKept) {
            Close(m_kept.front());
            m_kept.erase(m_kept.begin());
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            sqlite3_close_v2(db);
            return;
        }
        // The log and its index open with the first read.
        sqlite3_busy_timeout(db, 2000);
        if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return;
        }
        m_kept.push_back({db, name, id});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Work(); });
    }

    void Written(const QString& path)
    {
        CFileId id;
        if (!IdOf(QFile::encodeName(path), id))
            return;
        const std::lock_guard lock(m_mutex);
        const auto found = Find(id);
        if (found == m_kept.end())
            return;
        found->pending = true;
        found->due = Clock::now() + kQuiet;
        m_wake.notify_all();
    }

    void Release()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_bCheckpointing; });
        for (CKept& kept : m_kept)
            Close(kept);
        m_kept.clear();
    }

    bool Kept(const QString& path)
    {
        CFileId id;
        if (!IdOf(QFile::encodeName(path), id))
            return false;
        const std::lock_guard lock(m_mutex);
        return Find(id) != m_kept.end();
    }

private:
    std::vector<CKept>::iterator Find(const CFileId& id)
    {
        return std::find_if(m_kept.begin(), m_kept.end(), [&](const CKept& kept) { return kept.id == id; });
    }

    // With m_mutex held and no checkpoint running. The file goes back to
    // the rollback journal when no one else has it open: at rest it is then
    // readable where a reader cannot write (a log's index needs writing).
    // Not when the name now names another file (or none): switching copies
    // the log back and removes it by its name, which may be the new file's;
    // SQLite's own close then leaves the files under the name alone.
    static void Close(CKept& kept)
    {
        CFileId now;
        if (IdOf(kept.name, now) && now == kept.id) {
            sqlite3_busy_timeout(kept.db, 0); // someone else in it: it stays, as that one needs it
            sqlite3_exec(kept.db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(kept.db);
        kept.db = nullptr;
    }

    void Work()
    {
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            auto next = m_kept.end();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if (it->pending && (next == m_kept.end() || it->due < next->due))
                    next = it;
            }
            if (next == m_kept.end()) {
                m_wake.wait(lock);
                continue;
            }
            if (const Clock::time_point due = next->due; Clock::now() < due) {
                m_wake.wait_until(lock, due); // m_kept may change meanwhile
                continue;
            }
            next->pending = false;
            m_bCheckpointing = true;
            sqlite3* db = next->db;
            lock.unlock();
            // Passive: copies what no reader still needs, waits for no one.
            // What it cannot copy now goes with the next write's checkpoint.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
            m_bCheckpointing = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // the thread: a write, or the end
    std::condition_variable m_idle; // the others: a checkpoint is over
    std::thread m_thread;
    std::vector<CKept> m_kept;      // the latest used last
    bool m_bCheckpointing = false;  // m_kept's connections are closed only when not
    bool m_bStop = false;
};

CKeeper& Keeper()
{
    static CKeeper keeper;
    return keeper;
}

} // namespace

bool CSqliteKeeper::Local(const QString& path)
{
    struct statfs system{};
    if (statfs(QFile::encodeName(path).constData(), &system) != 0
        && statfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &system) != 0)
        return false;
    return !IsNetworkFileSystem(system.f_type);
}

void CSqliteKeeper::Keep(const QString& path)
{
    Keeper().Keep(path);
}

void CSqliteKeeper::Written(const QString& path)
{
    Keeper().Written(path);
}

void CSqliteKeeper::Release()
{
    Keeper().Release();
}

bool CSqliteKeeper::Kept(const QString& path)
{
    return Keeper().Kept(path);
}
