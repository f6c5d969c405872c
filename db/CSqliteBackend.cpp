#include "CSqliteBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

using Direction = CDbParameter::Direction;
using Type = CDbParameter::Type;

const QString kSource = QStringLiteral("SQLite");
const QString kDriver = QStringLiteral("QSQLITE");

// SQLite's primary result codes that the driver reports as native error codes.
enum : int {
    kSqliteBusy = 5,
    kSqliteLocked = 6,
    kSqliteNoMem = 7,
    kSqliteReadOnly = 8,
    kSqliteIoErr = 10,
    kSqliteFull = 13,
    kSqliteNotADb = 26,
};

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
    };
    return steps;
}

const QString kNow = QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");

bool Fail(CDbError& error, const QString& description)
{
    error = {kSource, description};
    return false;
}

QString Describe(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

int ResultCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xFF) : -1;
}

// Failures that mean "not now" (another station holds the file past the
// timeout, the disk is full or unwritable) rather than a broken file.
bool CannotWriteNow(const QSqlError& e)
{
    switch (ResultCode(e)) {
    case kSqliteBusy:
    case kSqliteLocked:
    case kSqliteNoMem:
    case kSqliteReadOnly:
    case kSqliteIoErr:
    case kSqliteFull:
        return true;
    default:
        return false;
    }
}

// Never null: the driver binds a null text as SQL NULL.
QString Text(const QVariant& value)
{
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

// One statement, its values bound by position.
bool Exec(QSqlQuery& query, const QString& sql, const QVariantList& values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

// The first column of the statement's first row; found tells whether there was one.
bool Single(QSqlDatabase& db, const QString& sql, const QVariantList& values, QVariant& value, bool& found,
            QSqlError& failure)
{
    QSqlQuery query(db);
    if (!Exec(query, sql, values)) {
        failure = query.lastError();
        return false;
    }
    found = query.next();
    if (!found && query.lastError().isValid()) {
        failure = query.lastError();
        return false;
    }
    if (found)
        value = query.value(0);
    query.finish();
    return true;
}

void Rollback(QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("ROLLBACK"));
}

// The write lock is taken first (BEGIN IMMEDIATE), so that two stations never
// both read and then both wait to write: one waits up to the busy timeout for
// the other. Commits when work returns true; otherwise rolls back, failure
// holding the statement's error (none when work chose to stop).
bool InTransaction(QSqlDatabase& db, const std::function<bool(QSqlError&)>& work, QSqlError& failure)
{
    failure = QSqlError();
    {
        QSqlQuery begin(db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            failure = begin.lastError();
            return false;
        }
    }
    if (!work(failure)) {
        Rollback(db);
        return false;
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        failure = commit.lastError();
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
bool ReadState(QSqlDatabase& db, CFileState& state, QSqlError& failure)
{
    QSqlQuery query(db);
    const auto number = [&](const QString& sql, int& value) {
        if (!Exec(query, sql) || !query.next()) {
            failure = query.lastError();
            return false;
        }
        value = query.value(0).toInt();
        query.finish();
        return true;
    };
    state.objects = 0;
    return number(QStringLiteral("PRAGMA application_id"), state.applicationId)
        && number(QStringLiteral("PRAGMA user_version"), state.version)
        && (state.applicationId == CSqliteBackend::kApplicationId
            || number(QStringLiteral("SELECT count(*) FROM sqlite_master"), state.objects));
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

bool ReadFailed(const QSqlError& failure, const QString& path, CDbError& error)
{
    if (ResultCode(failure) == kSqliteNotADb)
        return Fail(error, QStringLiteral("%1 is not a Morvane station database (%2).")
                               .arg(QDir::toNativeSeparators(path), Describe(failure)));
    return Fail(error, QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), Describe(failure)));
}

enum class Open { CreateMissing, MustExist };

QString NoDatabase(const QString& path)
{
    return CSqliteBackend::NoDatabase(path);
}

// The envelope numbers that stand for one number once case is ignored, as
// "A1 and a1; B2 and b2"; empty when there are none.
bool EnvelopesDifferingInCase(QSqlDatabase& db, QString& twins, QSqlError& failure)
{
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT group_concat(asn, ' and ') FROM"
                                    " (SELECT asn, lower(asn) AS folded FROM envelope ORDER BY asn)"
                                    " GROUP BY folded HAVING count(*) > 1 ORDER BY folded"))) {
        failure = query.lastError();
        return false;
    }
    QStringList groups;
    while (query.next())
        groups.append(query.value(0).toString());
    if (query.lastError().isValid()) {
        failure = query.lastError();
        return false;
    }
    twins = groups.join(QStringLiteral("; "));
    return true;
}

// Brings an empty or older file to the current schema, in one transaction; the
// state is read again under the write lock, as another station may have done
// it meanwhile. An empty file is given the schema only when it may be created.
bool Migrate(QSqlDatabase& db, const QString& path, Open mode, bool& created, CDbError& error)
{
    QString refusal;
    const auto work = [&](QSqlError& failure) {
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
        QSqlQuery query(db);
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
                if (!Exec(query, sql)) {
                    failure = query.lastError();
                    return false;
                }
            }
        }
        // Pragmas take no bound values; these are the program's own numbers.
        if (!Exec(query, QStringLiteral("PRAGMA application_id = %1").arg(CSqliteBackend::kApplicationId))
            || !Exec(query, QStringLiteral("PRAGMA user_version = %1").arg(CSqliteBackend::kSchemaVersion))) {
            failure = query.lastError();
            return false;
        }
        created = from == 0;
        return true;
    };
    QSqlError failure;
    if (InTransaction(db, work, failure))
        return true;
    created = false;
    if (!refusal.isEmpty())
        return Fail(error, refusal);
    return Fail(error,
                QStringLiteral("Cannot set up %1: %2").arg(QDir::toNativeSeparators(path), Describe(failure)));
}

bool PrepareSchema(QSqlDatabase& db, const QString& path, Open mode, bool& created, CDbError& error)
{
    created = false;
    CFileState state;
    QSqlError failure;
    if (!ReadState(db, state, failure))
        return ReadFailed(failure, path, error);
    const QString refusal = Refusal(state, path);
    if (!refusal.isEmpty())
        return Fail(error, refusal);
    // The default, and stated all the same: a file once switched to WAL would
    // stay so, and WAL does not work on a network share.
    {
        QSqlQuery journal(db);
        journal.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    if (state.applicationId == CSqliteBackend::kApplicationId && state.version == CSqliteBackend::kSchemaVersion)
        return true;
    if (mode == Open::MustExist && state.applicationId != CSqliteBackend::kApplicationId)
        return Fail(error, NoDatabase(path));
    return Migrate(db, path, mode, created, error);
}

QString UniqueConnectionName()
{
    static std::atomic<quint64> s_next{0};
    return QStringLiteral("morvane-sqlite-%1").arg(++s_next);
}

// Opens a connection of its own to the file, makes sure it holds the current
// schema, runs work and closes again.
bool WithDatabase(const QString& path, int busyTimeoutMs, Open mode, CDbError& error,
                  const std::function<bool(QSqlDatabase&)>& work, bool* created = nullptr)
{
    if (path.isEmpty())
        return Fail(error, QStringLiteral("No database file is set."));
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return Fail(error, QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed."));
    const QFileInfo file(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (file.exists() && !file.isFile())
        return Fail(error, QStringLiteral("%1 is not a file.").arg(shown));
    if (!file.exists()) {
        if (mode == Open::MustExist)
            return Fail(error, NoDatabase(path));
        if (!QDir().mkpath(file.absolutePath()))
            return Fail(error, QStringLiteral("Cannot create the folder %1 for the database.")
                                   .arg(QDir::toNativeSeparators(file.absolutePath())));
    }

    const QString name = UniqueConnectionName();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open()) {
            Fail(error, QStringLiteral("Cannot open %1: %2").arg(shown, Describe(db.lastError())));
        } else {
            // A result the operator is told is stored must survive a power cut.
            // In the rollback-journal mode FULL syncs the journal and the file
            // but not the folder after the journal's deletion, so a cut right
            // after a commit can bring the journal back and roll the commit
            // back; EXTRA syncs the folder too. Per connection, so set on each.
            {
                QSqlQuery synchronous(db);
                synchronous.exec(QStringLiteral("PRAGMA synchronous = EXTRA"));
            }
            bool wasCreated = false;
            ok = PrepareSchema(db, path, mode, wasCreated, error) && work(db);
            if (created)
                *created = wasCreated;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The procedures. Each gets the whole parameter list, checked against its
// shape, every output already set to an empty value.

bool GetPhoneInfo(QSqlDatabase& db, QList<CDbParameter>& p, CDbError& error)
{
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT mac2, asn, sn FROM phone WHERE mac = ?"), {Text(p[5].value)}))
        return Fail(error, QStringLiteral("sp_GetPhoneInfo: ") + Describe(query.lastError()));
    if (!query.next()) {
        if (query.lastError().isValid())
            return Fail(error, QStringLiteral("sp_GetPhoneInfo: ") + Describe(query.lastError()));
        p[1].value = -1;
        return true;
    }
    p[2].value = Text(query.value(0));
    p[3].value = Text(query.value(1));
    p[4].value = Text(query.value(2));
    p[1].value = 0;
    return true;
}

bool GetHash(QSqlDatabase& db, QList<CDbParameter>& p, CDbError& error)
{
    QVariant hash;
    bool found = false;
    QSqlError failure;
    if (!Single(db, QStringLiteral("SELECT pwd_hash FROM envelope WHERE asn = ?"), {Text(p[3].value)}, hash, found,
                failure))
        return Fail(error, QStringLiteral("sp_GetHash: ") + Describe(failure));
    if (found)
        p[2].value = Text(hash);
    p[1].value = found ? 0 : -2;
    return true;
}

bool StoreTestResults(QSqlDatabase& db, QList<CDbParameter>& p, CDbError& error)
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

    QString hash = QStringLiteral("");
    const auto work = [&](QSqlError& failure) {
        QSqlQuery query(db);
        if (!Exec(query,
                  QStringLiteral("INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
                                 " mac1_ok, mac2_ok, sn_ok, asn_ok) VALUES (")
                      + kNow + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  values)) {
            failure = query.lastError();
            return false;
        }
        // A new envelope means a new root password: until the phone reports
        // it set, it is not.
        if (allChecksPassed
            && !Exec(query,
                     QStringLiteral("UPDATE password_status SET is_set = 0, set_at = ") + kNow
                         + QStringLiteral(" WHERE mac = ? AND EXISTS (SELECT 1 FROM phone"
                                          " WHERE phone.mac = password_status.mac AND phone.asn <> ? COLLATE NOCASE)"),
                     {mac, asn})) {
            failure = query.lastError();
            return false;
        }
        // Only labels that all matched may say who the phone is.
        if (allChecksPassed
            && !Exec(query,
                     QStringLiteral("INSERT INTO phone (mac, mac2, asn, sn, updated_at) VALUES (?, ?, ?, ?, ") + kNow
                         + QStringLiteral(") ON CONFLICT (mac) DO UPDATE SET mac2 = excluded.mac2,"
                                          " asn = excluded.asn, sn = excluded.sn, updated_at = excluded.updated_at"),
                     {mac, mac2, asn, sn})) {
            failure = query.lastError();
            return false;
        }
        QVariant value;
        bool found = false;
        if (!Single(db, QStringLiteral("SELECT pwd_hash FROM envelope WHERE asn = ?"), {asn}, value, found, failure))
            return false;
        if (found)
            hash = Text(value);
        return true;
    };
    QSqlError failure;
    if (InTransaction(db, work, failure)) {
        p[2].value = hash;
        p[1].value = 0;
        return true;
    }
    if (CannotWriteNow(failure)) {
        p[1].value = -1;
        return true;
    }
    return Fail(error, QStringLiteral("sp_StoreTestResults: ") + Describe(failure));
}

bool SetPasswordStatus(QSqlDatabase& db, QList<CDbParameter>& p, CDbError& error)
{
    const QVariantList values = {Text(p[2].value), p[3].value.toInt()};
    const auto work = [&](QSqlError& failure) {
        QSqlQuery query(db);
        if (Exec(query,
                 QStringLiteral("INSERT INTO password_status (mac, is_set, set_at) VALUES (?, ?, ") + kNow
                     + QStringLiteral(") ON CONFLICT (mac) DO UPDATE SET is_set = excluded.is_set,"
                                      " set_at = excluded.set_at"),
                 values))
            return true;
        failure = query.lastError();
        return false;
    };
    QSqlError failure;
    if (!InTransaction(db, work, failure))
        return Fail(error, QStringLiteral("sp_SetPasswordStatus: ") + Describe(failure));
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
    bool (*run)(QSqlDatabase&, QList<CDbParameter>&, CDbError&);
};

const QList<CProcedure>& Procedures()
{
    constexpr CShape kTextIn{CDbParameter::Input, CDbParameter::VarWChar};
    constexpr CShape kTextOut{CDbParameter::Output, CDbParameter::VarWChar};
    constexpr CShape kIntIn{CDbParameter::Input, CDbParameter::Integer};
    static const QList<CProcedure> procedures = {
        {QStringLiteral("sp_GetPhoneInfo"), {kTextOut, kTextOut, kTextOut, kTextIn}, GetPhoneInfo},
        {QStringLiteral("sp_GetHash"), {kTextOut, kTextIn}, GetHash},
        {QStringLiteral("sp_StoreTestResults"),
         {kTextOut, kTextIn, kTextIn, kTextIn, kTextIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn,
          kIntIn},
         StoreTestResults},
        {QStringLiteral("sp_SetPasswordStatus"), {kTextIn, kIntIn}, SetPasswordStatus},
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
        const QString which = QStringLiteral("Parameter %1 (%2) of %3").arg(i).arg(p[i].name, procedure.name);
        if (p[i].direction != shape[i].direction || p[i].type != shape[i].type)
            return Fail(error, QStringLiteral("%1 must be %2.").arg(which, ShapeText(shape[i])));
        bool number = false;
        if (shape[i].direction == CDbParameter::Input && shape[i].type == CDbParameter::Integer) {
            p[i].value.toInt(&number);
            if (!number)
                return Fail(error, QStringLiteral("%1 is not a number.").arg(which));
        }
    }
    return true;
}

} // namespace

CSqliteBackend::CSqliteBackend(const QString& path)
    : m_strPath(path)
{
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
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::MustExist, error,
                        [&](QSqlDatabase& db) { return found->run(db, parameters, error); });
}

bool CSqliteBackend::CreateIfMissing(bool& created, CDbError& error)
{
    created = false;
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::CreateMissing, error,
                        [](QSqlDatabase&) { return true; }, &created);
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

    const auto work = [&](QSqlDatabase& db) {
        const auto store = [&](QSqlError& failure) {
            for (qsizetype i = 0; i < envelopes.size(); ++i) {
                QVariant value;
                bool exists = false;
                if (!Single(db, QStringLiteral("SELECT 1 FROM envelope WHERE asn = ?"), {envelopes[i].asn}, value,
                            exists, failure))
                    return false;
                if (exists && !replace) {
                    if (result.conflict < 0)
                        result.conflict = i;
                    result.conflicts.append(i);
                    continue;
                }
                QSqlQuery query(db);
                if (!Exec(query,
                          QStringLiteral("INSERT INTO envelope (asn, pwd_hash) VALUES (?, ?)"
                                         " ON CONFLICT (asn) DO UPDATE SET pwd_hash = excluded.pwd_hash"),
                          {envelopes[i].asn, envelopes[i].hash})) {
                    failure = query.lastError();
                    return false;
                }
                ++(exists ? result.replaced : result.added);
            }
            // A dry run stops here, its counts kept, its writes undone.
            return result.conflicts.isEmpty() && !dryRun;
        };
        QSqlError failure;
        if (InTransaction(db, store, failure))
            return true;
        if (dryRun && result.conflicts.isEmpty() && !failure.isValid())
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
            QStringLiteral("sn_ok"),   QStringLiteral("asn_ok")};
}

bool CSqliteBackend::ListResults(const std::function<void(const QStringList&)>& row, CDbError& error)
{
    const qsizetype columns = ResultColumns().size();
    return ListStored({}, [&](const QVariantList& values) {
        QStringList fields;
        for (qsizetype i = 0; i < columns; ++i)
            fields.append(Text(values.at(i)));
        row(fields);
    }, error);
}

bool CSqliteBackend::ListStored(const CResultFilter& filter, const std::function<void(const QVariantList&)>& row,
                                CDbError& error)
{
    const auto work = [&](QSqlDatabase& db) {
        QStringList columns;
        for (const QString& column : ResultColumns())
            columns.append(QStringLiteral("r.") + column);
        // The phone's password status as last recorded; NULL when never.
        columns.append(QStringLiteral("(SELECT s.is_set FROM password_status AS s WHERE s.mac = r.mac)"));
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
        QString sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
            + QStringLiteral(" FROM test_result AS r");
        if (!conditions.isEmpty())
            sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        sql += QStringLiteral(" ORDER BY r.id");
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!Exec(query, sql, values))
            return Fail(error, QStringLiteral("Cannot read the test results: ") + Describe(query.lastError()));
        // One row buffer for all rows: listings run to millions of rows.
        QVariantList fields(columns.size());
        while (query.next()) {
            for (int i = 0; i < columns.size(); ++i)
                fields[i] = query.value(i);
            row(fields);
        }
        if (query.lastError().isValid())
            return Fail(error, QStringLiteral("Cannot read the test results: ") + Describe(query.lastError()));
        return true;
    };
    return WithDatabase(m_strPath, m_nBusyTimeoutMs, Open::MustExist, error, work);
}
