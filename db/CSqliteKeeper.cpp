#include "CSqliteKeeper.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long after the last write the log is copied back: runs a few calls
// close together (the result, the hash, the password's state) write once.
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

class CKeeper
{
public:
    ~CKeeper()
    {
        {
            std::unique_lock lock(m_mutex);
            m_bStop = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        Close();
    }

    void Keep(const QString& path)
    {
        struct stat file{};
        if (stat(QFile::encodeName(path).constData(), &file) != 0)
            return;
        std::unique_lock lock(m_mutex);
        if (m_db && file.st_dev == m_device && file.st_ino == m_inode)
            return;
        m_idle.wait(lock, [this] { return !m_bCheckpointing; });
        // The file kept before, or one since removed or replaced under the
        // same name: SQLite then leaves the files under the name alone (the
        // log there may be the new file's).
        Close();
        sqlite3* db = nullptr;
        const QByteArray name = QFile::encodeName(path);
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
        m_db = db;
        m_path = name;
        m_device = file.st_dev;
        m_inode = file.st_ino;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Work(); });
    }

    void Written()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_db)
            return;
        m_bPending = true;
        m_due = Clock::now() + kQuiet;
        m_wake.notify_all();
    }

    void Release()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_bCheckpointing; });
        m_bPending = false;
        Close();
    }

    bool Kept()
    {
        const std::lock_guard lock(m_mutex);
        return m_db != nullptr;
    }

    int Checkpoints()
    {
        const std::lock_guard lock(m_mutex);
        return m_nCheckpoints;
    }

private:
    // With m_mutex held and no checkpoint running. The file goes back to
    // the rollback journal when no one else has it open: at rest it is then
    // readable where a reader cannot write (a log's index needs writing).
    // Not when the name now names another file: switching copies the log
    // back and removes it by its name.
    void Close()
    {
        if (!m_db)
            return;
        struct stat now{};
        if (stat(m_path.constData(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode) {
            sqlite3_busy_timeout(m_db, 0); // someone else in it: it stays, as that one needs it
            sqlite3_exec(m_db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    void Work()
    {
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            if (!m_bPending || !m_db) {
                m_wake.wait(lock);
                continue;
            }
            if (Clock::now() < m_due) {
                m_wake.wait_until(lock, m_due);
                continue;
            }
            m_bPending = false;
            m_bCheckpointing = true;
            sqlite3* db = m_db;
            lock.unlock();
            // Passive: copies what no reader still needs, waits for no one.
            // What it cannot copy now goes with the next write's checkpoint.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
            m_bCheckpointing = false;
            ++m_nCheckpoints;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // the thread: a write, or the end
    std::condition_variable m_idle; // the others: a checkpoint is over
    std::thread m_thread;
    sqlite3* m_db = nullptr;
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    Clock::time_point m_due;
    bool m_bPending = false;
    bool m_bCheckpointing = false;
    bool m_bStop = false;
    int m_nCheckpoints = 0;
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

void CSqliteKeeper::Written()
{
    Keeper().Written();
}

void CSqliteKeeper::Release()
{
    Keeper().Release();
}

bool CSqliteKeeper::Kept()
{
    return Keeper().Kept();
}

int CSqliteKeeper::Checkpoints()
{
    return Keeper().Checkpoints();
}
