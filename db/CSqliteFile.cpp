#include "CSqliteFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace {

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

int ResultCode(const CSqliteFile::CError& e)
{
    return e.code & 0xFF;
}

bool Writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// The envelope numbers that stand for one number once case is ignored, as
// "A1 and a1; B2 and b2"; empty when there are none.
bool EnvelopesDifferingInCase(CSqliteFile& db, QString& twins, CSqliteFile::CError& failure)
{
    CSqliteFile::CStatement statement(db, "SELECT group_concat(asn, ' and ') FROM"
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

} // namespace

CSqliteFile::CStatement::CStatement(CSqliteFile& db, const QByteArray& sql)
    : m_db(db)
{
    m_rc = sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &m_stmt, nullptr);
}

bool CSqliteFile::CStatement::Bind(const QVariantList& values)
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

bool CSqliteFile::CStatement::Run()
{
    while (Next()) {
    }
    return Ok();
}

QString CSqliteFile::CStatement::String(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column)) : QString();
}

QVariant CSqliteFile::CStatement::Value(int column) const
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

CSqliteFile::CSqliteFile(const QString& path)
    : m_strPath(path)
{
}

CSqliteFile::~CSqliteFile()
{
    sqlite3_close_v2(m_db);
}

bool CSqliteFile::PathSet(const QString& path, CDbError& error)
{
    return !path.isEmpty() || Fail(error, QStringLiteral("No database file is set."));
}

bool CSqliteFile::Open(int flags, int busyTimeoutMs, CDbError& error)
{
    if (!PathSet(m_strPath, error))
        return false;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_strPath).constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString shown = QDir::toNativeSeparators(m_strPath);
        const QFileInfo file(m_strPath);
        if (file.exists() && !file.isFile())
            return Fail(error, QStringLiteral("%1 is not a file.").arg(shown));
        if (!(flags & SQLITE_OPEN_CREATE) && !file.exists())
            return Fail(error, NoDatabase(m_strPath));
        return Fail(error, QStringLiteral("Cannot open %1: %2").arg(shown, LastError().text));
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A file another program holds is waited for up to this long in all,
    // for the whole of the connection's use. SQLite's own timeout starts
    // again at every statement that meets the lock, and a call meets it in
    // more than one (a pragma that needs the schema, then the first read):
    // each of them would wait the whole time.
    m_nWaitMs = std::max(busyTimeoutMs, 0);
    m_nWaitLeftMs = m_nWaitMs;
    sqlite3_busy_handler(m_db, &CSqliteFile::WaitRound, this);
    // A result the operator is told is stored must survive a power cut.
    // FULL syncs the journal, then the file, and (with the journal kept,
    // see KeepJournal) the journal's zeroed header before COMMIT returns:
    // a cut at any point either rolls back a commit not yet reported or
    // finds a dead journal. Per connection, so set on each.
    sqlite3_exec(m_db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return true;
}

// One round of waiting for a lock: SQLite asks again after each, with
// round counting up from 0 for each lock it meets. Sleeps as SQLite's
// own timeout does, short at first, out of what is left of the
// connection's wait; 0 (give up) once none is left.
int CSqliteFile::WaitRound(void* self, int round)
{
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto* connection = static_cast<CSqliteFile*>(self);
    if (connection->m_nWaitLeftMs <= 0)
        return 0;
    const int delay = kDelaysMs[std::min<size_t>(size_t(std::max(round, 0)), std::size(kDelaysMs) - 1)];
    const int sleep = std::min(delay, connection->m_nWaitLeftMs);
    sqlite3_sleep(sleep);
    connection->m_nWaitLeftMs -= sleep;
    return 1;
}

CSqliteFile::CError CSqliteFile::LastError() const
{
    return {m_db ? sqlite3_extended_errcode(m_db) : SQLITE_NOMEM,
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory")};
}

bool CSqliteFile::Exec(const QByteArray& sql, const QVariantList& values, CError& failure)
{
    CStatement statement(*this, sql);
    if (statement.Bind(values) && statement.Run())
        return true;
    failure = statement.Error();
    return false;
}

bool CSqliteFile::Exec(const QByteArray& sql, CError& failure)
{
    return Exec(sql, {}, failure);
}

bool CSqliteFile::Single(const QByteArray& sql, const QVariantList& values, QVariant& value, bool& found,
                         CError& failure)
{
    CStatement statement(*this, sql);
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

void CSqliteFile::Rollback()
{
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool CSqliteFile::InTransaction(const std::function<bool(CError&)>& work, CError& failure)
{
    failure = CError();
    if (!Exec("BEGIN IMMEDIATE", failure))
        return false;
    if (!work(failure)) {
        Rollback();
        return false;
    }
    if (!Exec("COMMIT", failure)) {
        Rollback();
        return false;
    }
    return true;
}

bool CSqliteFile::BeginRead(CDbError& error)
{
    CError failure;
    return Exec("BEGIN", failure) || ReadFailed(failure, error);
}

// Plain pragmas: their table-valued forms cost a compilation of their own each time.
bool CSqliteFile::ReadState(CState& state, CError& failure)
{
    const auto number = [&](const char* sql, int& value) {
        CStatement statement(*this, sql);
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
        && (state.applicationId == kApplicationId || number("SELECT count(*) FROM sqlite_master", state.objects));
}

bool CSqliteFile::CheckState(CState& state, CDbError& error)
{
    CError failure;
    if (!ReadState(state, failure))
        return ReadFailed(failure, error);
    const QString refusal = Refusal(state, m_strPath);
    return refusal.isEmpty() || Fail(error, refusal);
}

QString CSqliteFile::Refusal(const CState& state, const QString& path)
{
    if (state.applicationId == kApplicationId) {
        if (state.version > kSchemaVersion)
            return QStringLiteral("%1 holds a station database of a later version (schema %2; this program knows "
                                  "schema %3 at most).")
                .arg(QDir::toNativeSeparators(path))
                .arg(state.version)
                .arg(kSchemaVersion);
        return {};
    }
    if (state.applicationId == 0 && state.version == 0 && state.objects == 0)
        return {};
    return QStringLiteral("%1 is not a Morvane station database.").arg(QDir::toNativeSeparators(path));
}

QString CSqliteFile::NoDatabase(const QString& path)
{
    return QStringLiteral("There is no station database at %1 (morvane-db create makes one).")
        .arg(QDir::toNativeSeparators(path));
}

bool CSqliteFile::ReadFailed(const CError& failure, CDbError& error) const
{
    const QString shown = QDir::toNativeSeparators(m_strPath);
    if (ResultCode(failure) == SQLITE_NOTADB)
        return Fail(error, QStringLiteral("%1 is not a Morvane station database (%2).").arg(shown, failure.text));
    const QString cause = FileCause(failure);
    if (!cause.isEmpty())
        return Fail(error, cause);
    return Fail(error, QStringLiteral("Cannot read %1: %2").arg(shown, failure.text));
}

// The rollback journal, kept between commits with its header zeroed instead
// of deleted: deleting it needs a sync of the folder for the commit to
// survive a power cut, which costs more than the header's sync. Stated on
// every call, also because a file once switched to WAL would stay so, and
// WAL does not work on a network share. (Inside a read transaction a WAL
// file stays so until the next call that writes.)
void CSqliteFile::KeepJournal()
{
    sqlite3_exec(m_db, "PRAGMA journal_mode = PERSIST", nullptr, nullptr, nullptr);
}

bool CSqliteFile::Migrate(bool mayCreate, bool& created, CDbError& error)
{
    QString refusal;
    const auto work = [&](CError& failure) {
        CState state;
        if (!ReadState(state, failure))
            return false;
        refusal = Refusal(state, m_strPath);
        if (!refusal.isEmpty())
            return false;
        const int from = state.applicationId == kApplicationId ? state.version : 0;
        if (!mayCreate && from == 0) {
            refusal = NoDatabase(m_strPath);
            return false;
        }
        for (int version = from; version < kSchemaVersion; ++version) {
            if (version == 1) {
                QString twins;
                if (!EnvelopesDifferingInCase(*this, twins, failure))
                    return false;
                if (!twins.isEmpty()) {
                    refusal = QStringLiteral("%1 cannot be brought to schema %2, in which envelope numbers ignore "
                                             "case: %3 differ only in case. Keep one of each and try again; nothing "
                                             "was changed.")
                                  .arg(QDir::toNativeSeparators(m_strPath))
                                  .arg(kSchemaVersion)
                                  .arg(twins);
                    return false;
                }
            }
            for (const QString& sql : SchemaSteps().at(version)) {
                if (!Exec(sql.toUtf8(), failure))
                    return false;
            }
        }
        // Pragmas take no bound values; these are the program's own numbers.
        if (!Exec("PRAGMA application_id = " + QByteArray::number(kApplicationId), failure)
            || !Exec("PRAGMA user_version = " + QByteArray::number(kSchemaVersion), failure))
            return false;
        created = from == 0;
        return true;
    };
    CError failure;
    if (InTransaction(work, failure))
        return true;
    created = false;
    if (!refusal.isEmpty())
        return Fail(error, refusal);
    const QString cause = FileCause(failure);
    if (!cause.isEmpty())
        return Fail(error, cause);
    return Fail(error,
                QStringLiteral("Cannot set up %1: %2").arg(QDir::toNativeSeparators(m_strPath), failure.text));
}

QString CSqliteFile::FileCause(const CError& e) const
{
    const QString shown = QDir::toNativeSeparators(m_strPath);
    switch (ResultCode(e)) {
    case SQLITE_FULL:
        return QStringLiteral("The disk holding %1 is full.").arg(shown);
    case SQLITE_BUSY:
        return QStringLiteral("%1 is locked by another program; waited %2 s.")
            .arg(shown, QString::number(WaitedMs() / 1000.0));
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: {
        // SQLite opens a file it may not write for reading only, and then
        // refuses the first write; a journal it may not create beside the
        // file it cannot open.
        if (!Writable(m_strPath))
            return QStringLiteral("%1 cannot be written: the file is read-only.").arg(shown);
        const QString folder = QFileInfo(m_strPath).absolutePath();
        if (!Writable(folder))
            return QStringLiteral("%1 cannot be written: its folder %2 is read-only.")
                .arg(shown, QDir::toNativeSeparators(folder));
        return {};
    }
    default:
        return {};
    }
}

bool CSqliteFile::Fail(CDbError& error, const QString& description)
{
    error = {kSource, description};
    return false;
}

QString CSqliteFile::Text(const QVariant& value)
{
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}
