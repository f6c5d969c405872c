// The embedded database's backend, called the way the station calls it: the
// four procedures' parameter lists built by position here, on a fresh
// database in a temporary folder for every test (made as morvane-db makes it;
// the station itself never makes one).

#include "CReadOnlyPath.h"
#include "CSqliteAdmin.h"
#include "CSqliteBackend.h"
#include "CSqliteFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

// What the backend slept while it waited for locks, in milliseconds.
std::atomic<int> s_nSleptMs{0};

} // namespace

// The backend sleeps through sqlite3_sleep between its tries at a locked
// file; this program's definition comes first, so the waits are counted as
// they are asked for, and slept.
extern "C" int sqlite3_sleep(int ms)
{
    // The time asked for is counted, not the time that passed, so a test can compare the sum
    // exactly: heldLockIsWaitedForOnce expects 300 however late the thread wakes. In
    // twoStationsAtOnce two threads may arrive here together, so the counter is atomic.
    s_nSleptMs += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
}

namespace {

// Both markers lie far from the statuses the tests expect from the procedures (0, -1 and -2), so a
// comparison with a status cannot pass by accident when the run failed or left its status unset.
constexpr int kRunFailed = INT_MIN; // Call's answer when Run returned false
constexpr int kNoStatus = INT_MIN + 1; // Run returned true without a number in "@nError"

// Filled by position throughout, so the order of the fields matters: ASN comes before SN here,
// while CChecks has SN before ASN.
struct CLabels {
    QString mac;
    QString mac2;
    QString asn;
    QString sn;
};

using CChecks = std::array<int, 4>; // MAC1, MAC2, SN, ASN
// One 0 in any of the four places is enough to keep a store from touching the phone record;
// mislabelledPhoneChangesNoPhone tries each place in turn.
constexpr CChecks kAllMatch{1, 1, 1, 1};

// The four defaults differ from each other (1073741823, 54, 15 and 7), so two words stored in each
// other's column would show when a result is read back.
struct CWords {
    int keys = 0x3FFFFFFF;
    int leds = 0x36;
    int audio = 0xF;
    int display = 0x7;
};

// The head every call starts with. Outputs start as text that is not what the
// backend should leave (the numbers as text, as the station has them; texts
// not empty), so that one it forgets to set shows.
QList<CDbParameter> Head()
{
    // These two take positions 0 and 1 of every list, so a procedure's own parameters start at
    // index 2. Call reads the status by position, at(1), and would read something else if the
    // order here changed.
    return {{QStringLiteral("@RETURN_VALUE"), CDbParameter::Integer, CDbParameter::ReturnValue, 4, QStringLiteral("0")},
            {QStringLiteral("@nError"), CDbParameter::Integer, CDbParameter::Output, 0, QStringLiteral("0")}};
}

// The parameter's type follows from the QVariant: exactly an int goes as a number of size 4,
// everything else as text of size 12. The declared 12 does not shorten the value:
// labelsStoredExactly sends a label of 19 characters and expects it back whole.
void In(QList<CDbParameter>& p, const char* name, const QVariant& value)
{
    // A bool would not count as a number here and would go out as text, which is why PasswordCall
    // takes its flag as an int.
    const bool number = value.typeId() == QMetaType::Int;
    p.append({QString::fromLatin1(name), number ? CDbParameter::Integer : CDbParameter::VarWChar, CDbParameter::Input,
              number ? 4 : 12, value});
}

// The start value is a text already, so UntypedOutputs cannot tell that such an output was left
// alone. Only a test that compares the value itself notices "(unset)".
void OutText(QList<CDbParameter>& p, const char* name, int size)
{
    p.append(
        {QString::fromLatin1(name), CDbParameter::VarWChar, CDbParameter::Output, size, QStringLiteral("(unset)")});
}

// Six parameters: the outputs MAC2, ASN and SN at 2, 3 and 4, and the MAC looked up at 5. The
// tests read the outputs, and refusedCalls_data changes the input, by these indexes.
QList<CDbParameter> PhoneInfoCall(const QString& mac)
{
    QList<CDbParameter> p = Head();
    OutText(p, "@strMAC2", 12);
    OutText(p, "@strASN", 12);
    OutText(p, "@strSN", 12);
    In(p, "@strMAC", mac);
    return p;
}

// Four parameters, the hash at index 2 and the ASN at 3. No other list built here has four, and
// badFiles uses that to tell which procedure a list belongs to.
QList<CDbParameter> HashCall(const QString& asn)
{
    QList<CDbParameter> p = Head();
    OutText(p, "@strPwdHash", 255);
    In(p, "@strASN", asn);
    return p;
}

// The run identifier as the station passes it: text of at most 36 characters.
void RunIdIn(QList<CDbParameter>& p, const QString& runId)
{
    // Built without In, which would declare a size of 12. It is the last parameter of both
    // procedures that take a run, so refusedCalls_data reaches it with last() and removeLast(). A
    // null runId stands for a call without a run.
    p.append({QStringLiteral("@strRunID"), CDbParameter::VarWChar, CDbParameter::Input, 36, runId});
}

// Sixteen parameters: the hash at 2, the labels at 3 to 6, the words at 7 to 10, the checks at 11
// to 14 and the run at 15. Called with labels alone, it describes a phone whose checks all held,
// tested without a run identifier.
QList<CDbParameter> StoreCall(const CLabels& labels, const CChecks& checks = kAllMatch, const CWords& words = {},
                              const QString& runId = QString())
{
    QList<CDbParameter> p = Head();
    OutText(p, "@strPwdHash", 255);
    In(p, "@strMAC", labels.mac);
    In(p, "@strMAC2", labels.mac2);
    In(p, "@strASN", labels.asn);
    In(p, "@strSN", labels.sn);
    In(p, "@nKeys", words.keys);
    In(p, "@nLeds", words.leds);
    In(p, "@nAudio", words.audio);
    In(p, "@nDisplay", words.display);
    // The checks go in the order of CChecks, SN before ASN, although the labels above go ASN
    // before SN. Lining the two groups up would report a failed envelope check as a failed serial
    // number check.
    In(p, "@nIsMAC1OK", checks[0]);
    In(p, "@nIsMAC2OK", checks[1]);
    In(p, "@nIsSNOK", checks[2]);
    In(p, "@nIsASNOK", checks[3]);
    RunIdIn(p, runId);
    return p;
}

// Five parameters, with no output beyond the two of the head. The run sits at index 4, the number
// that the refusal in refusedCalls_data names.
QList<CDbParameter> PasswordCall(const QString& mac, int set, const QString& runId = QString())
{
    QList<CDbParameter> p = Head();
    In(p, "@strMAC", mac);
    In(p, "@bIsPwdSet", set);
    RunIdIn(p, runId);
    return p;
}

// "@nError" after the run, or kRunFailed / kNoStatus.
int Call(CSqliteBackend& backend, const QString& procedure, QList<CDbParameter>& p, CDbError* failure = nullptr)
{
    // A fresh error for every run, copied to the caller on success too. A caller that reuses one
    // CDbError therefore never sees the text of an earlier failure, and twoStationsAtOnce can take
    // a non-empty description as a failure of the call just made.
    CDbError error;
    const bool ok = backend.Run(procedure, p, error);
    if (failure)
        *failure = error;
    // The failure is logged only when the caller did not ask for it. Tests that expect a failure
    // pass a CDbError and keep the log quiet; elsewhere the log explains why a comparison got
    // kRunFailed.
    if (!ok) {
        if (!failure)
            qWarning("%s failed: %s: %s", qPrintable(procedure), qPrintable(error.source),
                     qPrintable(error.description));
        return kRunFailed;
    }
    // The type is checked before the value because Head starts the status as the text "0".
    // Converted without the check, a status that was never set would read as 0, that is, as
    // success.
    return p.at(1).value.typeId() == QMetaType::Int ? p.at(1).value.toInt() : kNoStatus;
}

// Outputs and the return value whose value is not of their type, by name;
// empty when all are set as the station reads them.
QString UntypedOutputs(const QList<CDbParameter>& p)
{
    // Everything that is not an input is looked at, the return value included. If a run left
    // "@nError" as the text "0" and set all else, the answer would be "@nError"; comparing with an
    // empty string thus prints the names of the offenders.
    QStringList wrong;
    for (const CDbParameter& parameter : p) {
        if (parameter.direction == CDbParameter::Input)
            continue;
        const int expected = parameter.type == CDbParameter::Integer ? QMetaType::Int : QMetaType::QString;
        if (parameter.value.typeId() != expected)
            wrong.append(parameter.name);
    }
    return wrong.join(u',');
}

QByteArray Bytes(const QString& path)
{
    // A file that cannot be opened reads as no bytes, so a missing file, a folder and an empty
    // file all compare equal here. Tests that care about the difference ask QFileInfo as well.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    // No bytes to write is a success too: write answers 0, which equals the size, and opening has
    // already made or emptied the file. That is how the "empty file" rows get theirs. The data is
    // flushed when the QFile goes out of scope.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A connection of the test's own, to look into the file or to hold it.
class CRawConnection
{
public:
    // Qt keeps connections by name for the whole program, so each object takes a new number and
    // several can be open together. The counter is a plain int: make these objects on the test's
    // thread only. Opening a missing file makes one, which badFiles uses for its foreign database.
    explicit CRawConnection(const QString& path)
        : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_bOpen = db.open();
    }
    // Closing the connection also ends a transaction still open on it, so a holder gives its lock
    // back even when a failed check leaves the test early.
    ~CRawConnection()
    {
        {
            // This handle must be gone before removeDatabase is called, hence the inner block;
            // with a handle alive Qt warns that the connection is still in use. The false keeps
            // the lookup from opening the connection again.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // A copy would close and remove the same named connection a second time.
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool IsOpen() const { return m_bOpen; }
    bool Exec(const QString& sql)
    {
        // The query dies on return and its statement with it, but a transaction begun here belongs
        // to the connection. It stays open, lock and all, until a later Exec ends it or the object
        // is destroyed.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (query.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return false;
    }
    // The first row of a query, its columns as text; empty when there is none.
    QStringList Row(const QString& sql, const QVariantList& values = {})
    {
        // The values are bound to the question marks in order. A query that fails and one that
        // finds nothing both give an empty list, which differs from any row a test expects, so the
        // comparison fails either way.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        QStringList row;
        if (query.exec() && query.next()) {
            // A NULL becomes an empty text here. Where NULL and empty must be told apart, use
            // Rows, or ask for IS NULL in the query.
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i).toString());
        }
        return row;
    }

    // Every row of a query, its columns as text.
    QList<QStringList> Rows(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        QList<QStringList> rows;
        // After a failed query next() answers false, so the result is an empty list and the
        // warning is the only sign of the cause.
        if (!query.exec(sql))
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.isNull(i) ? QStringLiteral("(null)") : query.value(i).toString());
            rows.append(row);
        }
        return rows;
    }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_bOpen = false;
};

// Each row is the id, the time of the test, the four labels (MAC, MAC2, ASN, SN), four words, four
// checks and the run: 15 texts in all. The tests rely on these positions, for instance mid(2) for
// all but id and time, [4] for the ASN and last() for the run.
bool AllResults(CSqliteAdmin& admin, QList<QStringList>& rows)
{
    // Emptied first because callers use one list again: lockedDatabase lists twice and counts 1
    // row, then 2, not 3.
    rows.clear();
    CDbError error;
    const bool ok = admin.ListResults([&](const QStringList& row) { rows.append(row); }, error);
    if (!ok)
        qWarning("ListResults failed: %s", qPrintable(error.description));
    return ok;
}

// A small disk of its own (a tmpfs) mounted on a folder for the object's
// life; root only.
class CSmallDisk
{
public:
    // The folder's name is kept in the file system's encoding because the destructor needs the
    // same bytes again to unmount it.
    CSmallDisk(const QString& folder, const char* size)
        : m_folder(QFile::encodeName(folder))
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        // The folder must exist before something can be mounted on it; when it cannot be made, the
        // mount is not tried and the object reports that it is not mounted.
        m_bMounted = QDir().mkpath(folder)
            && ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
        if (!m_bMounted)
            m_why = QString::fromLocal8Bit(strerror(errno));
    }
    ~CSmallDisk()
    {
        // A detached mount leaves the folder tree at once, even if some file on it is still open,
        // so the temporary folder around it can be removed afterwards. What the disk held goes
        // with it.
        if (m_bMounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    // Two objects for one mount would unmount the folder twice.
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return m_bMounted; }
    const QString& Why() const { return m_why; }

    // Writes the file until the disk holds no more; false if the disk never filled.
    static bool Fill(const QString& path)
    {
        // Writes blocks of 4096 bytes until one fails. A block that fits only in part still counts
        // as progress, and the next write then reports the error. The file stays behind, since it
        // is what keeps the disk full; deleting it gives the room back.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        ssize_t written = 0;
        do {
            written = ::write(fd, block.constData(), size_t(block.size()));
        } while (written > 0);
        // Only ENOSPC means that the disk is full; any other error ends the loop too but answers
        // false. The errno is read before close, which may change it.
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QByteArray m_folder;
    QString m_why;
    bool m_bMounted = false;
};

// The phone most tests store. Its texts are in upper case, so toLower() yields the same label in
// another spelling for the tests of case.
const CLabels kPhone{QStringLiteral("00A1B2C3D4E5"), QStringLiteral("00A1B2C3D4E6"), QStringLiteral("ASN000000001"),
                     QStringLiteral("SN0000000001")};
// The same MAC as kPhone with the other three labels changed, so a store of these is a relabelling
// of kPhone and not a second phone.
const CLabels kOtherLabels{QStringLiteral("00A1B2C3D4E5"), QStringLiteral("00A1B2C3D4F0"),
                           QStringLiteral("ASN000000002"), QStringLiteral("SN0000000002")};

} // namespace

// Qt Test runs init before and cleanup after every data row, not once per function, so no row sees
// a file another one left. The slots ending in _data supply the rows of the slot of the same name.
class TestSqliteBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createMakesSchema_data();
    void createMakesSchema();
    void stationNeverCreates_data();
    void stationNeverCreates();
    void upgradeFromSchema1();
    void upgradeRefusesCaseTwins();
    void upgradeFromSchema2();
    void phoneInfo_data();
    void phoneInfo();
    void hash_data();
    void hash();
    void mislabelledPhoneChangesNoPhone_data();
    void mislabelledPhoneChangesNoPhone();
    void matchingLabelsCreateThenUpdate();
    void everyTestAddsItsRecord();
    void storeReturnsEnvelopeHash_data();
    void storeReturnsEnvelopeHash();
    void labelsStoredExactly_data();
    void labelsStoredExactly();
    void passwordStatus();
    void newEnvelopeResetsPassword_data();
    void newEnvelopeResetsPassword();
    void envelopeCaseTwinsRefused();
    void refusedCalls_data();
    void refusedCalls();
    void badFiles_data();
    void badFiles();
    void lockedDatabase();
    void fileCannotTakeTheStore_data();
    void fileCannotTakeTheStore();
    void heldLockIsWaitedForOnce_data();
    void heldLockIsWaitedForOnce();
    void failedStoreLeavesNothing();
    void twoStationsAtOnce();
    void fileSwappedBetweenCalls_data();
    void fileSwappedBetweenCalls();

private:
    // Held by pointer so that init can make a new folder for each run and cleanup can delete it at
    // a chosen moment.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestSqliteBackend::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The path lies in a subfolder that is not made here. The tests with "no folder" depend on
    // that, and those that place a file themselves must make the folder first.
    m_path = m_dir->filePath(QStringLiteral("share/station.sqlite"));
    // These make their own file, or none.
    static const QList<QByteArray> ownFile{"createMakesSchema", "stationNeverCreates", "upgradeFromSchema1",
                                           "upgradeRefusesCaseTwins", "upgradeFromSchema2", "refusedCalls",
                                           "badFiles", "fileCannotTakeTheStore"};
    // The list goes by the function's name. A new test that brings its own file must be added to
    // it; otherwise a database already lies at the path, QFile::copy refuses to overwrite it, and
    // a first CreateIfMissing there reports created as false.
    if (ownFile.contains(QByteArray(QTest::currentTestFunction())))
        return;
    bool created = false;
    CDbError error;
    QVERIFY2(CSqliteAdmin(m_path).CreateIfMissing(created, error), qPrintable(error.description));
    QVERIFY(created);
}

void TestSqliteBackend::cleanup()
{
    // Deletes the folder and everything in it. By now the test function has returned, so its
    // connections and its small disk are already gone.
    m_dir.reset();
}

void TestSqliteBackend::createMakesSchema_data()
{
    // Both rows must end in the same database: an empty file is filled as if it were missing, and
    // created is true for it as well.
    QTest::addColumn<bool>("emptyFileFirst");
    QTest::newRow("no file, no folder") << false;
    QTest::newRow("empty file") << true;
}

void TestSqliteBackend::createMakesSchema()
{
    QFETCH(bool, emptyFileFirst);
    if (emptyFileFirst) {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(WriteFile(m_path, {}));
    }
    // Built before there is a file, yet its first call comes after the creation and must work.
    // Making the backend therefore must not depend on the file.
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    bool created = false;
    CDbError error;
    QVERIFY2(admin.CreateIfMissing(created, error), qPrintable(error.description));
    QVERIFY(created);
    // The answer -2, an unknown envelope, comes from the procedure itself and not from a failure,
    // so the new file was accepted as a station database.
    QList<CDbParameter> p = HashCall(QStringLiteral("ASN000000001"));
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p), -2);

    CRawConnection raw(m_path);
    QVERIFY(raw.IsOpen());
    QCOMPARE(raw.Row(QStringLiteral("PRAGMA user_version")),
             QStringList{QString::number(CSqliteFile::kSchemaVersion)});
    QCOMPARE(raw.Row(QStringLiteral("PRAGMA application_id")),
             QStringList{QString::number(CSqliteFile::kApplicationId)});
    // WAL is the one journal mode recorded in the file, so a new connection would report it if the
    // file had been made that way. The other modes belong to a connection; "delete" is this one's
    // own default and says only that the file does not use WAL.
    QCOMPARE(raw.Row(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("delete")});
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral("-wal")));

    // A second call on a finished database is a success that does nothing, and it must set created
    // back to false: the variable still holds true from the first call.
    QVERIFY(admin.CreateIfMissing(created, error));
    QVERIFY(!created);
}

// A mistyped path or a lost file must show, not become an empty database
// that knows no envelope.
void TestSqliteBackend::stationNeverCreates_data()
{
    QTest::addColumn<bool>("emptyFileFirst");
    QTest::newRow("no file, no folder") << false;
    QTest::newRow("empty file") << true;
}

void TestSqliteBackend::stationNeverCreates()
{
    QFETCH(bool, emptyFileFirst);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (emptyFileFirst) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(WriteFile(m_path, {}));
    }
    CSqliteBackend backend(m_path);
    const QList<std::pair<QString, QList<CDbParameter>>> calls{
        {QStringLiteral("sp_GetPhoneInfo"), PhoneInfoCall(kPhone.mac)},
        {QStringLiteral("sp_GetHash"), HashCall(kPhone.asn)},
        {QStringLiteral("sp_StoreTestResults"), StoreCall(kPhone)},
        {QStringLiteral("sp_SetPasswordStatus"), PasswordCall(kPhone.mac, 1)}};
    // The pair is copied because Call writes the outputs into the list, and the table of calls is
    // const.
    for (auto [procedure, p] : calls) {
        CDbError error;
        QCOMPARE(Call(backend, procedure, p, &error), kRunFailed);
        QCOMPARE(error.source, QStringLiteral("SQLite"));
        QCOMPARE(error.description,
                 QStringLiteral("There is no station database at %1 (morvane-db create makes one).").arg(m_path));
    }
    // After four refused calls the folder is as it was: still missing in the first row, still
    // there in the second, with its file at 0 bytes.
    QCOMPARE(QFileInfo::exists(folder), emptyFileFirst);
    if (emptyFileFirst)
        QCOMPARE(QFileInfo(m_path).size(), 0);
}

// tests/data/station-schema1.sqlite was made by the station of schema 1 (the
// first release): envelopes ENV0001, env0002 and ENV0003, three stored tests,
// two phones on record and the first one's password set.
void TestSqliteBackend::upgradeFromSchema1()
{
    // QFile::copy makes no folders, so the folder comes first. The copy also takes over the
    // permissions of the test data, which may be read-only in a source tree; the upgrade has to
    // write, so they are set afterwards.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(MORVANE_TEST_DATA "/station-schema1.sqlite"), m_path));
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QList<QStringList> before;
    {
        // Closed at the end of the block, so this connection holds nothing on the file when the
        // backend comes to change it.
        CRawConnection raw(m_path);
        QCOMPARE(raw.Row(QStringLiteral("PRAGMA user_version")), QStringList{QStringLiteral("1")});
        // The old table told the cases apart.
        QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM envelope WHERE asn = 'env0001'")),
                 QStringList{QStringLiteral("0")});
    }
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    // The same listing is taken again after the upgrade and must be equal, so neither the old
    // results nor the way they are listed may change.
    QVERIFY(AllResults(admin, before));
    QCOMPARE(before.size(), 3);

    // The first call brings the file forward; the envelope is found in either case.
    QList<CDbParameter> p = HashCall(QStringLiteral("env0001"));
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p), 0);
    QCOMPARE(p[2].value.toString(), QStringLiteral("$6$one$hash1"));
    p = HashCall(QStringLiteral("ENV0002"));
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p), 0);
    QCOMPARE(p[2].value.toString(), QStringLiteral("$6$two$hash2"));

    CRawConnection raw(m_path);
    QCOMPARE(raw.Row(QStringLiteral("PRAGMA user_version")),
             QStringList{QString::number(CSqliteFile::kSchemaVersion)});
    // The upgrade must keep every number as it was written, although lookups no longer tell the
    // cases apart. Compared byte by byte, capitals sort before small letters, so env0002 comes
    // after ENV0003 in the expected text.
    QCOMPARE(raw.Row(QStringLiteral("SELECT group_concat(asn || '=' || pwd_hash, ' ') FROM"
                                    " (SELECT * FROM envelope ORDER BY asn COLLATE BINARY)")),
             QStringList{QStringLiteral("ENV0001=$6$one$hash1 ENV0003=$6$three$hash3 env0002=$6$two$hash2")});
    QCOMPARE(raw.Row(QStringLiteral("SELECT is_set FROM password_status WHERE mac = '001A2B3C4D5E'")),
             QStringList{QStringLiteral("1")});
    QList<QStringList> after;
    QVERIFY(AllResults(admin, after));
    QCOMPARE(after, before);
    // The MAC is asked for in lower case and the phone found; its envelope comes back as
    // "env0002", in the spelling on record.
    p = PhoneInfoCall(QStringLiteral("001a2b3c4d60"));
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}),
             (QStringList{QStringLiteral("001A2B3C4D61"), QStringLiteral("env0002"), QStringLiteral("SN0002")}));
    // An envelope number that now stands for one on record is refused.
    CSqliteAdmin::CImportResult result;
    CDbError error;
    QVERIFY(!admin.AddEnvelope(QStringLiteral("Env0003"), QStringLiteral("other"), false, result, error));
    QCOMPARE(result.conflict, 0);
}

// Two envelopes of schema 1 that differ only in case cannot both stay: the
// upgrade is refused, naming them, and the file is left as it was.
void TestSqliteBackend::upgradeRefusesCaseTwins()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(MORVANE_TEST_DATA "/station-schema1.sqlite"), m_path));
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    {
        CRawConnection raw(m_path);
        // The old table still tells the cases apart, so it takes both rows. Two pairs of twins
        // arise, ENV0001 with Env0001 and env0002 with ENV0002, and the refusal must name both,
        // not just the first it meets. ENV0003 has no twin.
        QVERIFY(raw.Exec(QStringLiteral("INSERT INTO envelope VALUES ('Env0001', 'x'), ('ENV0002', 'y')")));
    }
    // Taken after the connection above is closed, so the two added rows are in these bytes and any
    // later difference is the backend's doing.
    const QByteArray before = Bytes(m_path);
    CSqliteBackend backend(m_path);
    // The envelope asked for is the one without a twin. The call fails all the same: the upgrade
    // is refused for the whole file, whichever row is wanted.
    QList<CDbParameter> p = HashCall(QStringLiteral("ENV0003"));
    CDbError error;
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p, &error), kRunFailed);
    QVERIFY2(error.description.contains(
                 QStringLiteral("ENV0001 and Env0001; ENV0002 and env0002 differ only in case")),
             qPrintable(error.description));
    QVERIFY2(error.description.contains(QStringLiteral("nothing was changed")), qPrintable(error.description));
    QCOMPARE(Bytes(m_path), before);
}

// tests/data/station-schema2.sqlite was made by the station of schema 2, the
// last without run identifiers: envelopes ENV0001 and ENV0002, three stored
// tests (phone 001A2B3C4D5E once; phone 001A2B3C4D60 with its MAC2 check
// failed, then with all checks held), both phones on record, the first one's
// password set, the second's reported not set (under its MAC in lower case).
void TestSqliteBackend::upgradeFromSchema2()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(MORVANE_TEST_DATA "/station-schema2.sqlite"), m_path));
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The rows of the given queries, each query's followed by "--".
    const auto contents = [&](const QStringList& queries) {
        CRawConnection raw(m_path);
        QList<QStringList> all;
        for (const QString& query : queries)
            all += raw.Rows(query) + QList<QStringList>{{QStringLiteral("--")}};
        return all;
    };
    // What the file holds before, in the columns it has then; the phone's
    // time of its last passed test aside, which the next store renews.
    const QStringList old{
        QStringLiteral("SELECT id, tested_at, mac, mac2, asn, sn, keys, leds, audio, display, mac1_ok, mac2_ok,"
                       " sn_ok, asn_ok FROM test_result WHERE id <= 3 ORDER BY id"),
        QStringLiteral("SELECT mac, mac2, asn, sn FROM phone ORDER BY mac"),
        QStringLiteral("SELECT mac, is_set, set_at FROM password_status ORDER BY mac"),
        QStringLiteral("SELECT asn, pwd_hash FROM envelope ORDER BY asn")};
    const QList<QStringList> before = contents(old);
    // Nine rows (3 results, 2 phones, 2 statuses, 2 envelopes) and four separators make 13. The
    // check guards the comparison below, which would also hold between two empty lists if the
    // queries failed.
    QCOMPARE(before.size(), 3 + 2 + 2 + 2 + 4);
    QList<QStringList> statuses;
    {
        CRawConnection raw(m_path);
        QCOMPARE(raw.Row(QStringLiteral("PRAGMA user_version")), QStringList{QStringLiteral("2")});
        QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM test_result")), QStringList{QStringLiteral("3")});
        // The NULL stands in for the run that schema 2 did not have, giving these rows the four
        // columns of password_history. The order by time is the one in which the history must hold
        // them by id.
        statuses = raw.Rows(QStringLiteral("SELECT mac, is_set, set_at, NULL FROM password_status ORDER BY set_at, mac"));
        QCOMPARE(statuses.size(), 2);
    }

    // The first call brings the file forward, and it is a test run's store.
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    const QString run = QStringLiteral("9a1f7c32-5b0e-4d8a-8f61-2e7c4b9d0a15");
    const CLabels phone{QStringLiteral("001A2B3C4D5E"), QStringLiteral("001A2B3C4D5F"), QStringLiteral("ENV0001"),
                        QStringLiteral("SN0001")};
    QList<CDbParameter> p = StoreCall(phone, kAllMatch, {}, run);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    QCOMPARE(p[2].value.toString(), QStringLiteral("$6$one$hash1"));
    // The new result has id 4 and is left out by "id <= 3", and the phone's time is not selected.
    // What remains must be untouched by both the upgrade and the store that set it off.
    QCOMPARE(contents(old), before);
    {
        CRawConnection raw(m_path);
        QCOMPARE(raw.Row(QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(CSqliteFile::kSchemaVersion)});
        QCOMPARE(raw.Row(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        // Each status the file knew is the first row of its phone's history.
        QCOMPARE(raw.Rows(QStringLiteral("SELECT mac, is_set, set_at, run_id FROM password_history ORDER BY id")),
                 statuses);
        QCOMPARE(raw.Rows(QStringLiteral("SELECT id, mac, run_id FROM test_result ORDER BY id")),
                 (QList<QStringList>{{QStringLiteral("1"), phone.mac, QStringLiteral("(null)")},
                                     {QStringLiteral("2"), QStringLiteral("001A2B3C4D60"), QStringLiteral("(null)")},
                                     {QStringLiteral("3"), QStringLiteral("001A2B3C4D60"), QStringLiteral("(null)")},
                                     {QStringLiteral("4"), phone.mac, run}}));
    }

    // Sent again for the run: the file stays exactly as it is, and the answer is the same.
    const QStringList everything{QStringLiteral("SELECT * FROM test_result ORDER BY id"),
                                 QStringLiteral("SELECT * FROM phone ORDER BY mac"),
                                 QStringLiteral("SELECT * FROM password_status ORDER BY mac"),
                                 QStringLiteral("SELECT * FROM password_history ORDER BY id")};
    // Here SELECT * takes in the times as well. A repeated store that only renewed the phone's
    // time would already differ from this copy.
    const QList<QStringList> stored = contents(everything);
    p = StoreCall(phone, kAllMatch, {}, run);
    // A run already on record gets the same status and the same hash as the first time, but
    // nothing is written, so a caller may repeat a store without adding a second result.
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    QCOMPARE(p[2].value.toString(), QStringLiteral("$6$one$hash1"));
    QCOMPARE(contents(everything), stored);

    // The run's password report, the first time and again.
    p = PasswordCall(phone.mac, 1, run);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);
    // Taken after the first report of this run, which does change the file. The repeated report
    // must then add no row to the history and leave the time of the status alone.
    const QList<QStringList> reported = contents(everything);
    p = PasswordCall(phone.mac, 1, run);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);
    QCOMPARE(contents(everything), reported);
    {
        CRawConnection raw(m_path);
        // The phone's status now carries the run that reported it. The other phone's row is as the
        // old file had it, its MAC still in lower case and without a run.
        QCOMPARE(raw.Rows(QStringLiteral("SELECT mac, is_set, run_id FROM password_status ORDER BY mac")),
                 (QList<QStringList>{{phone.mac, QStringLiteral("1"), run},
                                     {QStringLiteral("001a2b3c4d60"), QStringLiteral("0"), QStringLiteral("(null)")}}));
    }

    // Listed, the old results have no run.
    QList<QStringList> listed;
    QVERIFY(AllResults(admin, listed));
    QStringList runs;
    // The run is the last column of a listed row. A result without one is listed with an empty
    // text there, while Rows above shows the stored NULL as "(null)".
    for (const QStringList& row : std::as_const(listed))
        runs.append(row.last());
    QCOMPARE(runs, (QStringList{QString(), QString(), QString(), run}));
}

void TestSqliteBackend::phoneInfo_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("outputs"); // MAC2, ASN, SN

    const QStringList onRecord{kPhone.mac2, kPhone.asn, kPhone.sn};
    // An unknown MAC must leave three empty texts, not the "(unset)" they started with, so a
    // caller cannot take leftovers for a phone's labels.
    const QStringList none{QString(), QString(), QString()};
    QTest::newRow("on record") << kPhone.mac << 0 << onRecord;
    QTest::newRow("lower case") << kPhone.mac.toLower() << 0 << onRecord;
    QTest::newRow("not on record") << QStringLiteral("00A1B2C3D4E7") << -1 << none;
    QTest::newRow("empty") << QString() << -1 << none;
    // Not a pattern: a lookup with LIKE would find the phone.
    QTest::newRow("underscore") << QStringLiteral("00A1B2C3D4E_") << -1 << none;
    QTest::newRow("percent") << QStringLiteral("%") << -1 << none;
}

void TestSqliteBackend::phoneInfo()
{
    QFETCH(QString, mac);
    QFETCH(int, status);
    QFETCH(QStringList, outputs);

    CSqliteBackend backend(m_path);
    // Puts kPhone on record through the backend itself, since a store whose checks all hold
    // creates the phone record.
    QList<CDbParameter> store = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), store), 0);

    QList<CDbParameter> p = PhoneInfoCall(mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), status);
    QCOMPARE(UntypedOutputs(p), QString());
    // The return value stays 0 even when the phone is unknown; only "@nError" carries the -1.
    QCOMPARE(p[0].value.toInt(), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}), outputs);
}

void TestSqliteBackend::hash_data()
{
    QTest::addColumn<QString>("asn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("hash");

    // An unknown envelope answers -2, where an unknown phone in phoneInfo answers -1. The
    // underscore row would match the envelope on record if the lookup used LIKE.
    QTest::newRow("on record") << QStringLiteral("ASN000000001") << 0 << QStringLiteral("$6$salt$hash1");
    QTest::newRow("other case") << QStringLiteral("asn000000001") << 0 << QStringLiteral("$6$salt$hash1");
    QTest::newRow("not on record") << QStringLiteral("ASN000000009") << -2 << QString();
    QTest::newRow("empty") << QString() << -2 << QString();
    QTest::newRow("underscore") << QStringLiteral("ASN00000000_") << -2 << QString();
}

void TestSqliteBackend::hash()
{
    QFETCH(QString, asn);
    QFETCH(int, status);
    QFETCH(QString, hash);

    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    CSqliteAdmin::CImportResult result;
    CDbError error;
    // The false asks not to replace an envelope already on record; envelopeCaseTwinsRefused shows
    // both settings.
    QVERIFY2(admin.AddEnvelope(QStringLiteral("ASN000000001"), QStringLiteral("$6$salt$hash1"), false, result, error),
             qPrintable(error.description));

    QList<CDbParameter> p = HashCall(asn);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p), status);
    QCOMPARE(UntypedOutputs(p), QString());
    QCOMPARE(p[2].value.toString(), hash);
}

void TestSqliteBackend::mislabelledPhoneChangesNoPhone_data()
{
    // The number is an index into CChecks, so the rows must follow its order, SN at 2 and ASN at
    // 3.
    QTest::addColumn<int>("failedCheck");
    QTest::newRow("MAC1") << 0;
    QTest::newRow("MAC2") << 1;
    QTest::newRow("SN") << 2;
    QTest::newRow("ASN") << 3;
}

void TestSqliteBackend::mislabelledPhoneChangesNoPhone()
{
    QFETCH(int, failedCheck);
    CChecks checks = kAllMatch;
    checks[size_t(failedCheck)] = 0;
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);

    // A phone not on record stays so.
    const CLabels fresh{QStringLiteral("0011223344AA"), QStringLiteral("0011223344AB"), QStringLiteral("ASN1"),
                        QStringLiteral("SN1")};
    QList<CDbParameter> p = StoreCall(fresh, checks);
    // The store itself succeeds with 0: a failed check is a result to be recorded, not an error.
    // Only the lookup that follows shows that no phone was made.
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PhoneInfoCall(fresh.mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), -1);

    // A phone on record keeps its identity.
    p = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    // These labels carry kPhone's MAC, so with all checks held they would replace its identity, as
    // matchingLabelsCreateThenUpdate shows. One failed check must prevent that.
    p = StoreCall(kOtherLabels, checks);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PhoneInfoCall(kPhone.mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}),
             (QStringList{kPhone.mac2, kPhone.asn, kPhone.sn}));

    // Each test still has its record.
    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    // One result each for the new phone, for kPhone and for the relabelled kPhone, whether or not
    // the checks held.
    QCOMPARE(rows.size(), 3);
}

void TestSqliteBackend::matchingLabelsCreateThenUpdate()
{
    CSqliteBackend backend(m_path);
    QList<CDbParameter> p = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PhoneInfoCall(kPhone.mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}),
             (QStringList{kPhone.mac2, kPhone.asn, kPhone.sn}));

    // Relabelled, the MAC scanned in lower case: still the same phone.
    CLabels relabelled = kOtherLabels;
    // The first store wrote the MAC in upper case. If the record were matched by exact spelling,
    // this store would add a second phone and the count at the end would be 2.
    relabelled.mac = kPhone.mac.toLower();
    p = StoreCall(relabelled);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PhoneInfoCall(kPhone.mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}),
             (QStringList{kOtherLabels.mac2, kOtherLabels.asn, kOtherLabels.sn}));

    CRawConnection raw(m_path);
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM phone")), QStringList{QStringLiteral("1")});
}

void TestSqliteBackend::everyTestAddsItsRecord()
{
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    const CWords first{0x3FFFFFFF, 0x36, 0xF, 0x7};
    // Values unlike the first test's, with a 0 among them: it must come back as "0" and not as an
    // empty text.
    const CWords second{0x1234567, 0x20, 0x3, 0x0};
    // The first with its run's identifier, the second without one.
    const QString run = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    QList<CDbParameter> p = StoreCall(kPhone, kAllMatch, first, run);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    // MAC2 and ASN fail, MAC1 and SN hold. With this alternation, swapping SN with ASN or MAC1
    // with MAC2 on the way to the file changes the row read back.
    p = StoreCall(kOtherLabels, {1, 0, 1, 0}, second);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);

    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    QCOMPARE(rows.size(), 2);
    // The column titles and the listed rows must stay the same length, or a table built from both
    // would be shifted.
    QCOMPARE(CSqliteAdmin::ResultColumns().size(), rows[0].size());
    // Builds the 13 texts that follow the id and the time: four labels, eight numbers, the run.
    // The numbers are listed in the order of the columns, with SN's check before ASN's.
    const auto expect = [](const CLabels& l, const CWords& w, const CChecks& c, const QString& runId) {
        QStringList row{l.mac, l.mac2, l.asn, l.sn};
        for (const int n : {w.keys, w.leds, w.audio, w.display, c[0], c[1], c[2], c[3]})
            row.append(QString::number(n));
        row.append(runId);
        return row;
    };
    QCOMPARE(rows[0].mid(2), expect(kPhone, first, kAllMatch, run));
    QCOMPARE(rows[1].mid(2), expect(kOtherLabels, second, {1, 0, 1, 0}, QString()));
    CRawConnection raw(m_path);
    // The listing shows a missing run as an empty text, so the file is asked directly: exactly one
    // of the two results must hold NULL there.
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM test_result WHERE run_id IS NULL")),
             QStringList{QStringLiteral("1")});
    // Rows are listed oldest first, by rising id. They are compared as numbers, since as texts
    // "10" would come before "9".
    QVERIFY(rows[0][0].toLongLong() < rows[1][0].toLongLong());
    for (const QStringList& row : rows) {
        // The time must be stored with its UTC mark. Without the "Z" Qt would still parse it, but
        // as local time, and the second condition would fail.
        const QDateTime when = QDateTime::fromString(row[1], Qt::ISODateWithMs);
        QVERIFY2(when.isValid() && when.timeSpec() == Qt::UTC, qPrintable(row[1]));
    }
}

void TestSqliteBackend::storeReturnsEnvelopeHash_data()
{
    QTest::addColumn<QString>("asn");
    QTest::addColumn<CChecks>("checks");
    QTest::addColumn<QString>("hash");

    QTest::newRow("on record") << QStringLiteral("ASN000000001") << kAllMatch << QStringLiteral("hash-one");
    // The hash depends on the envelope alone: it is returned although the ASN check failed. An
    // envelope that is not on record gives an empty hash, and the store still answers 0.
    QTest::newRow("on record, checks failed") << QStringLiteral("ASN000000001") << CChecks{1, 1, 1, 0}
                                              << QStringLiteral("hash-one");
    QTest::newRow("not on record") << QStringLiteral("ASN000000002") << kAllMatch << QString();
}

void TestSqliteBackend::storeReturnsEnvelopeHash()
{
    QFETCH(QString, asn);
    QFETCH(CChecks, checks);
    QFETCH(QString, hash);

    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    CSqliteAdmin::CImportResult result;
    CDbError error;
    QVERIFY(admin.AddEnvelope(QStringLiteral("ASN000000001"), QStringLiteral("hash-one"), false, result, error));

    CLabels labels = kPhone;
    // Only the ASN varies between the rows. The other labels stay kPhone's, so a different hash
    // can only come from the envelope.
    labels.asn = asn;
    QList<CDbParameter> p = StoreCall(labels, checks);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    QCOMPARE(UntypedOutputs(p), QString());
    QCOMPARE(p[2].value.toString(), hash);
}

void TestSqliteBackend::labelsStoredExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << QStringLiteral("O'Neil \"1\"");
    QTest::newRow("semicolons") << QStringLiteral("a;b;;c;");
    // Pasted into a statement instead of bound as a value, this text would drop the table x that
    // the test makes.
    QTest::newRow("statement") << QStringLiteral("'); DROP TABLE x;--");
    QTest::newRow("backslash and percent") << QStringLiteral("\\%_\\n");
    QTest::newRow("non-ASCII") << QStringLiteral("Žilina-ÄÖ");
}

void TestSqliteBackend::labelsStoredExactly()
{
    QFETCH(QString, text);
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    QList<CDbParameter> p = HashCall(text);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetHash"), p), -2);
    {
        CRawConnection raw(m_path);
        // The table is there to be lost. It is also a table the backend does not know, and its
        // calls must go on working beside it.
        QVERIFY(raw.Exec(QStringLiteral("CREATE TABLE x (y INTEGER)")));
    }

    // The endings make the four labels differ, for instance "a;b;;c;" and "a;b;;c;2", so labels
    // that changed places would be noticed.
    const CLabels labels{text, text + u'2', text + u'A', text + u'S'};
    p = StoreCall(labels);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PhoneInfoCall(text);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE((QStringList{p[2].value.toString(), p[3].value.toString(), p[4].value.toString()}),
             (QStringList{labels.mac2, labels.asn, labels.sn}));
    p = PasswordCall(text, 1);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);

    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].mid(2, 4), (QStringList{labels.mac, labels.mac2, labels.asn, labels.sn}));

    CRawConnection raw(m_path);
    // The table is empty, so a count of 0 means that it still exists; were it gone, the query
    // would fail and Row would return an empty list.
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM x")), QStringList{QStringLiteral("0")});
    QCOMPARE(raw.Row(QStringLiteral("SELECT mac FROM password_status")), QStringList{text});
}

void TestSqliteBackend::passwordStatus()
{
    CSqliteBackend backend(m_path);
    // No phone record is needed: a mislabelled phone has none.
    QList<CDbParameter> p = PasswordCall(kPhone.mac, 1);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);
    QCOMPARE(UntypedOutputs(p), QString());
    {
        CRawConnection raw(m_path);
        const QStringList row = raw.Row(QStringLiteral("SELECT is_set, set_at FROM password_status WHERE mac = ?"),
                                        {kPhone.mac});
        // value(0) gives an empty text when the row is missing, so a status that was not stored
        // fails the comparison instead of reading past the end of the list.
        QCOMPARE(row.value(0), QStringLiteral("1"));
        QVERIFY2(QDateTime::fromString(row.value(1), Qt::ISODateWithMs).isValid(), qPrintable(row.value(1)));
    }

    // The latest call counts, whatever the MAC's case.
    p = PasswordCall(kPhone.mac.toLower(), 0);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);
    CRawConnection raw(m_path);
    // With a single row the maximum is simply its value. A count of 1 and a value of 0 show that
    // the second report changed the first one's row, although the MAC came in lower case; an added
    // row would give 2 and 1.
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*), max(is_set) FROM password_status")),
             (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    // And it made no phone record.
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*) FROM phone")), QStringList{QStringLiteral("0")});
}

void TestSqliteBackend::newEnvelopeResetsPassword_data()
{
    QTest::addColumn<QString>("asn");     // of the second test
    QTest::addColumn<int>("asnCheck");    // its envelope check
    QTest::addColumn<QString>("isSet");   // the password status after it

    // The same envelope in either case leaves the password reported as set; what resets it is a
    // different envelope, not a repeated test.
    QTest::newRow("same envelope") << kPhone.asn << 1 << QStringLiteral("1");
    QTest::newRow("same envelope, other case") << kPhone.asn.toLower() << 1 << QStringLiteral("1");
    // The operator accepted the new envelope: a new root password to set.
    QTest::newRow("new envelope") << kOtherLabels.asn << 1 << QStringLiteral("0");
    // Labels that fail a check do not change the phone on record.
    QTest::newRow("new envelope, check failed") << kOtherLabels.asn << 0 << QStringLiteral("1");
}

void TestSqliteBackend::newEnvelopeResetsPassword()
{
    QFETCH(QString, asn);
    QFETCH(int, asnCheck);
    QFETCH(QString, isSet);
    CSqliteBackend backend(m_path);
    // Three calls in the order of a real day: a first test puts the phone on record, its password
    // is reported as set, and then it is tested again. The reset, if any, must come from the
    // second store alone, as no report lies between it and the check.
    QList<CDbParameter> p = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    p = PasswordCall(kPhone.mac, 1);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);

    CLabels again = kPhone;
    // The MAC comes in the other case, so the reset has to find both the phone and its status by a
    // comparison that ignores case.
    again.mac = kPhone.mac.toLower();
    again.asn = asn;
    p = StoreCall(again, {1, 1, 1, asnCheck});
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    {
        CRawConnection raw(m_path);
        QCOMPARE(raw.Row(QStringLiteral("SELECT count(*), max(is_set) FROM password_status")),
                 (QStringList{QStringLiteral("1"), isSet}));
    }
    // Only the phone's next report sets it again.
    p = PasswordCall(kPhone.mac, 1);
    QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p), 0);
    CRawConnection raw(m_path);
    QCOMPARE(raw.Row(QStringLiteral("SELECT is_set FROM password_status")), QStringList{QStringLiteral("1")});
}

void TestSqliteBackend::envelopeCaseTwinsRefused()
{
    CSqliteAdmin admin(m_path);
    CSqliteAdmin::CImportResult result;
    CDbError error;
    // The two entries clash with each other, not with the file, which holds no envelope yet. The
    // message must name the later spelling, "a1".
    QVERIFY(!admin.ImportEnvelopes({{QStringLiteral("A1"), QStringLiteral("h1")},
                                      {QStringLiteral("a1"), QStringLiteral("h2")}},
                                     false, result, error));
    QVERIFY2(error.description.contains(QStringLiteral("a1 is given twice")), qPrintable(error.description));
    QVERIFY(admin.AddEnvelope(QStringLiteral("A1"), QStringLiteral("h1"), false, result, error));
    // The number is on record with another hash, and replacing was not allowed.
    QVERIFY(!admin.AddEnvelope(QStringLiteral("a1"), QStringLiteral("h2"), false, result, error));
    QCOMPARE(result.conflict, 0);
    // Replacing it replaces the one envelope there is.
    QVERIFY(admin.AddEnvelope(QStringLiteral("a1"), QStringLiteral("h2"), true, result, error));
    QCOMPARE(result.replaced, 1);
    CRawConnection raw(m_path);
    // The envelope keeps the spelling it was first entered with, A1, and takes the new hash. With
    // one row the two max() calls simply return its values.
    QCOMPARE(raw.Row(QStringLiteral("SELECT count(*), max(asn), max(pwd_hash) FROM envelope")),
             (QStringList{QStringLiteral("1"), QStringLiteral("A1"), QStringLiteral("h2")}));
}

void TestSqliteBackend::refusedCalls_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QList<CDbParameter>>("parameters");
    QTest::addColumn<QString>("description");

    QTest::newRow("unknown procedure") << QStringLiteral("sp_DropEverything") << HashCall(QStringLiteral("A"))
                                       << QStringLiteral("no procedure named sp_DropEverything");
    QList<CDbParameter> missing = HashCall(QStringLiteral("A"));
    // Takes away "@strASN" and leaves three of the four parameters.
    missing.removeLast();
    QTest::newRow("parameter missing") << QStringLiteral("sp_GetHash") << missing
                                       << QStringLiteral("sp_GetHash takes 4 parameters, not 3");
    QList<CDbParameter> outputAsInput = PhoneInfoCall(kPhone.mac);
    // The index equals the number in the message: parameters are counted from 0, the return value
    // being number 0.
    outputAsInput[5].direction = CDbParameter::Output;
    QTest::newRow("input given as output")
        << QStringLiteral("sp_GetPhoneInfo") << outputAsInput
        << QStringLiteral("Parameter 5 (@strMAC) of sp_GetPhoneInfo must be an input text");
    // A caller that does not know of run identifiers is refused, not taken
    // to mean one: its results would go unmarked.
    QList<CDbParameter> withoutRun = StoreCall(kPhone);
    withoutRun.removeLast();
    QTest::newRow("store without its run") << QStringLiteral("sp_StoreTestResults") << withoutRun
                                           << QStringLiteral("sp_StoreTestResults takes 16 parameters, not 15");
    QList<CDbParameter> runAsNumber = PasswordCall(kPhone.mac, 1);
    runAsNumber.last() = {QStringLiteral("@strRunID"), CDbParameter::Integer, CDbParameter::Input, 4, 7};
    QTest::newRow("run given as a number")
        << QStringLiteral("sp_SetPasswordStatus") << runAsNumber
        << QStringLiteral("Parameter 4 (@strRunID) of sp_SetPasswordStatus must be an input text");
    QList<CDbParameter> notNumber = StoreCall(kPhone);
    // The parameter is still declared as a number and only its value is not one, so the check must
    // look at the value as well as the declared type.
    notNumber[7].value = QStringLiteral("many");
    QTest::newRow("number not a number")
        << QStringLiteral("sp_StoreTestResults") << notNumber
        << QStringLiteral("Parameter 7 (@nKeys) of sp_StoreTestResults is not a number");
}

void TestSqliteBackend::refusedCalls()
{
    QFETCH(QString, procedure);
    QFETCH(QList<CDbParameter>, parameters);
    QFETCH(QString, description);

    // There is no file at the path in this test. The call must be refused for its own form before
    // the file is looked for; otherwise the message would be the one about a missing station
    // database.
    CSqliteBackend backend(m_path);
    CDbError error;
    QVERIFY(!backend.Run(procedure, parameters, error));
    QCOMPARE(error.source, QStringLiteral("SQLite"));
    QVERIFY2(error.description.startsWith(description), qPrintable(error.description));
    QVERIFY(!QFileInfo::exists(m_path));
}

void TestSqliteBackend::badFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("description");

    QTest::newRow("text file") << QStringLiteral("text") << QStringLiteral("is not a Morvane station database");
    QTest::newRow("another program's database") << QStringLiteral("foreign")
                                                << QStringLiteral("is not a Morvane station database");
    // Version 99 stands for any schema above the one this code knows. Such a file must be left
    // alone rather than read as if it were understood.
    QTest::newRow("later schema") << QStringLiteral("later") << QStringLiteral("of a later version (schema 99");
    QTest::newRow("folder in its place") << QStringLiteral("folder") << QStringLiteral("is not a file");
    // No folder is made, and no file in a folder that exists.
    QTest::newRow("parent is a file") << QStringLiteral("parent is a file")
                                      << QStringLiteral("There is no station database");
    QTest::newRow("read-only folder") << QStringLiteral("read-only") << QStringLiteral("There is no station database");
}

void TestSqliteBackend::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, description);

    QString path = m_path;
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    if (kind == QStringLiteral("text")) {
        QVERIFY(WriteFile(path, "asn,hash\nASN1,hash1\n"));
    } else if (kind == QStringLiteral("foreign")) {
        // The raw connection makes a proper SQLite file, so only the check that it belongs to the
        // station can turn it down, not the file format.
        CRawConnection raw(path);
        QVERIFY(raw.Exec(QStringLiteral("CREATE TABLE customers (name TEXT)")));
    } else if (kind == QStringLiteral("later")) {
        // Made as a real station database first, so it carries the right application id and
        // nothing but the version number is different.
        bool created = false;
        CDbError error;
        QVERIFY(CSqliteAdmin(path).CreateIfMissing(created, error));
        CRawConnection raw(path);
        QVERIFY(raw.Exec(QStringLiteral("PRAGMA user_version = 99")));
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QStringLiteral("parent is a file")) {
        QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("plain")), "x"));
        // Nothing can exist below a plain file, so this path can be neither opened nor created.
        path = m_dir->filePath(QStringLiteral("plain/station.sqlite"));
    } else if (kind == QStringLiteral("read-only")) {
        // The permission bits do not bind root, so the folder would not be read-only and the row
        // would prove nothing.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString folder = QFileInfo(m_path).absolutePath();
        // The folder can still be entered and listed, but nothing can be made in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray before = Bytes(path);

    CSqliteBackend backend(path);
    // One call that reads and one that writes. Both must be turned down with the same reason, so a
    // store gets no further with a wrong file than a lookup does.
    for (QList<CDbParameter> p : {HashCall(QStringLiteral("ASN1")), StoreCall(kPhone)}) {
        const QString procedure = p.size() == 4 ? QStringLiteral("sp_GetHash") : QStringLiteral("sp_StoreTestResults");
        CDbError error;
        QCOMPARE(Call(backend, procedure, p, &error), kRunFailed);
        QCOMPARE(error.source, QStringLiteral("SQLite"));
        QVERIFY2(error.description.contains(description), qPrintable(error.description));
    }
    QCOMPARE(Bytes(path), before);
    if (kind == QStringLiteral("read-only"))
        QFile::setPermissions(QFileInfo(m_path).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                    | QFileDevice::ExeOwner);
}

void TestSqliteBackend::lockedDatabase()
{
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    CSqliteAdmin::CImportResult result;
    CDbError error;
    QVERIFY(admin.AddEnvelope(kPhone.asn, QStringLiteral("hash-one"), false, result, error));
    QList<CDbParameter> p = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);

    // A short wait keeps the test quick and fixes the text of the message: 200 ms is reported as
    // 0.2 s.
    backend.SetBusyTimeout(200);
    {
        // Another station in the middle of its write.
        CRawConnection holder(m_path);
        // This takes SQLite's reserved lock, which keeps other writers out but still lets readers
        // in. That is why the stores below fail while the lookup answers.
        QVERIFY(holder.Exec(QStringLiteral("BEGIN IMMEDIATE")));

        // A failure of the database, not the procedure's refusal (-1), and no hash.
        const QString locked = QStringLiteral("%1 is locked by another program; waited 0.2 s.")
                                   .arg(QDir::toNativeSeparators(m_path));
        p = StoreCall(kOtherLabels);
        QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p, &error), kRunFailed);
        QCOMPARE(error.description, locked);
        // A failed run too must leave its outputs in their types, the hash as an empty text and
        // not as "(unset)", since the caller reads them in the same way.
        QCOMPARE(UntypedOutputs(p), QString());
        QCOMPARE(p[2].value.toString(), QString());

        p = PasswordCall(kPhone.mac, 1);
        QCOMPARE(Call(backend, QStringLiteral("sp_SetPasswordStatus"), p, &error), kRunFailed);
        QCOMPARE(error.description, locked);

        // Reading goes on meanwhile.
        p = PhoneInfoCall(kPhone.mac);
        QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
        QCOMPARE(p[3].value.toString(), kPhone.asn);

        QVERIFY(holder.Exec(QStringLiteral("ROLLBACK")));
    }

    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    // Only the store made before the lock counts; the one that failed has left no result, and the
    // phone has kept its first envelope.
    QCOMPARE(rows.size(), 1);
    p = PhoneInfoCall(kPhone.mac);
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), 0);
    QCOMPARE(p[3].value.toString(), kPhone.asn);

    // Free again.
    p = StoreCall(kOtherLabels);
    // The same backend goes on after its failures; nothing has to be reopened by the caller.
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    QVERIFY(AllResults(admin, rows));
    QCOMPARE(rows.size(), 2);
}

// A store the file cannot take is a failure of the database whose text
// names the cause, not the procedure's refusal (-1, "Could not insert phone
// record"): a full disk, a file or a folder that cannot be written, a lock
// another program holds. It leaves nothing behind, and once the cause is
// gone the next store goes in beside the earlier ones.
void TestSqliteBackend::fileCannotTakeTheStore_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("description"); // %1 the file, %2 its folder
    QTest::newRow("disk full") << QStringLiteral("disk full") << QStringLiteral("The disk holding %1 is full.");
    QTest::newRow("read-only file") << QStringLiteral("read-only file")
                                    << QStringLiteral("%1 cannot be written: the file is read-only.");
    QTest::newRow("read-only folder") << QStringLiteral("read-only folder")
                                      << QStringLiteral("%1 cannot be written: its folder %2 is read-only.");
    QTest::newRow("held lock") << QStringLiteral("held lock")
                               << QStringLiteral("%1 is locked by another program; waited 0.3 s.");
}

void TestSqliteBackend::fileCannotTakeTheStore()
{
    QFETCH(QString, cause);
    QFETCH(QString, description);

    // Declared before the backend, the admin object and the connection so that it is destroyed
    // after them: they let go of the file before its disk is unmounted.
    std::unique_ptr<CSmallDisk> disk;
    QString folder = QFileInfo(m_path).absolutePath();
    if (cause == QStringLiteral("disk full")) {
        if (geteuid() != 0)
            QSKIP("a small disk of its own is mounted by root only");
        folder = m_dir->filePath(QStringLiteral("disk"));
        // Small enough to be filled at once, but with room for the new database and its first
        // store.
        disk = std::make_unique<CSmallDisk>(folder, "256k");
        QVERIFY2(disk->Mounted(), qPrintable(disk->Why()));
    }
    const QString path = folder + QStringLiteral("/station.sqlite");
    CSqliteBackend backend(path);
    CSqliteAdmin admin(path);
    bool created = false;
    CDbError error;
    QVERIFY2(admin.CreateIfMissing(created, error), qPrintable(error.description));
    CSqliteAdmin::CImportResult imported;
    QVERIFY(admin.AddEnvelope(kPhone.asn, QStringLiteral("hash-one"), false, imported, error));
    QList<CDbParameter> p = StoreCall(kPhone);
    // The database, one envelope and one result are all in place while the file can still be
    // written. Whatever fails later is then due to the cause under test and not to the setup.
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    int stored = 1;

    std::unique_ptr<CReadOnlyPath> readOnly;
    std::unique_ptr<CRawConnection> holder;
    const QString filler = folder + QStringLiteral("/filler");
    if (cause == QStringLiteral("disk full")) {
        QVERIFY(CSmallDisk::Fill(filler));
    } else if (cause == QStringLiteral("read-only file")) {
        // The path stays read-only for as long as this object lives; reset() further down ends
        // that.
        readOnly = std::make_unique<CReadOnlyPath>(path);
    } else if (cause == QStringLiteral("read-only folder")) {
        // The journal kept beside the file would still take a write; a file
        // that came without one (copied there) needs a new one in the folder.
        QVERIFY(QFile::remove(path + QStringLiteral("-journal")));
        readOnly = std::make_unique<CReadOnlyPath>(folder);
    } else {
        holder = std::make_unique<CRawConnection>(path);
        // An exclusive lock shuts out readers too, unlike the one in lockedDatabase. The timeout
        // of 300 ms gives the "0.3 s" in the expected text.
        QVERIFY(holder->Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        backend.SetBusyTimeout(300);
    }
    if (readOnly)
        QVERIFY2(readOnly->Ok(), qPrintable(readOnly->Why()));

    // On the full disk the stores go on in the room the file has left until
    // one needs more.
    int result = 0;
    for (int i = 0; i < 2000 && result == 0; ++i) {
        // Twelve characters, the number filled up with zeros: i = 7 gives 00DD00000007. Each round
        // stores a new phone, so the file has to grow.
        const QString mac = QStringLiteral("00DD%1").arg(i, 8, 10, QLatin1Char('0'));
        p = StoreCall({mac, mac, QStringLiteral("A%1").arg(mac), QStringLiteral("S%1").arg(mac)});
        result = Call(backend, QStringLiteral("sp_StoreTestResults"), p, &error);
        if (result == 0)
            ++stored;
    }
    // Also fails if all 2000 stores went in, because result is still 0 then. The limit keeps the
    // loop from running on without end.
    QCOMPARE(result, kRunFailed);
    QCOMPARE(error.source, QStringLiteral("SQLite"));
    QCOMPARE(error.description,
             description.arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder)));
    QCOMPARE(p[2].value.toString(), QString());
    // Without the full disk the very first store of the loop must fail; only the disk may take a
    // few more before its room runs out.
    if (!disk)
        QCOMPARE(stored, 1);

    // Each cause is taken away in its own way: the permissions come back, the lock is rolled back
    // and its connection closed, the filler is deleted. The backend is not told of any of it.
    readOnly.reset();
    if (holder)
        QVERIFY(holder->Exec(QStringLiteral("ROLLBACK")));
    holder.reset();
    if (disk)
        QVERIFY(QFile::remove(filler));
    p = StoreCall(kOtherLabels);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    // Every store that answered 0 has its row, the failed one has none, and the one just made
    // comes last.
    QCOMPARE(rows.size(), stored + 1);
    QCOMPARE(rows.last()[2], kOtherLabels.mac);
    QCOMPARE(rows.last()[4], kOtherLabels.asn);
    QCOMPARE(CRawConnection(path).Row(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// A call meets another program's exclusive lock in more than one statement
// (a pragma that needs the schema, then its first read); it waits for the
// file once, the busy timeout in all, and then fails naming the lock, the
// lock still held. A wait per statement would sleep twice as long.
void TestSqliteBackend::heldLockIsWaitedForOnce_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QList<CDbParameter>>("parameters");
    // The rows cover all four procedures, since those that only read meet an exclusive lock as
    // well.
    QTest::newRow("sp_GetPhoneInfo") << QStringLiteral("sp_GetPhoneInfo") << PhoneInfoCall(kPhone.mac);
    QTest::newRow("sp_GetHash") << QStringLiteral("sp_GetHash") << HashCall(kPhone.asn);
    QTest::newRow("sp_StoreTestResults") << QStringLiteral("sp_StoreTestResults") << StoreCall(kPhone);
    QTest::newRow("sp_SetPasswordStatus") << QStringLiteral("sp_SetPasswordStatus") << PasswordCall(kPhone.mac, 1);
}

void TestSqliteBackend::heldLockIsWaitedForOnce()
{
    QFETCH(QString, procedure);
    QFETCH(QList<CDbParameter>, parameters);

    CSqliteBackend backend(m_path);
    backend.SetBusyTimeout(300);
    CRawConnection holder(m_path);
    QVERIFY(holder.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
    // Set back just before the call under test, as earlier tests have slept too and the total goes
    // on across them.
    s_nSleptMs = 0;
    QList<CDbParameter> p = parameters;
    CDbError error;
    QCOMPARE(Call(backend, procedure, p, &error), kRunFailed);
    QCOMPARE(error.description, QStringLiteral("%1 is locked by another program; waited 0.3 s.")
                                    .arg(QDir::toNativeSeparators(m_path)));
    // All the sleeps together must make up exactly the timeout. Two statements that each waited in
    // full would give 600.
    QCOMPARE(s_nSleptMs.load(), 300);
    // Still its transaction: the call gave up while the lock was held.
    QVERIFY(holder.Exec(QStringLiteral("ROLLBACK")));

    // A free file is not waited for.
    p = parameters;
    // The answer need not be 0: in this empty database the phone lookup gives -1 and the hash
    // lookup -2. It is enough that the run did not fail.
    QVERIFY(Call(backend, procedure, p) != kRunFailed);
    QCOMPARE(s_nSleptMs.load(), 300);
}

void TestSqliteBackend::failedStoreLeavesNothing()
{
    CSqliteBackend backend(m_path);
    CSqliteAdmin admin(m_path);
    bool created = false;
    CDbError error;
    QVERIFY(admin.CreateIfMissing(created, error));
    {
        // The phone's part of the store fails after the result record is written.
        CRawConnection raw(m_path);
        // RAISE(ABORT) undoes only the statement that set off the trigger and leaves the
        // transaction open. A result written earlier in the same store would therefore stay unless
        // the backend rolls the whole store back.
        QVERIFY(raw.Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON phone"
                                        " BEGIN SELECT RAISE(ABORT, 'phone record refused'); END")));
    }
    QList<CDbParameter> p = StoreCall(kPhone);
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p, &error), kRunFailed);
    QVERIFY2(error.description.contains(QStringLiteral("phone record refused")), qPrintable(error.description));

    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    // Not even the result remains: the record of the test and the phone's record are stored
    // together or not at all.
    QCOMPARE(rows.size(), 0);
}

void TestSqliteBackend::twoStationsAtOnce()
{
    // Two writers at once (a station and morvane-db, say) wait for each other.
    constexpr int kTests = 12;
    struct CStation {
        QList<int> stores;
        QList<int> lookups;
        QStringList errors;
    };
    // Each thread writes only to its own element, so no lock is needed. The checks wait until both
    // have ended, because QVERIFY and QCOMPARE leave only the function they stand in and would
    // merely cut the thread's loop short.
    std::array<CStation, 2> stations;
    const auto runStation = [&](int index) {
        // Made inside the thread because a Qt database connection may be used only by the thread
        // that opened it.
        CSqliteBackend backend(m_path);
        CStation& station = stations[size_t(index)];
        for (int i = 0; i < kTests; ++i) {
            // The station's number follows the prefix, so the two never store the same phone:
            // station 1 starts with 00AA10000000, the one looked up at the end.
            const QString mac = QStringLiteral("00AA%1%2").arg(index).arg(i, 7, 10, QLatin1Char('0'));
            const CLabels labels{mac, mac, QStringLiteral("A%1").arg(mac), QStringLiteral("S%1").arg(mac)};
            QList<CDbParameter> p = StoreCall(labels);
            CDbError error;
            station.stores.append(Call(backend, QStringLiteral("sp_StoreTestResults"), p, &error));
            if (!error.description.isEmpty())
                station.errors.append(error.description);
            // Each phone is looked up right after its own store, while the other station may be
            // writing; it must be found at once.
            p = PhoneInfoCall(mac);
            station.lookups.append(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p, &error));
            if (!error.description.isEmpty())
                station.errors.append(error.description);
        }
    };
    std::thread first(runStation, 0);
    std::thread second(runStation, 1);
    first.join();
    second.join();

    // Comparing whole lists checks the number of answers too: 12 per station, all 0.
    const QList<int> allZero(kTests, 0);
    for (const CStation& station : stations) {
        QVERIFY2(station.errors.isEmpty(), qPrintable(station.errors.join(u'|')));
        QCOMPARE(station.stores, allZero);
        QCOMPARE(station.lookups, allZero);
    }
    CSqliteBackend reader(m_path);
    CSqliteAdmin admin(m_path);
    QList<QStringList> rows;
    QVERIFY(AllResults(admin, rows));
    QCOMPARE(rows.size(), 2 * kTests);
    QList<CDbParameter> p = PhoneInfoCall(QStringLiteral("00AA10000000"));
    QCOMPARE(Call(reader, QStringLiteral("sp_GetPhoneInfo"), p), 0);
}

namespace {

// The stored results' phones (label MAC1), oldest first.
QStringList StoredPhones(const QString& path)
{
    // Reads the file with a connection of its own, so the list shows what is stored there and not
    // what the backend believes. The connection's name is fixed, so only one call may run at a
    // time.
    QStringList macs;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("phones"));
    db.setDatabaseName(path);
    if (db.open()) {
        QSqlQuery query(QStringLiteral("SELECT mac FROM test_result ORDER BY id"), db);
        while (query.next())
            macs.append(query.value(0).toString());
    }
    // The query ended with the block above and this drops the last handle; both must be gone
    // before the connection is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("phones"));
    return macs;
}

// The labels of phone n, each of 12 characters: n = 2 gives the MAC 00BB00000002 and the ASN
// A00000000002. The same n always gives the same phone, so a test can name one again without
// keeping it.
CLabels Labels(int n)
{
    const QString mac = QStringLiteral("00BB%1").arg(n, 8, 10, QLatin1Char('0'));
    return {mac, mac, QStringLiteral("A%1").arg(n, 11, 10, QLatin1Char('0')),
            QStringLiteral("S%1").arg(n, 11, 10, QLatin1Char('0'))};
}

} // namespace

// IT swaps the file between two calls, the station idle: a backup restored
// by copying it beside the file and moving it over the name, or a larger
// file put in its place. The next call works on the file now under the name
// and nothing of the file before comes back with it: a phone stored only in
// the file replaced is unknown again and may be tested, and the file holds
// exactly its own results plus the later store.
void TestSqliteBackend::fileSwappedBetweenCalls_data()
{
    QTest::addColumn<int>("ownResults"); // results the file moved in holds beyond the backup's one
    QTest::newRow("backup restored with cp and mv") << 0;
    QTest::newRow("replaced by a larger file") << 3000;
}

void TestSqliteBackend::fileSwappedBetweenCalls()
{
    QFETCH(int, ownResults);
    CSqliteBackend backend(m_path);
    // Phone 1 is stored before the backup is taken, so it is in both files.
    QList<CDbParameter> p = StoreCall(Labels(1));
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);

    const QString backup = m_dir->filePath(QStringLiteral("backup.sqlite"));
    QVERIFY(QFile::copy(m_path, backup));
    QStringList expected{Labels(1).mac};
    if (ownResults > 0) {
        // This connection is closed at the end of the block, so the added rows are in the backup
        // file before it is copied.
        CRawConnection raw(backup);
        QVERIFY(raw.Exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
            " INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
            " mac1_ok, mac2_ok, sn_ok, asn_ok)"
            " SELECT '2026-01-01T00:00:00.000Z', printf('00CC%08d', i), printf('00CC%08d', i),"
            " printf('A%011d', i), printf('S%011d', i), 0, 0, 0, 0, 1, 1, 1, 1 FROM n").arg(ownResults)));
        // In the order of the inserts, after phone 1, because StoredPhones reads by rising id.
        for (int i = 1; i <= ownResults; ++i)
            expected.append(QStringLiteral("00CC%1").arg(i, 8, 10, QLatin1Char('0')));
    }

    // Stored after the backup was taken, so not in it.
    p = StoreCall(Labels(2));
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);

    // Copied into the folder of the database first, so that the rename stays within one file
    // system and changes the file under the name in one step.
    const QString moved = m_path + QStringLiteral(".new");
    QVERIFY(QFile::copy(backup, moved));
    // QFile::rename will not replace an existing file; the system's rename does. A file still held
    // open under the old name lives on without one, so a backend that kept its connection would go
    // on reading and writing the old database.
    QVERIFY(::rename(QFile::encodeName(moved).constData(), QFile::encodeName(m_path).constData()) == 0);

    p = PhoneInfoCall(Labels(2).mac);
    // Phone 2 was only in the file that was replaced. An answer of 0 here would mean that the
    // backend still reads the old file or remembers its contents.
    QCOMPARE(Call(backend, QStringLiteral("sp_GetPhoneInfo"), p), -1);
    p = StoreCall(Labels(3));
    QCOMPARE(Call(backend, QStringLiteral("sp_StoreTestResults"), p), 0);
    expected.append(Labels(3).mac);

    // The whole list is compared, so a result carried over from the old file, a lost one and a
    // store that went elsewhere would all show.
    QCOMPARE(StoredPhones(m_path), expected);
    // Pages remembered from the old file and written into the new one would damage it, and
    // SQLite's own check would find that.
    QCOMPARE(CRawConnection(m_path).Row(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// A core application without a window is enough, as Qt SQL loads its driver as a plugin but shows
// nothing.
QTEST_GUILESS_MAIN(TestSqliteBackend)
#include "tst_sqlitebackend.moc"
