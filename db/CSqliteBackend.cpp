#include "CSqliteBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

using Direction = CDbParameter::Direction;
using Type = CDbParameter::Type;

const QString kSource = QStringLiteral("SQLite");

// The schema, one step per version: step v takes a file from version v to
// v + 1. A later version appends its step, and older files are brought
// forward on their next use.
const QList<QStringList>& SchemaSteps()
{
    static const QList<QStringList> steps = {
        {
            // An envelope's root password hash, by its envelope number.
            QStringLiteral("CREATE TABLE envelope ("
                           " asn TEXT NOT NULL PRIMARY KEY,"
                           " pwd_hash TEXT NOT NULL)"),
            // A phone's identity as its labels last showed it in a test that
            // passed all four checks. MACs are hex: any case finds them.
            QStringLiteral("CREATE TABLE phone ("
                           " mac TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
                           " mac2 TEXT NOT NULL,"
                           " asn TEXT NOT NULL,"
                           " sn TEXT NOT NULL,"
                           " updated_at TEXT NOT NULL)"),
            // Every test, as the station stored it; times in UTC.
            QStringLiteral("CREATE TABLE test_result ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " tested_at TEXT NOT NULL,"
                           " mac TEXT NOT NULL, mac2 TEXT NOT NULL, asn TEXT NOT NULL, sn TEXT NOT NULL,"
                           " keys INTEGER NOT NULL, leds INTEGER NOT NULL,"
                           " audio INTEGER NOT NULL, display INTEGER NOT NULL,"
                           " mac1_ok INTEGER NOT NULL, mac2_ok INTEGER NOT NULL,"
                           " sn_ok INTEGER NOT NULL, asn_ok INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX test_result_mac ON test_result (mac COLLATE NOCASE)"),
            // Kept apart from phone: a phone whose labels failed a check has no
            // phone record, and its password state still counts.
            QStringLiteral("CREATE TABLE password_status ("
                           " mac TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
                           " is_set INTEGER NOT NULL,"
                           " set_at TEXT NOT NULL)"),
        },
        {
            // Envelope numbers ignore case, as the labels are compared and as
            // the servers keep them. SQLite cannot change a column's
            // collation, so the table is made anew. Migrate refuses a file
            // whose numbers differ only in case before this runs.
            QStringLiteral("CREATE TABLE envelope_nocase ("
                           " asn TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
                           " pwd_hash TEXT NOT NULL)"),
            QStringLiteral("INSERT INTO envelope_nocase (asn, pwd_hash) SELECT asn, pwd_hash FROM envelope"),
            QStringLiteral("DROP TABLE envelope"),
            QStringLiteral("ALTER TABLE envelope_nocase RENAME TO envelope"),
        },
        {
            // The test run a result belongs to, so that a store sent again
            // for the same run finds it and stores nothing. Results stored
            // before have none (NULL), and so have those of callers that give
            // none: the index holds only the results that have one.
            QStringLiteral("ALTER TABLE test_result ADD COLUMN run_id TEXT"),
            QStringLiteral("CREATE UNIQUE INDEX test_result_run_id ON test_result (run_id) WHERE run_id IS NOT NULL"),
            // The test run whose password report the row holds: the same
            // report sent again changes nothing.
            QStringLiteral("ALTER TABLE password_status ADD COLUMN run_id TEXT"),
        },
        {
            // Every report of a phone's root password, and every time a new
            // envelope set it back to not set, as the servers keep them: a
            // report counts the tests before it, and a phone's status alone
            // would let a re-test's report rewrite an earlier day's figures.
            // password_status stays the phone's current status beside it.
            QStringLiteral("CREATE TABLE password_history ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " mac TEXT NOT NULL COLLATE NOCASE,"
                           " is_set INTEGER NOT NULL,"
                           " set_at TEXT NOT NULL,"
                           " run_id TEXT)"),
            QStringLiteral("CREATE INDEX password_history_mac ON password_history (mac COLLATE NOCASE)"),
            QStringLiteral("CREATE UNIQUE INDEX password_history_run_id ON password_history (run_id)"
                           " WHERE run_id IS NOT NULL"),
            // What a file of an earlier version knows: each phone's last status.
            QStringLiteral("INSERT INTO password_history (mac, is_set, set_at, run_id)"
                           " SELECT mac, is_set, set_at, run_id FROM password_status ORDER BY set_at, mac"),
            // Reports and listings pick a range of test times.
            QStringLiteral("CREATE INDEX test_result_tested_at ON test_result (tested_at)"),
        },
    };
    return steps;
}

const char* const kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

bool Fail(CDbError& error, const QString& description)
{
    error = {kSource, description};
    return false;
}

// What SQLite said about a failed step: its result code and message.
struct CSqlError {
    int code = SQLITE_OK;
    QString text;
    bool IsValid() const { return code != SQLITE_OK; }
};

QString Describe(const CSqlError& e)
{
    return e.text;
}

int ResultCode(const CSqlError& e)
{
    return e.code & 0xFF;
}

// Never null: a null text would be bound as SQL NULL.
QString Text(const QVariant& value)
{
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

// One connection to the file, straight on the sqlite3 C API: the calls open
// one each time, and what a wrapper adds to each statement was most of a
// read call's cost.
class CConnection
{
public:
    explicit CConnection(const QString& path)
        : m_strPath(path)
    {
    }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;
    ~CConnection() { sqlite3_close_v2(m_db); }

    sqlite3* Handle() const { return m_db; }
    sqlite3** Slot() { return &m_db; }
    const QString& Path() const { return m_strPath; }
    CSqlError LastError() const
    {
        return {m_db ? sqlite3_extended_errcode(m_db) : SQLITE_NOMEM,
                m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory")};
    }

    // A file another program holds is waited for up to this long in all,
    // for the whole of the connection's use. SQLite's own timeout starts
    // again at every statement that meets the lock, and a call meets it in
    // more than one (a pragma that needs the schema, then the first read):
    // each of them would wait the whole time.
    void WaitForLocksUpTo(int milliseconds)
    {
        m_nWaitMs = std::max(milliseconds, 0);
        m_nWaitLeftMs = m_nWaitMs;
        sqlite3_busy_handler(m_db, &CConnection::WaitRound, this);
    }
    // How long the connection has waited so far.
    int WaitedMs() const { return m_nWaitMs - m_nWaitLeftMs; }

private:
    // One round of waiting for a lock: SQLite asks again after each, with
    // round counting up from 0 for each lock it meets. Sleeps as SQLite's
    // own timeout does, short at first, out of what is left of the
    // connection's wait; 0 (give up) once none is left.
    static int WaitRound(void* self, int round)
    {
        static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        auto* connection = static_cast<CConnection*>(self);
        if (connection->m_nWaitLeftMs <= 0)
            return 0;
        const int delay = kDelaysMs[std::min<size_t>(size_t(std::max(round, 0)), std::size(kDelaysMs) - 1)];
        const int sleep = std::min(delay, connection->m_nWaitLeftMs);
        sqlite3_sleep(sleep);
        connection->m_nWaitLeftMs -= sleep;
        return 1;
    }

    sqlite3* m_db = nullptr;
    QString m_strPath;
    int m_nWaitMs = 0;
    int m_nWaitLeftMs = 0;
};

bool Writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// A failure of the file itself, in words that name its cause: the disk is
// full, the file or its folder cannot be written, another program holds it
// locked past the wait. Empty for any other failure.
QString FileCause(const CConnection& db, const CSqlError& e)
{
    const QString shown = QDir::toNativeSeparators(db.Path());
    switch (ResultCode(e)) {
    case SQLITE_FULL:
        return QStringLiteral("The disk holding %1 is full.").arg(shown);
    case SQLITE_BUSY:
        return QStringLiteral("%1 is locked by another program; waited %2 s.")
            .arg(shown, QString::number(db.WaitedMs() / 1000.0));
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: {
        // SQLite opens a file it may not write for reading only, and then
        // refuses the first write; a journal it may not create beside the
        // file it cannot open.
        if (!Writable(db.Path()))
            return QStringLiteral("%1 cannot be written: the file is read-only.").arg(shown);
        const QString folder = QFileInfo(db.Path()).absolutePath();
        if (!Writable(folder))
            return QStringLiteral("%1 cannot be written: its folder %2 is read-only.")
                .arg(shown, QDir::toNativeSeparators(folder));
        return {};
    }
    default:
        return {};
    }
}

// A procedure's failure: its cause when that lies in the file, else what
// SQLite said, after the procedure's name.
bool FailedWith(const CConnection& db, CDbError& error, const QString& procedure, const CSqlError& failure)
{
    const QString cause = FileCause(db, failure);
    return Fail(error, cause.isEmpty() ? procedure + QStringLiteral(": ") + Describe(failure) : cause);
}

// One statement: prepared, its values bound by position, stepped.
class CStatement
{
public:
    CStatement(CConnection& db, const QByteArray& sql)
        : m_db(db)
    {
        m_rc = sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &m_stmt, nullptr);
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    ~CStatement() { sqlite3_finalize(m_stmt); }

    bool Ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    bool Bind(const QVariantList& values)
    {
        if (!Ok())
            return false;
        for (int i = 0; i < values.size() && Ok(); ++i) {
            const QVariant& value = values.at(i);
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Bool:
            case QMetaType::UInt:
                m_rc = sqlite3_bind_int64(m_stmt, i + 1, value.toLongLong());
                break;
            default:
                if (value.isNull() || value.toString().isNull()) {
                    m_rc = sqlite3_bind_null(m_stmt, i + 1);
                } else {
                    const QByteArray text = value.toString().toUtf8();
                    m_rc = sqlite3_bind_text(m_stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                }
            }
        }
        return Ok();
    }
    // True with a row to read; false when done or failed (Ok() tells which).
    bool Next()
    {
        if (!Ok() || m_rc == SQLITE_DONE)
            return false;
        m_rc = sqlite3_step(m_stmt);
        return m_rc == SQLITE_ROW;
    }
    // Steps through to the end.
    bool Run()
    {
        while (Next()) {
        }
        return Ok();
    }
    CSqlError Error() const { return m_db.LastError(); }

    int Columns() const { return sqlite3_column_count(m_stmt); }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    qint64 Number(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString String(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    QByteArrayView Utf8(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? QByteArrayView(text, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
    }
    QVariant Value(int column) const
    {
        switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return Number(column);
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, column);
        default:
            return String(column);
        }
    }

private:
    CConnection& m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// One statement that returns no rows of interest, its values bound by position.
bool Exec(CConnection& db, const QByteArray& sql, const QVariantList& values, CSqlError& failure)
{
    CStatement statement(db, sql);
    if (statement.Bind(values) && statement.Run())
        return true;
    failure = statement.Error();
    return false;
}

bool Exec(CConnection& db, const QByteArray& sql, CSqlError& failure)
{
    return Exec(db, sql, {}, failure);
}

// The first column of the statement's first row; found tells whether there was one.
bool Single(CConnection& db, const QByteArray& sql, const QVariantList& values, QVariant& value, bool& found,
            CSqlError& failure)
{
    CStatement statement(db, sql);
    if (!statement.Bind(values)) {
        failure = statement.Error();
        return false;
    }
    found = statement.Next();
    if (!statement.Ok()) {
        failure = statement.Error();
        return false;
    }
    if (found)
        value = statement.Value(0);
    return true;
}

void Rollback(CConnection& db)
{
    sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// The write lock is taken first (BEGIN IMMEDIATE), so that two stations never
// both read and then both wait to write: one waits up to the busy timeout for
// the other. Commits when work returns true; otherwise rolls back, failure
// holding the statement's error (none when work chose to stop).
bool InTransaction(CConnection& db, const std::function<bool(CSqlError&)>& work, CSqlError& failure)
{
    failure = CSqlError();
    if (!Exec(db, "BEGIN IMMEDIATE", failure))
        return false;
    if (!work(failure)) {
        Rollback(db);
        return false;
    }
    if (!Exec(db, "COMMIT", failure)) {
        Rollback(db);
        return false;
    }
    return true;
}

struct CFileState {
    int applicationId = 0;
    int version = 0;
    int objects = 0;
};

// Read at the start of every call, so kept cheap: two plain pragmas (their
// table-valued forms cost a compilation of their own each time), and the
// objects counted only in a file that is not marked as ours. Outside a
// transaction the values may come from two moments; Migrate reads them again
// under the write lock before it changes anything.
bool ReadState(CConnection& db, CFileState& state, CSqlError& failure)
{
    const auto number = [&](const char* sql, int& value) {
        CStatement statement(db, sql);
        if (!statement.Next()) {
            failure = statement.Error();
            if (!failure.IsValid())
                failure = {SQLITE_ERROR, QStringLiteral("%1 gave no value").arg(QLatin1String(sql))};
            return false;
        }
        value = int(statement.Number(0));
        return true;
    };
    state.objects = 0;
    return number("PRAGMA application_id", state.applicationId) && number("PRAGMA user_version", state.version)
        && (state.applicationId == CSqliteBackend::kApplicationId
            || number("SELECT count(*) FROM sqlite_master", state.objects));
}

// Why this file is not one to use; empty when it is ours or still empty.
QString Refusal(const CFileState& state, const QString& path)
{
    if (state.applicationId == CSqliteBackend::kApplicationId) {
        if (state.version > CSqliteBackend::kSchemaVersion)
            return QStringLiteral("%1 holds a station database of a later version (schema %2; this program knows "
                                  "schema %3 at most).")
                .arg(QDir::toNativeSeparators(path))
                .arg(state.version)
                .arg(CSqliteBackend::kSchemaVersion);
        return {};
    }
    if (state.applicationId == 0 && state.version == 0 && state.objects == 0)
        return {};
    return QStringLiteral("%1 is not a Morvane station database.").arg(QDir::toNativeSeparators(path));
}

bool ReadFailed(const CConnection& db, const CSqlError& failure, CDbError& error)
{
    const QString shown = QDir::toNativeSeparators(db.Path());
    if (ResultCode(failure) == SQLITE_NOTADB)
        return Fail(error, QStringLiteral("%1 is not a Morvane station database (%2).").arg(shown, Describe(failure)));
    const QString cause = FileCause(db, failure);
    if (!cause.isEmpty())
        return Fail(error, cause);
    return Fail(error, QStringLiteral("Cannot read %1: %2").arg(shown, Describe(failure)));
}

// ReadOnly: a station database of this or an older schema, read as it is:
// morvane-db's readers never change a file.
enum class Open { CreateMissing, MustExist, ReadOnly };

QString NoDatabase(const QString& path)
{
    return CSqliteBackend::NoDatabase(path);
}

// The envelope numbers that stand for one number once case is ignored, as
// "A1 and a1; B2 and b2"; empty when there are none.
bool EnvelopesDifferingInCase(CConnection& db, QString& twins, CSqlError& failure)
{
    CStatement statement(db, "SELECT group_concat(asn, ' and ') FROM"
                             " (SELECT asn, lower(asn) AS folded FROM envelope ORDER BY asn)"
                             " GROUP BY folded HAVING count(*) > 1 ORDER BY folded");
    QStringList groups;
    while (statement.Next())
        groups.append(statement.String(0));
    if (!statement.Ok()) {
        failure = statement.Error();
        return false;
    }
    twins = groups.join(QStringLiteral("; "));
    return true;
}

// Brings an empty or older file to the current schema, in one transaction; the
// state is read again under the write lock, as another station may have done
// it meanwhile. An empty file is given the schema only when it may be created.
bool Migrate(CConnection& db, const QString& path, Open mode, bool& created, CDbError& error)
{
    QString refusal;
    const auto work = [&](CSqlError& failure) {
        CFileState state;
        if (!ReadState(db, state, failure))
            return false;
        refusal = Refusal(state, path);
        if (!refusal.isEmpty())
            return false;
        const int from = state.applicationId == CSqliteBackend::kApplicationId ? state.version : 0;
        if (mode == Open::MustExist && from == 0) {
            refusal = NoDatabase(path);
            return false;
        }
        for (int version = from; version < CSqliteBackend::kSchemaVersion; ++version) {
            if (version == 1) {
                QString twins;
                if (!EnvelopesDifferingInCase(db, twins, failure))
                    return false;
                if (!twins.isEmpty()) {
                    refusal = QStringLiteral("%1 cannot be brought to schema %2, in which envelope numbers ignore "
                                             "case: %3 differ only in case. Keep one of each and try again; nothing "
                                             "was changed.")
                                  .arg(QDir::toNativeSeparators(path))
                                  .arg(CSqliteBackend::kSchemaVersion)
                                  .arg(twins);
                    return false;
                }
            }
            for (const QString& sql : SchemaSteps().at(version)) {
                if (!Exec(db, sql.toUtf8(), failure))
                    return false;
            }
        }
        // Pragmas take no bound values; these are the program's own numbers.
        if (!Exec(db, "PRAGMA application_id = " + QByteArray::number(CSqliteBackend::kApplicationId), failure)
            || !Exec(db, "PRAGMA user_version = " + QByteArray::number(CSqliteBackend::kSchemaVersion), failure))
            return false;
        created = from == 0;
        return true;
    };
    CSqlError failure;
    if (InTransaction(db, work, failure))
        return true;
    created = false;
    if (!refusal.isEmpty())
        return Fail(error, refusal);
    const QString cause = FileCause(db, failure);
    if (!cause.isEmpty())
        return Fail(error, cause);
    return Fail(error,
                QStringLiteral("Cannot set up %1: %2").arg(QDir::toNativeSeparators(path), Describe(failure)));
}

// With reading set, a read transaction is left open on success, the state
// read in it: a call that only reads then takes the file's lock once for the
// state and its own statements.
bool PrepareSchema(CConnection& db, const QString& path, Open mode, bool reading, bool& created, CDbError& error)
{
    created = false;
    CFileState state;
    CSqlError failure;
    if (reading && !Exec(db, "BEGIN", failure))
        return ReadFailed(db, failure, error);
    if (!ReadState(db, state, failure))
        return ReadFailed(db, failure, error);
    const QString refusal = Refusal(state, path);
    if (!refusal.isEmpty())
        return Fail(error, refusal);
    // The rollback journal, kept between commits with its header zeroed
    // instead of deleted: deleting it needs a sync of the folder for the
    // commit to survive a power cut, which costs more than the header's
    // sync. Stated on every call, also because a file once switched to WAL
    // would stay so, and WAL does not work on a network share. (Inside a
    // read transaction a WAL file stays so until the next call that writes.)
    if (mode != Open::ReadOnly)
        sqlite3_exec(db.Handle(), "PRAGMA journal_mode = PERSIST", nullptr, nullptr, nullptr);
    if (state.applicationId == CSqliteBackend::kApplicationId && state.version == CSqliteBackend::kSchemaVersion)
        return true;
    if (mode != Open::CreateMissing && state.applicationId != CSqliteBackend::kApplicationId)
        return Fail(error, NoDatabase(path));
    if (mode == Open::ReadOnly)
        return true;
    if (reading)
        Rollback(db);
    if (!Migrate(db, path, mode, created, error))
        return false;
    if (reading && !Exec(db, "BEGIN", failure))
        return ReadFailed(db, failure, error);
    return true;
}

enum class Work { Reads, Writes };

// Opens a connection of its own to the file, makes sure it holds the current
// schema, runs work and closes again. Work that only reads runs in the read
// transaction the schema was checked in.
bool WithDatabase(const QString& path, int busyTimeoutMs, Open mode, CDbError& error,
                  const std::function<bool(CConnection&)>& work, bool* created = nullptr, Work kind = Work::Writes)
{
    if (path.isEmpty())
        return Fail(error, QStringLiteral("No database file is set."));
    const QString shown = QDir::toNativeSeparators(path);
    if (mode == Open::CreateMissing) {
        const QFileInfo file(path);
        if (file.exists() && !file.isFile())
            return Fail(error, QStringLiteral("%1 is not a file.").arg(shown));
        if (!file.exists() && !QDir().mkpath(file.absolutePath()))
            return Fail(error, QStringLiteral("Cannot create the folder %1 for the database.")
                                   .arg(QDir::toNativeSeparators(file.absolutePath())));
    }

    CConnection db(path);
    // The station's calls never create the file: without SQLITE_OPEN_CREATE
    // a missing file fails to open, and only then is it looked at. One thread
    // uses a connection, so SQLite's own locking of it is not needed.
    const int flags = (mode == Open::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
        | (mode == Open::CreateMissing ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), db.Slot(), flags, nullptr);
    if (rc != SQLITE_OK) {
        const QFileInfo file(path);
        if (file.exists() && !file.isFile())
            return Fail(error, QStringLiteral("%1 is not a file.").arg(shown));
        if (mode != Open::CreateMissing && !file.exists())
            return Fail(error, NoDatabase(path));
        return Fail(error, QStringLiteral("Cannot open %1: %2").arg(shown, Describe(db.LastError())));
    }
    sqlite3_extended_result_codes(db.Handle(), 1);
    db.WaitForLocksUpTo(busyTimeoutMs);
    // A result the operator is told is stored must survive a power cut.
    // FULL syncs the journal, then the file, and (with the journal kept,
    // see PrepareSchema) the journal's zeroed header before COMMIT returns:
    // a cut at any point either rolls back a commit not yet reported or
    // finds a dead journal. Per connection, so set on each.
    sqlite3_exec(db.Handle(), "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    bool wasCreated = false;
    const bool reading = kind == Work::Reads;
    const bool ok = PrepareSchema(db, path, mode, reading, wasCreated, error) && work(db);
    if (reading)
        Rollback(db);
    if (created)
        *created = wasCreated;
    return ok;
}

// The procedures. Each gets the whole parameter list, checked against its
// shape, every output already set to an empty value.

bool GetPhoneInfo(CConnection& db, QList<CDbParameter>& p, CDbError& error)
{
    CStatement query(db, "SELECT mac2, asn, sn FROM phone WHERE mac = ?");
    if (!query.Bind({Text(p[5].value)}))
        return FailedWith(db, error, QStringLiteral("sp_GetPhoneInfo"), query.Error());
    if (!query.Next()) {
        if (!query.Ok())
            return FailedWith(db, error, QStringLiteral("sp_GetPhoneInfo"), query.Error());
        p[1].value = -1;
        return true;
    }
    p[2].value = Text(query.Value(0));
    p[3].value = Text(query.Value(1));
    p[4].value = Text(query.Value(2));
    p[1].value = 0;
    return true;
}

bool GetHash(CConnection& db, QList<CDbParameter>& p, CDbError& error)
{
    QVariant hash;
    bool found = false;
    CSqlError failure;
    if (!Single(db, "SELECT pwd_hash FROM envelope WHERE asn = ?", {Text(p[3].value)}, hash, found, failure))
        return FailedWith(db, error, QStringLiteral("sp_GetHash"), failure);
    if (found)
        p[2].value = Text(hash);
    p[1].value = found ? 0 : -2;
    return true;
}

// A call's run identifier, or a null value when it gives none (empty): the
// result of such a call is stored whatever is on record, as before run
// identifiers existed.
QVariant RunId(const QVariant& value)
{
    const QString text = Text(value);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool StoreTestResults(CConnection& db, QList<CDbParameter>& p, CDbError& error)
{
    const QString mac = Text(p[3].value);
    const QString mac2 = Text(p[4].value);
    const QString asn = Text(p[5].value);
    const QString sn = Text(p[6].value);
    QVariantList values = {mac, mac2, asn, sn};
    bool allChecksPassed = true;
    for (int i = 7; i <= 14; ++i) {
        values.append(p[i].value.toInt());
        if (i >= 11 && p[i].value.toInt() != 1)
            allChecksPassed = false;
    }
    const QVariant runId = RunId(p[15].value);
    values.append(runId);

    QString hash = QStringLiteral("");
    const auto work = [&](CSqlError& failure) {
        // The same run stored already (its first call's answer was lost):
        // nothing is written, and the answer is the first one's, the hash
        // of the envelope that call stored.
        QString hashAsn = asn;
        bool stored = false;
        if (!runId.isNull()) {
            QVariant storedAsn;
            if (!Single(db, "SELECT asn FROM test_result WHERE run_id = ?", {runId}, storedAsn, stored, failure))
                return false;
            if (stored)
                hashAsn = Text(storedAsn);
        }
        if (!stored
            && !Exec(db,
                     QByteArray("INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
                                " mac1_ok, mac2_ok, sn_ok, asn_ok, run_id) VALUES (")
                         + kNow + ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     values, failure))
            return false;
        // A new envelope means a new root password: until the phone reports
        // it set, it is not. The history notes it as the servers do.
        if (!stored && allChecksPassed) {
            QVariant ignored;
            bool newEnvelope = false;
            if (!Single(db, "SELECT 1 FROM phone WHERE mac = ? AND asn <> ? COLLATE NOCASE", {mac, asn}, ignored,
                        newEnvelope, failure))
                return false;
            if (newEnvelope
                && (!Exec(db,
                          QByteArray("INSERT INTO password_history (mac, is_set, set_at) VALUES (?, 0, ") + kNow + ")",
                          {mac}, failure)
                    || !Exec(db, QByteArray("UPDATE password_status SET is_set = 0, set_at = ") + kNow + " WHERE mac = ?",
                             {mac}, failure)))
                return false;
        }
        // Only labels that all matched may say who the phone is.
        if (!stored && allChecksPassed
            && !Exec(db,
                     QByteArray("INSERT INTO phone (mac, mac2, asn, sn, updated_at) VALUES (?, ?, ?, ?, ") + kNow
                         + ") ON CONFLICT (mac) DO UPDATE SET mac2 = excluded.mac2,"
                           " asn = excluded.asn, sn = excluded.sn, updated_at = excluded.updated_at",
                     {mac, mac2, asn, sn}, failure))
            return false;
        QVariant value;
        bool found = false;
        if (!Single(db, "SELECT pwd_hash FROM envelope WHERE asn = ?", {hashAsn}, value, found, failure))
            return false;
        if (found)
            hash = Text(value);
        return true;
    };
    CSqlError failure;
    if (InTransaction(db, work, failure)) {
        p[2].value = hash;
        p[1].value = 0;
        return true;
    }
    // A file that cannot take the record fails the call with its cause: a
    // full disk, a read-only file or a lock is for someone to see to, which
    // a refusal (-1, "Could not insert phone record") would not tell.
    return FailedWith(db, error, QStringLiteral("sp_StoreTestResults"), failure);
}

bool SetPasswordStatus(CConnection& db, QList<CDbParameter>& p, CDbError& error)
{
    const QVariant runId = RunId(p[4].value);
    const QVariantList values = {Text(p[2].value), p[3].value.toInt(), runId};
    const auto work = [&](CSqlError& failure) {
        // The phone's report of this run recorded already (a report sent
        // again after a lost answer): nothing changes, its time neither.
        if (!runId.isNull()) {
            QVariant value;
            bool recorded = false;
            if (!Single(db, "SELECT 1 FROM password_history WHERE run_id = ?", {runId}, value, recorded, failure))
                return false;
            if (recorded)
                return true;
        }
        // Kept for phones not on record too: the report is not lost.
        return Exec(db,
                    QByteArray("INSERT INTO password_history (mac, is_set, set_at, run_id) VALUES (?, ?, ") + kNow
                        + ", ?)",
                    values, failure)
            && Exec(db,
                    QByteArray("INSERT INTO password_status (mac, is_set, set_at, run_id)"
                               " SELECT mac, is_set, set_at, run_id FROM password_history WHERE id = last_insert_rowid()"
                               " ON CONFLICT (mac) DO UPDATE SET is_set = excluded.is_set, set_at = excluded.set_at,"
                               " run_id = excluded.run_id"),
                    {}, failure);
    };
    CSqlError failure;
    if (!InTransaction(db, work, failure))
        return FailedWith(db, error, QStringLiteral("sp_SetPasswordStatus"), failure);
    p[1].value = 0;
    return true;
}

struct CShape {
    Direction direction;
    Type type;
};

struct CProcedure {
    QString name;
    QList<CShape> own; // after "@RETURN_VALUE" and "@nError"
    bool (*run)(CConnection&, QList<CDbParameter>&, CDbError&);
    bool onlyReads = false;
};

const QList<CProcedure>& Procedures()
{
    constexpr CShape kTextIn{CDbParameter::Input, CDbParameter::VarWChar};
    constexpr CShape kTextOut{CDbParameter::Output, CDbParameter::VarWChar};
    constexpr CShape kIntIn{CDbParameter::Input, CDbParameter::Integer};
    static const QList<CProcedure> procedures = {
        {QStringLiteral("sp_GetPhoneInfo"), {kTextOut, kTextOut, kTextOut, kTextIn}, GetPhoneInfo, true},
        {QStringLiteral("sp_GetHash"), {kTextOut, kTextIn}, GetHash, true},
        {QStringLiteral("sp_StoreTestResults"),
         {kTextOut, kTextIn, kTextIn, kTextIn, kTextIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn,
          kIntIn, kTextIn},
         StoreTestResults},
        {QStringLiteral("sp_SetPasswordStatus"), {kTextIn, kIntIn, kTextIn}, SetPasswordStatus},
    };
    return procedures;
}

QString ShapeText(const CShape& shape)
{
    const QString type = shape.type == CDbParameter::Integer ? QStringLiteral("integer") : QStringLiteral("text");
    switch (shape.direction) {
    case CDbParameter::Input:
        return QStringLiteral("an input ") + type;
    case CDbParameter::Output:
        return QStringLiteral("an output ") + type;
    case CDbParameter::ReturnValue:
        break;
    }
    return QStringLiteral("the return value");
}

// The list the procedure declares, by position, as a server would insist.
bool CheckCall(const CProcedure& procedure, const QList<CDbParameter>& p, CDbError& error)
{
    QList<CShape> shape = {{CDbParameter::ReturnValue, CDbParameter::Integer},
                           {CDbParameter::Output, CDbParameter::Integer}};
    shape += procedure.own;
    if (p.size() != shape.size())
        return Fail(error, QStringLiteral("%1 takes %2 parameters, not %3.")
                               .arg(procedure.name)
                               .arg(shape.size())
                               .arg(p.size()));
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const auto which = [&] { return QStringLiteral("Parameter %1 (%2) of %3").arg(i).arg(p[i].name, procedure.name); };
        if (p[i].direction != shape[i].direction || p[i].type != shape[i].type)
            return Fail(error, QStringLiteral("%1 must be %2.").arg(which(), ShapeText(shape[i])));
        bool number = false;
        if (shape[i].direction == CDbParameter::Input && shape[i].type == CDbParameter::Integer) {
            p[i].value.toInt(&number);
            if (!number)
                return Fail(error, QStringLiteral("%1 is not a number.").arg(which()));
        }
    }
    return true;
}

} // namespace

struct CSqliteBackend::CRunning {
    std::mutex mutex;
    sqlite3* db = nullptr; // while the procedure runs
    bool cancelled = false;
};

CSqliteBackend::CSqliteBackend(const QString& path)
    : m_strPath(path)
    , m_pRunning(std::make_shared<CRunning>())
{
}

void CSqliteBackend::Cancel()
{
    const std::lock_guard lock(m_pRunning->mutex);
    m_pRunning->cancelled = true;
    if (m_pRunning->db)
        sqlite3_interrupt(m_pRunning->db);
}

QString CSqliteBackend::NoDatabase(const QString& path)
{
    return QStringLiteral("There is no station database at %1 (morvane-db create makes one).")
        .arg(QDir::toNativeSeparators(path));
}

bool CSqliteBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    const CProcedure* found = nullptr;
    for (const CProcedure& candidate : Procedures()) {
        if (candidate.name == procedure)
            found = &candidate;
    }
    if (!found)
        return Fail(error, QStringLiteral("no procedure named ") + procedure);
    if (!CheckCall(*found, parameters, error))
        return false;

    // Every output gets a value of its type, whatever the procedure finds.
    for (CDbParameter& parameter : parameters) {
        if (parameter.direction == CDbParameter::Input)
            continue;
        if (parameter.type == CDbParameter::Integer)
            parameter.value = 0;
        else
            parameter.value = QStringLiteral("");
    }
    // The station never makes a database: a missing file is an error to see,
    // not an empty database that knows no envelope.
    return WithDatabase(
        m_strPath, m_nBusyTimeoutMs, Open::MustExist, error,
        [&](CConnection& db) {
            {
                const std::lock_guard lock(m_pRunning->mutex);
                if (m_pRunning->cancelled)
                    return Fail(error, QStringLiteral("The call was given up before it ran."));
                m_pRunning->db = db.Handle();
            }
            const bool ran = found->run(db, parameters, error);
            const std::lock_guard lock(m_pRunning->mutex);
            m_pRunning->db = nullptr;
            return ran;
        },
        nullptr,
        found->onlyReads ? Work::Reads : Work::Writes);
}

bool CSqliteBackend::CreateIfMissing(bool& created, CDbError& error)
{
    created = false;
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::CreateMissing, error,
                        [](CConnection&) { return true; }, &created);
}

QString CSqliteBackend::CheckEnvelope(const QString& asn, const QString& hash)
{
    const auto checkText = [](const QString& what, const QString& text, int size) -> QString {
        if (text.isEmpty())
            return QStringLiteral("The %1 is empty.").arg(what);
        if (text.size() > size)
            return QStringLiteral("The %1 is longer than %2 characters.").arg(what).arg(size);
        if (text.trimmed() != text)
            return QStringLiteral("The %1 has blanks at its start or end.").arg(what);
        for (const QChar c : text) {
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("The %1 holds a control character.").arg(what);
        }
        return {};
    };
    const QString asnProblem = checkText(QStringLiteral("envelope number"), asn, kAsnSize);
    if (!asnProblem.isEmpty())
        return asnProblem;
    const QString hashProblem = checkText(QStringLiteral("hash"), hash, kHashSize);
    if (!hashProblem.isEmpty())
        return hashProblem;
    // The phone receives the hash in a Latin-1 frame.
    for (const QChar c : hash) {
        if (c.unicode() > 0xFF)
            return QStringLiteral("The hash holds a character the phone cannot receive (U+%1).")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
    }
    return {};
}

bool CSqliteBackend::ImportEnvelopes(const QList<CEnvelope>& envelopes, bool replace, CImportResult& result,
                                     CDbError& error, bool dryRun)
{
    result = {};
    QSet<QString> seen;
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const QString problem = CheckEnvelope(envelopes[i].asn, envelopes[i].hash);
        if (!problem.isEmpty())
            return Fail(error, QStringLiteral("Envelope %1: %2").arg(i + 1).arg(problem));
        // Envelope numbers ignore case: "a1" is "A1" given again.
        const QString folded = envelopes[i].asn.toLower();
        if (seen.contains(folded))
            return Fail(error, QStringLiteral("Envelope %1 is given twice.").arg(envelopes[i].asn));
        seen.insert(folded);
    }

    const auto work = [&](CConnection& db) {
        const auto store = [&](CSqlError& failure) {
            const auto find = [&](const CEnvelope& envelope, bool& exists) {
                QVariant value;
                return Single(db, "SELECT 1 FROM envelope WHERE asn = ?", {envelope.asn}, value, exists, failure);
            };
            const auto write = [&](const CEnvelope& envelope, bool) {
                return Exec(db,
                            "INSERT INTO envelope (asn, pwd_hash) VALUES (?, ?)"
                            " ON CONFLICT (asn) DO UPDATE SET pwd_hash = excluded.pwd_hash",
                            {envelope.asn, envelope.hash}, failure);
            };
            if (!CEnvelopeImport::Walk(envelopes, replace, result, find, write))
                return false;
            // A dry run stops here, its counts kept, its writes undone.
            return result.conflicts.isEmpty() && !dryRun;
        };
        CSqlError failure;
        if (InTransaction(db, store, failure))
            return true;
        if (dryRun && result.conflicts.isEmpty() && !failure.IsValid())
            return true;
        result.added = result.replaced = 0;
        if (result.conflict >= 0)
            return Fail(error, QStringLiteral("Envelope %1 is already on record.").arg(envelopes[result.conflict].asn));
        return Fail(error, QStringLiteral("Cannot store the envelopes: ") + Describe(failure));
    };
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::CreateMissing, error, work);
}

bool CSqliteBackend::AddEnvelope(const QString& asn, const QString& hash, bool replace, CImportResult& result,
                                 CDbError& error)
{
    return ImportEnvelopes({{asn, hash}}, replace, result, error);
}

QStringList CSqliteBackend::ResultColumns()
{
    return {QStringLiteral("id"),      QStringLiteral("tested_at"), QStringLiteral("mac"),
            QStringLiteral("mac2"),    QStringLiteral("asn"),       QStringLiteral("sn"),
            QStringLiteral("keys"),    QStringLiteral("leds"),      QStringLiteral("audio"),
            QStringLiteral("display"), QStringLiteral("mac1_ok"),   QStringLiteral("mac2_ok"),
            QStringLiteral("sn_ok"),   QStringLiteral("asn_ok"),    QStringLiteral("run_id")};
}

bool CSqliteBackend::ListResults(const std::function<void(const QStringList&)>& row, CDbError& error)
{
    return ListStored({}, [&](const QVariantList& values) {
        QStringList fields;
        for (qsizetype i = 0; i + 1 < values.size(); ++i)
            fields.append(Text(values.at(i)));
        row(fields);
    }, error);
}

bool CSqliteBackend::ListStored(const CResultFilter& filter, const std::function<void(const QVariantList&)>& row,
                                CDbError& error)
{
    QVariantList fields;
    return ListStoredResults(filter, [&](const CStoredResult& r) {
        const auto text = [](QByteArrayView utf8) { return QString::fromUtf8(utf8); };
        fields = {r.id,      text(r.testedAt), text(r.mac), text(r.mac2), text(r.asn), text(r.sn), r.keys,
                  r.leds,    r.audio,          r.display,   r.mac1Ok,     r.mac2Ok,    r.snOk,     r.asnOk,
                  text(r.runId)};
        fields.append(r.passwordSet < 0 ? QVariant() : QVariant(qint64(r.passwordSet)));
        row(fields);
    }, error);
}

namespace {

// The text as the NOCASE collation compares it: ASCII A-Z folded to a-z,
// every other byte as it is. Into one buffer, kept for the next text.
void FoldNoCase(QByteArrayView text, QByteArray& folded)
{
    folded.resize(text.size());
    char* out = folded.data();
    for (const char c : text)
        *out++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool CSqliteBackend::ListStoredResults(const CResultFilter& filter, const std::function<void(const CStoredResult&)>& row,
                                       CDbError& error)
{
    const auto work = [&](CConnection& db) {
        // In one read transaction: the results and the password states of one moment.
        // A file of a schema before run identifiers is read as it is, without them.
        const bool runIds = CStatement(db, "SELECT run_id FROM test_result WHERE 0").Ok();
        QStringList columns;
        for (const QString& column : ResultColumns())
            columns.append(column == u"run_id" && !runIds ? QStringLiteral("NULL") : QStringLiteral("r.") + column);
        QStringList conditions;
        QVariantList values;
        // Times are stored as ISO 8601 UTC text of one length, so text order is time order.
        if (!filter.since.isEmpty()) {
            conditions.append(QStringLiteral("r.tested_at >= ?"));
            values.append(filter.since);
        }
        if (!filter.until.isEmpty()) {
            conditions.append(QStringLiteral("r.tested_at < ?"));
            values.append(filter.until);
        }
        if (!filter.mac.isEmpty()) {
            conditions.append(QStringLiteral("r.mac = ? COLLATE NOCASE"));
            values.append(filter.mac);
        }
        if (!filter.sn.isEmpty()) {
            conditions.append(QStringLiteral("r.sn = ? COLLATE NOCASE"));
            values.append(filter.sn);
        }
        if (!filter.phone.isEmpty()) {
            conditions.append(QStringLiteral("(r.mac = ? COLLATE NOCASE OR r.sn = ? COLLATE NOCASE)"));
            values += {filter.phone, filter.phone};
        }
        // The phone's password status as last recorded; none when never. For
        // a few phones each is looked up; for all of them the table is read
        // once, which costs less than a look-up per stored result.
        const bool fewPhones = !filter.mac.isEmpty() || !filter.sn.isEmpty() || !filter.phone.isEmpty();
        // Keyed on the MAC as NOCASE folds it, as the table's own key is compared.
        QHash<QByteArray, bool> passwords;
        QByteArray key;
        if (fewPhones) {
            columns.append(QStringLiteral("(SELECT s.is_set FROM password_status AS s WHERE s.mac = r.mac)"));
        } else {
            CStatement states(db, "SELECT mac, is_set FROM password_status");
            while (states.Next()) {
                FoldNoCase(states.Utf8(0), key);
                passwords.insert(key, states.Number(1) != 0);
            }
            if (!states.Ok())
                return Fail(error, QStringLiteral("Cannot read the test results: ") + Describe(states.Error()));
        }
        // Found through the index on the MAC: a phone has few tests.
        if (filter.nextTests)
            columns.append(QStringLiteral("(SELECT min(n.tested_at) FROM test_result AS n WHERE r.mac <> ''"
                                          " AND n.mac = r.mac COLLATE NOCASE AND (n.tested_at > r.tested_at"
                                          " OR (n.tested_at = r.tested_at AND n.id > r.id)))"));
        const int nextColumn = fewPhones ? 16 : 15;
        QString sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
            + QStringLiteral(" FROM test_result AS r");
        if (!conditions.isEmpty())
            sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        sql += QStringLiteral(" ORDER BY r.id");
        CStatement query(db, sql.toUtf8());
        if (!query.Bind(values))
            return Fail(error, QStringLiteral("Cannot read the test results: ") + Describe(query.Error()));
        // One record for all rows: listings run to millions of rows.
        CStoredResult r;
        while (query.Next()) {
            r.id = query.Number(0);
            r.testedAt = query.Utf8(1);
            r.mac = query.Utf8(2);
            r.mac2 = query.Utf8(3);
            r.asn = query.Utf8(4);
            r.sn = query.Utf8(5);
            r.keys = query.Number(6);
            r.leds = query.Number(7);
            r.audio = query.Number(8);
            r.display = query.Number(9);
            r.mac1Ok = query.Number(10);
            r.mac2Ok = query.Number(11);
            r.snOk = query.Number(12);
            r.asnOk = query.Number(13);
            r.runId = query.Utf8(14);
            if (fewPhones) {
                r.passwordSet = query.IsNull(15) ? -1 : query.Number(15) != 0 ? 1 : 0;
            } else {
                FoldNoCase(r.mac, key);
                const auto found = passwords.constFind(key);
                r.passwordSet = found == passwords.cend() ? -1 : *found ? 1 : 0;
            }
            if (filter.nextTests)
                r.nextTestedAt = query.Utf8(nextColumn);
            row(r);
        }
        if (!query.Ok())
            return Fail(error, QStringLiteral("Cannot read the test results: ") + Describe(query.Error()));
        return true;
    };
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::ReadOnly, error, work, nullptr, Work::Reads);
}

bool CSqliteBackend::ListPasswordSets(const CResultFilter& filter,
                                      const std::function<void(QByteArrayView mac, QByteArrayView at)>& row,
                                      CDbError& error)
{
    const auto work = [&](CConnection& db) {
        // Every confirmation is kept in password_history; a file from before
        // it has the last status of each phone only.
        QVariant value;
        bool history = false;
        CSqlError failure;
        if (!Single(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'password_history'", {}, value,
                    history, failure))
            return Fail(error, QStringLiteral("Cannot read the password confirmations: ") + Describe(failure));
        QStringList conditions;
        QVariantList values;
        if (!filter.mac.isEmpty()) {
            conditions.append(QStringLiteral("r.mac = ? COLLATE NOCASE"));
            values.append(filter.mac);
        }
        if (!filter.sn.isEmpty()) {
            conditions.append(QStringLiteral("r.sn = ? COLLATE NOCASE"));
            values.append(filter.sn);
        }
        if (!filter.phone.isEmpty()) {
            conditions.append(QStringLiteral("(r.mac = ? COLLATE NOCASE OR r.sn = ? COLLATE NOCASE)"));
            values += {filter.phone, filter.phone};
        }
        QString sql = QStringLiteral("SELECT h.mac, h.set_at FROM %1 AS h WHERE h.is_set = 1")
                          .arg(history ? QStringLiteral("password_history") : QStringLiteral("password_status"));
        if (!conditions.isEmpty())
            sql += QStringLiteral(" AND h.mac COLLATE NOCASE IN (SELECT r.mac FROM test_result AS r WHERE ")
                + conditions.join(QStringLiteral(" AND ")) + u')';
        CStatement query(db, sql.toUtf8());
        if (!query.Bind(values))
            return Fail(error, QStringLiteral("Cannot read the password confirmations: ") + Describe(query.Error()));
        while (query.Next())
            row(query.Utf8(0), query.Utf8(1));
        if (!query.Ok())
            return Fail(error, QStringLiteral("Cannot read the password confirmations: ") + Describe(query.Error()));
        return true;
    };
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::ReadOnly, error, work, nullptr, Work::Reads);
}

bool CSqliteBackend::ReadQuery(const QString& sql, const QVariantList& values,
                               const std::function<void(const QVariantList&)>& row, CDbError& error)
{
    const auto work = [&](CConnection& db) {
        CStatement query(db, sql.toUtf8());
        if (!query.Bind(values))
            return Fail(error, Describe(query.Error()));
        const int columns = query.Columns();
        QVariantList fields(columns);
        while (query.Next()) {
            for (int i = 0; i < columns; ++i)
                fields[i] = query.Value(i);
            row(fields);
        }
        if (!query.Ok())
            return Fail(error, Describe(query.Error()));
        return true;
    };
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::ReadOnly, error, work, nullptr, Work::Reads);
}
