#include "CBenchDb.h"

#include "PooledDriverList.h"

#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CSqliteBackend.h"
#include "CStationDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUuid>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

// The one phone and envelope that the set-ups store and the calls look up. kAsn leads to kHash,
// the value a stored result must hand back.
const QString CBenchDb::kMac = QStringLiteral("001A2B3C4D5E");
const QString CBenchDb::kMac2 = QStringLiteral("001A2B3C4D5F");
const QString CBenchDb::kSn = QStringLiteral("SN0001");
const QString CBenchDb::kAsn = QStringLiteral("ENV0001");
const QString CBenchDb::kHash = QStringLiteral("$6$benchsalt$0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

// The switch has no default, so a compiler that checks enumerations can point out a call added
// later. The empty string answers a value that is none of the four.
const char* CBenchDb::CallName(Call call)
{
    switch (call) {
    case GetPhoneInfo: return "sp_GetPhoneInfo";
    case GetHash: return "sp_GetHash";
    case StoreTestResults: return "sp_StoreTestResults";
    case SetPasswordStatus: return "sp_SetPasswordStatus";
    }
    return "";
}

// The returned object owns the folder and deletes it with its contents when destroyed, so it must
// outlive the use of the databases in it.
std::unique_ptr<QTemporaryDir> CBenchDb::MakeFolder()
{
    QString base = qEnvironmentVariable("MORVANE_BENCH_DIR");
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath();
    // QTemporaryDir creates only the last folder of its path, so the base has to exist first.
    QDir().mkpath(base);
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/bench-XXXXXX"));
    const QByteArray type = QStorageInfo(base).fileSystemType();
    if (type == "tmpfs" || type == "ramfs")
        std::fprintf(stderr, "bench: %s is in memory (%s); the embedded file's syncs cost nothing there\n",
                     qPrintable(base), type.constData());
    return dir;
}

namespace {

// Replaces an earlier file at the path and puts the lines, each "key=value", under a single [DB]
// group.
bool WriteSettings(const QString& path, const QStringList& lines, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        why = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.write("[DB]\n");
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
    return true;
}

// The embedded file the settings name now: [DB] Name, relative to their
// folder. A plain read of the one section, as a program of its own would
// read it, not the station's reader.
QByteArray EmbeddedFile(const QString& settings)
{
    QFile file(settings);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool db = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('['))
            db = line == "[DB]";
        else if (db && line.startsWith("Name="))
            return QFile::encodeName(
                QFileInfo(settings).absoluteDir().absoluteFilePath(QString::fromUtf8(line.mid(5).trimmed())));
    }
    return {};
}

// The numbers are repeated in both bare programs below, in the same order. Change all three places
// together, or the three ways no longer store the same result.
CStationDb::TestResults Passed()
{
    CStationDb::TestResults r;
    r.strMAC = CBenchDb::kMac;
    r.strMAC2 = CBenchDb::kMac2;
    r.strASN = CBenchDb::kAsn;
    r.strSN = CBenchDb::kSn;
    r.nKeys = 0x3FFFFFFF;
    r.nLeds = 0x36;
    r.nAudio = 0xF;
    r.nDisplay = 0x7;
    r.nIsMAC1OK = r.nIsMAC2OK = r.nIsSNOK = r.nIsASNOK = 1;
    return r;
}

} // namespace

bool CBenchDb::MakeEmbedded(const QString& folder, QString& dbFile, QString& settingsFile, QString& why)
{
    dbFile = folder + QStringLiteral("/station.sqlite");
    settingsFile = folder + QStringLiteral("/embedded.ini");
    CSqliteAdmin backend(dbFile);
    bool created = false;
    CDbError error;
    CSqliteAdmin::CImportResult imported;
    if (!backend.CreateIfMissing(created, error) || !backend.AddEnvelope(kAsn, kHash, true, imported, error)) {
        why = error.description;
        return false;
    }
    if (!WriteSettings(settingsFile, {QStringLiteral("Name=") + dbFile}, why))
        return false;
    CSettings::SetFile(settingsFile);
    // The phone on record, as after a first test that passed.
    if (!Station(StoreTestResults)) {
        why = QStringLiteral("the first stored result failed");
        return false;
    }
    return true;
}

// Without a host in the environment this returns false with the reason, before it writes a file or
// changes the settings path.
bool CBenchDb::MakeServerSettings(const QString& folder, QString& settingsFile, QString& why)
{
    const QString host = qEnvironmentVariable("MORVANE_TEST_PG_HOST");
    if (host.isEmpty()) {
        why = QStringLiteral("no PostgreSQL server (tools/start-postgres.sh)");
        return false;
    }
    settingsFile = folder + QStringLiteral("/server.ini");
    const QString password = qEnvironmentVariable("MORVANE_TEST_PG_PASSWORD");
    // Host "db1" and port "5433" give "Server=db1,5433". QSettings reads that back as a list of
    // two, which CSettings joins again with the comma.
    if (!WriteSettings(settingsFile,
                       {QStringLiteral("Server=%1,%2").arg(host, qEnvironmentVariable("MORVANE_TEST_PG_PORT")),
                        QStringLiteral("Name=") + qEnvironmentVariable("MORVANE_TEST_PG_DATABASE"),
                        QStringLiteral("User=") + qEnvironmentVariable("MORVANE_TEST_PG_USER"),
                        QStringLiteral("Password=") + password,
                        QStringLiteral("Driver=PostgreSQL Unicode")},
                       why))
        return false;
    CSettings::SetFile(settingsFile);
    COdbc server(CStationDb::GetConnectionString());
    // An envelope already in the database is kept instead of raising a duplicate error. The result
    // stored next then shows whether its hash is still kHash.
    const QByteArray envelope = "INSERT INTO envelopes (asn, pwd_hash) VALUES ('" + kAsn.toUtf8() + "', '"
        + kHash.toUtf8() + "') ON CONFLICT DO NOTHING";
    if (!server.Exec(envelope) || !Station(StoreTestResults)) {
        why = QStringLiteral("the server's set-up failed");
        return false;
    }
    return true;
}

// Writes a changed copy of the system's driver list into the folder and leaves the system's own
// alone. Nothing is switched over here: unixODBC finds the copy where ODBCSYSINI names the folder.
bool CBenchDb::MakePooledDriverList(const QString& folder, QString& why)
{
    const QString systemFolder = qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc"));
    QFile system(systemFolder + QStringLiteral("/odbcinst.ini"));
    if (!system.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("no %1").arg(system.fileName());
        return false;
    }
    const QByteArray text = PooledDriverList(system.readAll(), 60);
    QFile pooled(folder + QStringLiteral("/odbcinst.ini"));
    // The text is tested before the file is opened, so a list without the wanted driver leaves no
    // empty file behind. A short write fails as well.
    if (text.isEmpty() || !pooled.open(QIODevice::WriteOnly) || pooled.write(text) != text.size()) {
        why = QStringLiteral("no pooled driver list (is [PostgreSQL Unicode] in %1?)").arg(system.fileName());
        return false;
    }
    return true;
}

bool CBenchDb::Station(Call call)
{
    switch (call) {
    case GetPhoneInfo: {
        CStationDb::PhoneInfo info;
        return CStationDb::GetPhoneInfo(kMac, info) == 0 && info.strSN == kSn;
    }
    case GetHash: {
        QString hash;
        return CStationDb::GetPwdHash(kAsn, hash) == 0 && hash == kHash;
    }
    // Each call a run of its own, as at the station: a run identifier once
    // on record would make every later call a repeat that writes nothing.
    case StoreTestResults: {
        CStationDb::TestResults results = Passed();
        results.strRunID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString hash;
        return CStationDb::StoreTestResults(results, hash) == 0 && hash == kHash;
    }
    case SetPasswordStatus:
        return CStationDb::SetPasswordStatus(kMac, true, QUuid::createUuid().toString(QUuid::WithoutBraces)) == 0;
    }
    return false;
}

// ---- sqlite3 C API ----

namespace {

// The labels as a plain program holds them: in UTF-8 from the start, not
// converted at every call.
struct CUtf8Labels {
    QByteArray mac = CBenchDb::kMac.toUtf8();
    QByteArray mac2 = CBenchDb::kMac2.toUtf8();
    QByteArray asn = CBenchDb::kAsn.toUtf8();
    QByteArray sn = CBenchDb::kSn.toUtf8();
};

// Built at the first call and kept until the process ends, because the bare programs bind pointers
// into these arrays without copying them.
const CUtf8Labels& Utf8Labels()
{
    static const CUtf8Labels labels;
    return labels;
}

} // namespace

bool CBenchDb::CSqlite::Exec(sqlite3* db, const char* sql, int binds, const char* const* texts, const int* numbers,
                             QString* firstColumn)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    for (int i = 0; i < binds; ++i) {
        if (texts && texts[i])
            sqlite3_bind_text(stmt, i + 1, texts[i], -1, SQLITE_STATIC);
        else
            sqlite3_bind_int(stmt, i + 1, numbers[i]);
    }
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && firstColumn)
        *firstColumn = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

CBenchDb::CSqlite::~CSqlite()
{
    if (m_keep)
        sqlite3_close(m_keep);
}

bool CBenchDb::CSqlite::Run(Call call)
{
    m_file = EmbeddedFile(m_settings);
    if (m_file.isEmpty())
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, CSqliteBackend::kDefaultBusyTimeoutMs);
    // As durable as the station's: a commit that returned survives a power
    // cut. In the same mode as the station's, with a connection kept open
    // beside the call's as the station keeps one (copying the log back is
    // left to SQLite's own checkpoints, in the commits).
    if (call == StoreTestResults || call == SetPasswordStatus)
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (!m_keep && sqlite3_open_v2(m_file.constData(), &m_keep, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(m_keep, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    const QByteArray &mac = Utf8Labels().mac, &mac2 = Utf8Labels().mac2, &asn = Utf8Labels().asn,
                     &sn = Utf8Labels().sn;
    // A run of its own for each call, as the station's.
    const QByteArray run = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const char* runTexts[] = {run.constData()};
    bool ok = false;
    QString value;
    switch (call) {
    case GetPhoneInfo: {
        const char* texts[] = {mac.constData()};
        ok = Exec(db, "SELECT mac2, asn, sn FROM phone WHERE mac = ?", 1, texts, nullptr, &value) && value == kMac2;
        break;
    }
    case GetHash: {
        const char* texts[] = {asn.constData()};
        ok = Exec(db, "SELECT pwd_hash FROM envelope WHERE asn = ?", 1, texts, nullptr, &value) && value == kHash;
        break;
    }
    case StoreTestResults: {
        const char* texts[13] = {mac.constData(), mac2.constData(), asn.constData(), sn.constData()};
        texts[12] = run.constData();
        const int numbers[13] = {0, 0, 0, 0, 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1, 0};
        const char* hashTexts[] = {asn.constData()};
        QString stored;
        ok = Exec(db, "BEGIN IMMEDIATE", 0, nullptr, nullptr, nullptr)
            && Exec(db, "SELECT asn FROM test_result WHERE run_id = ?", 1, runTexts, nullptr, &stored)
            && stored.isEmpty()
            && Exec(db,
                    "INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
                    " mac1_ok, mac2_ok, sn_ok, asn_ok, run_id) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),"
                    " ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    13, texts, numbers, nullptr)
            && Exec(db,
                    "INSERT INTO phone (mac, mac2, asn, sn, updated_at) VALUES (?, ?, ?, ?,"
                    " strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT (mac) DO UPDATE SET"
                    " mac2 = excluded.mac2, asn = excluded.asn, sn = excluded.sn, updated_at = excluded.updated_at",
                    4, texts, numbers, nullptr)
            && Exec(db, "SELECT pwd_hash FROM envelope WHERE asn = ?", 1, hashTexts, nullptr, &value)
            && Exec(db, "COMMIT", 0, nullptr, nullptr, nullptr) && value == kHash;
        if (!ok)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        break;
    }
    case SetPasswordStatus: {
        const char* texts[3] = {mac.constData(), nullptr, run.constData()};
        const int numbers[3] = {0, 1, 0};
        const char* lookup[2] = {mac.constData(), run.constData()};
        QString recorded;
        ok = Exec(db, "BEGIN IMMEDIATE", 0, nullptr, nullptr, nullptr)
            && Exec(db, "SELECT 1 FROM password_status WHERE mac = ? AND run_id = ?", 2, lookup, nullptr, &recorded)
            && recorded.isEmpty()
            && Exec(db,
                    "INSERT INTO password_status (mac, is_set, set_at, run_id) VALUES (?, ?,"
                    " strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?) ON CONFLICT (mac) DO UPDATE SET"
                    " is_set = excluded.is_set, set_at = excluded.set_at, run_id = excluded.run_id",
                    3, texts, numbers, nullptr)
            && Exec(db, "COMMIT", 0, nullptr, nullptr, nullptr);
        if (!ok)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        break;
    }
    }
    sqlite3_close(db);
    return ok;
}

// ---- unixODBC C API ----

namespace {

// SQL_NO_DATA is not among the successes, so callers that accept it test for it themselves.
bool Ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// One environment and connection handle for the process, connected anew by
// each call, as the station keeps them: what any ODBC program would do, and
// unixODBC loses memory whenever a handle it served from its pool is freed.
struct Odbc {
    static SQLHENV s_env;
    static SQLHDBC s_dbc;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

    bool Connect(const QString& text)
    {
        if (s_env == SQL_NULL_HENV) {
            if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s_env)))
                return false;
            SQLSetEnvAttr(s_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        }
        if (s_dbc == SQL_NULL_HDBC && !Ok(SQLAllocHandle(SQL_HANDLE_DBC, s_env, &s_dbc)))
            return false;
        // The wide call, as the station makes it: the driver manager pools
        // wide and narrow connections apart, and both sides then share one
        // server connection, not one each.
        SQLWCHAR out[16];
        SQLSMALLINT outLength = 0;
        connected = Ok(SQLDriverConnectW(s_dbc, nullptr, (SQLWCHAR*)text.utf16(), SQL_NTS, out, 16, &outLength,
                                         SQL_DRIVER_NOPROMPT));
        return connected && Ok(SQLAllocHandle(SQL_HANDLE_STMT, s_dbc, &stmt));
    }
    ~Odbc()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(s_dbc);
    }
};

SQLHENV Odbc::s_env = SQL_NULL_HENV;
SQLHDBC Odbc::s_dbc = SQL_NULL_HDBC;

} // namespace

// Connects and, as the local object goes, disconnects: the part of Run that does not depend on the
// call.
bool CBenchDb::COdbc::ConnectOnly()
{
    Odbc odbc;
    return odbc.Connect(m_connection);
}

bool CBenchDb::COdbc::Exec(const QByteArray& sql)
{
    Odbc odbc;
    return odbc.Connect(m_connection) && Ok(SQLExecDirect(odbc.stmt, (SQLCHAR*)sql.constData(), SQL_NTS));
}

bool CBenchDb::COdbc::Run(Call call)
{
    Odbc odbc;
    if (!odbc.Connect(m_connection))
        return false;
    // The head (return value, status) and up to three texts out, as the
    // procedures declare them; the inputs after.
    SQLINTEGER returned = 0, status = 0;
    SQLLEN returnedLength = 0, statusLength = 0;
    char out[3][256] = {};
    SQLLEN outLength[3] = {};
    const char* in[4] = {};
    SQLLEN inLength[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    // The writing calls end in the run's identifier, a new one each call.
    const QByteArray run = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    SQLLEN runLength = SQL_NTS;
    bool withRun = false;
    SQLINTEGER numbers[8] = {0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1};
    SQLLEN numberLength[8] = {};
    const char* text = nullptr;
    int outs = 0, ins = 0, ints = 0, outSize = 12;
    switch (call) {
    case GetPhoneInfo:
        text = "{? = call sp_GetPhoneInfo(?,?,?,?,?)}";
        outs = 3;
        in[0] = Utf8Labels().mac.constData();
        ins = 1;
        break;
    case GetHash:
        text = "{? = call sp_GetHash(?,?,?)}";
        outs = 1;
        outSize = 255;
        in[0] = Utf8Labels().asn.constData();
        ins = 1;
        break;
    case StoreTestResults:
        text = "{? = call sp_StoreTestResults(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}";
        withRun = true;
        outs = 1;
        outSize = 255;
        in[0] = Utf8Labels().mac.constData();
        in[1] = Utf8Labels().mac2.constData();
        in[2] = Utf8Labels().asn.constData();
        in[3] = Utf8Labels().sn.constData();
        ins = 4;
        ints = 8;
        break;
    case SetPasswordStatus:
        text = "{? = call sp_SetPasswordStatus(?,?,?,?)}";
        withRun = true;
        in[0] = Utf8Labels().mac.constData();
        ins = 1;
        ints = 1;
        numbers[0] = 1;
        break;
    }
    if (!Ok(SQLPrepare(odbc.stmt, (SQLCHAR*)text, SQL_NTS)))
        return false;
    SQLUSMALLINT n = 1;
    bool ok = Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &returned, 0,
                                  &returnedLength))
        && Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0,
                               &statusLength));
    for (int i = 0; ok && i < outs; ++i)
        ok = Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, outSize, 0, out[i],
                                 sizeof out[i], &outLength[i]));
    for (int i = 0; ok && i < ins; ++i)
        ok = Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0,
                                 const_cast<char*>(in[i]), 0, &inLength[i]));
    for (int i = 0; ok && i < ints; ++i)
        ok = Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &numbers[i], 0,
                                 &numberLength[i]));
    if (ok && withRun)
        ok = Ok(SQLBindParameter(odbc.stmt, n++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0,
                                 const_cast<char*>(run.constData()), 0, &runLength));
    if (!ok)
        return false;
    SQLRETURN rc = SQLExecute(odbc.stmt);
    if (!Ok(rc) && rc != SQL_NO_DATA)
        return false;
    while (Ok(rc = SQLMoreResults(odbc.stmt))) {
    }
    return rc == SQL_NO_DATA && status == 0;
}
