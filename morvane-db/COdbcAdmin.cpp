#include "COdbcAdmin.h"

#include "COdbcSession.h"
#include "CStoredTime.h"

#include <QFile>

namespace {

// The statements of one server kind. Envelope numbers compare ignoring case
// on both: PostgreSQL through lower(), SQL Server through the column's
// collation.
struct CStatements {
    QString findEnvelope;  // ? = envelope number
    QString addEnvelope;   // ? = envelope number, hash
    QString setHash;       // ? = hash, envelope number
    QString results;       // the raw columns of CResultRecord (%1 the run's), %2, then WHERE and ORDER BY
    QString confirmed;     // 1 when r's phone confirmed its password after r (IAdminStore::Read), else 0
    QString runId;         // the column of the run identifier
    QString hasRunIds;     // succeeds when the results have a run identifier
    QString since, until, mac, sn, phone; // conditions, ? = the value (phone: two of them)
    QString orderBy;
};

const CStatements& Statements(CSqlScript::Dialect dialect)
{
    static const CStatements postgres{
        QStringLiteral("SELECT asn FROM envelopes WHERE lower(asn) = lower(?)"),
        QStringLiteral("INSERT INTO envelopes (asn, pwd_hash) VALUES (?, ?)"),
        QStringLiteral("UPDATE envelopes SET pwd_hash = ? WHERE lower(asn) = lower(?)"),
        QStringLiteral("SELECT r.id, COALESCE(to_char(r.tested_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                       " r.tested_at::text),"
                       " r.mac, r.mac2, r.asn, r.sn, r.keys, r.leds, r.audio, r.display,"
                       " r.is_mac1_ok, r.is_mac2_ok, r.is_sn_ok, r.is_asn_ok,"
                       " (SELECT CASE WHEN h.pwd_set THEN 1 ELSE 0 END FROM password_history h"
                       "  WHERE lower(h.mac) = lower(r.mac) ORDER BY h.id DESC LIMIT 1), %1, %2"
                       " FROM test_results r"),
        // The first confirmation at or after r before the phone's next
        // test, compared at the millisecond, as the times are shown.
        QStringLiteral("CASE WHEN r.mac <> '' AND (SELECT MIN(date_trunc('milliseconds', h.set_at))"
                       " FROM password_history h WHERE lower(h.mac) = lower(r.mac) AND h.pwd_set"
                       " AND date_trunc('milliseconds', h.set_at) >= date_trunc('milliseconds', r.tested_at))"
                       " < COALESCE((SELECT MIN(date_trunc('milliseconds', n.tested_at)) FROM test_results n"
                       " WHERE lower(n.mac) = lower(r.mac)"
                       " AND (n.tested_at > r.tested_at OR (n.tested_at = r.tested_at AND n.id > r.id))),"
                       " 'infinity') THEN 1 ELSE 0 END"),
        QStringLiteral("r.run_id"),
        QStringLiteral("SELECT run_id FROM test_results WHERE 1 = 0"),
        QStringLiteral("r.tested_at >= CAST(? AS timestamptz)"),
        QStringLiteral("r.tested_at < CAST(? AS timestamptz)"),
        QStringLiteral("lower(r.mac) = lower(?)"),
        QStringLiteral("lower(r.sn) = lower(?)"),
        QStringLiteral("(lower(r.mac) = lower(?) OR lower(r.sn) = lower(?))"),
        QStringLiteral(" ORDER BY r.id"),
    };
    // TestedAt is the server's own clock (SYSDATETIME), so are the bounds.
    static const CStatements sqlServer{
        QStringLiteral("SELECT ASN FROM dbo.Envelopes WHERE ASN = ?"),
        QStringLiteral("INSERT INTO dbo.Envelopes (ASN, PwdHash) VALUES (?, ?)"),
        QStringLiteral("UPDATE dbo.Envelopes SET PwdHash = ? WHERE ASN = ?"),
        QStringLiteral("SELECT r.ID, CONVERT(nvarchar(30), r.TestedAt, 126),"
                       " r.MAC, r.MAC2, r.ASN, r.SN, r.nKeys, r.nLeds, r.nAudio, r.nDisplay,"
                       " r.IsMAC1OK, r.IsMAC2OK, r.IsSNOK, r.IsASNOK,"
                       " (SELECT TOP (1) CAST(h.PwdSet AS int) FROM dbo.PasswordHistory h"
                       "  WHERE h.MAC = r.MAC ORDER BY h.ID DESC), %1, %2"
                       " FROM dbo.TestResults r"),
        QStringLiteral("CASE WHEN r.MAC <> N'' AND (SELECT MIN(h.SetAt) FROM dbo.PasswordHistory h"
                       " WHERE h.MAC = r.MAC AND h.PwdSet = 1 AND h.SetAt >= r.TestedAt)"
                       " < COALESCE((SELECT MIN(n.TestedAt) FROM dbo.TestResults n WHERE n.MAC = r.MAC"
                       " AND (n.TestedAt > r.TestedAt OR (n.TestedAt = r.TestedAt AND n.ID > r.ID))),"
                       " CAST('9999-12-31' AS datetime2(3))) THEN 1 ELSE 0 END"),
        QStringLiteral("r.RunID"),
        QStringLiteral("SELECT RunID FROM dbo.TestResults WHERE 1 = 0"),
        QStringLiteral("r.TestedAt >= CAST(? AS datetime2(3))"),
        QStringLiteral("r.TestedAt < CAST(? AS datetime2(3))"),
        QStringLiteral("r.MAC = ?"),
        QStringLiteral("r.SN = ? COLLATE Latin1_General_CI_AS"),
        QStringLiteral("(r.MAC = ? OR r.SN = ? COLLATE Latin1_General_CI_AS)"),
        QStringLiteral(" ORDER BY r.ID"),
    };
    return dialect == CSqlScript::PostgreSql ? postgres : sqlServer;
}

} // namespace

COdbcAdmin::COdbcAdmin(const QString& connectionString, const QString& driver, const QString& server,
                       const QString& database)
    : m_strConnectionString(connectionString)
    , m_strDriver(driver)
    , m_strServer(server)
    , m_strDatabase(database)
    , m_eDialect(DialectOf(driver))
{
}

CSqlScript::Dialect COdbcAdmin::DialectOf(const QString& driver)
{
    return driver.contains(QStringLiteral("postgres"), Qt::CaseInsensitive) ? CSqlScript::PostgreSql
                                                                             : CSqlScript::SqlServer;
}

QStringList COdbcAdmin::Scripts(CSqlScript::Dialect dialect)
{
    if (dialect == CSqlScript::PostgreSql)
        return {QStringLiteral(":/sql/postgresql/schema.sql"), QStringLiteral(":/sql/postgresql/functions.sql"),
                QStringLiteral(":/sql/postgresql/grants.sql")};
    return {QStringLiteral(":/sql/mssql/schema.sql"), QStringLiteral(":/sql/mssql/procedures.sql"),
            QStringLiteral(":/sql/mssql/grants.sql")};
}

QString COdbcAdmin::Name() const
{
    return QStringLiteral("database %1 on %2 (%3)")
        .arg(m_strDatabase, m_strServer,
             m_eDialect == CSqlScript::PostgreSql ? QStringLiteral("PostgreSQL") : QStringLiteral("SQL Server"));
}

bool COdbcAdmin::Create(QString& done, CDbError& error)
{
    COdbcSession session(m_strConnectionString, m_strDriver);
    if (!session.Open(error) || !session.Begin(error))
        return false;
    // The scripts only create what is missing and replace the procedures;
    // all of them take effect, or none.
    QStringList names;
    for (const QString& path : Scripts(m_eDialect)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = {QStringLiteral("morvane-db"), QStringLiteral("The script %1 is missing.").arg(path)};
            return false;
        }
        const QString name = path.section(u'/', -2);
        const QStringList statements = CSqlScript::Split(QString::fromUtf8(file.readAll()), m_eDialect);
        for (qsizetype i = 0; i < statements.size(); ++i) {
            if (!session.Exec(statements.at(i), {}, error)) {
                error.description = QStringLiteral("%1, statement %2: %3").arg(name).arg(i + 1).arg(error.description);
                return false;
            }
        }
        names.append(name);
    }
    if (!session.Commit(error))
        return false;
    done = QStringLiteral("Ran %1 on %2: its tables, procedures and the role morvane_station are in place.")
               .arg(names.join(QStringLiteral(", ")), Name());
    return true;
}

bool COdbcAdmin::Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                        CDbError& error)
{
    result = {};
    const CStatements& sql = Statements(m_eDialect);
    COdbcSession session(m_strConnectionString, m_strDriver);
    if (!session.Open(error) || !session.Begin(error))
        return false;
    const auto find = [&](const CEnvelope& envelope, bool& exists) {
        return session.Query(sql.findEnvelope, {envelope.asn}, [&](const QVariantList&) { exists = true; }, error);
    };
    const auto store = [&](const CEnvelope& envelope, bool exists) {
        return exists ? session.Exec(sql.setHash, {envelope.hash, envelope.asn}, error)
                      : session.Exec(sql.addEnvelope, {envelope.asn, envelope.hash}, error);
    };
    if (!CEnvelopeImport::Walk(envelopes, replace, result, find, store)) {
        result.added = result.replaced = 0;
        return false;
    }
    if (!result.conflicts.isEmpty()) {
        result.added = result.replaced = 0;
        error = {QStringLiteral("morvane-db"),
                 QStringLiteral("Envelope %1 is already on record.").arg(envelopes.at(result.conflict).asn)};
        return false;
    }
    if (dryRun) {
        session.Rollback();
        return true;
    }
    if (!session.Commit(error)) {
        result.added = result.replaced = 0;
        return false;
    }
    return true;
}

namespace {

// The filter's conditions on the tests r, their values in order.
void Conditions(const CStatements& sql, CSqlScript::Dialect dialect, const IAdminStore::CResultFilter& filter,
                QStringList& conditions, QVariantList& values)
{
    // SQL Server's column is the server's wall clock, taken to be this computer's local time.
    const auto bound = [&](const QDateTime& at) {
        return dialect == CSqlScript::SqlServer
            ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            : at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    };
    if (filter.since.isValid()) {
        conditions.append(sql.since);
        values.append(bound(filter.since));
    }
    if (filter.until.isValid()) {
        conditions.append(sql.until);
        values.append(bound(filter.until));
    }
    if (!filter.mac.isEmpty()) {
        conditions.append(sql.mac);
        values.append(filter.mac);
    }
    if (!filter.sn.isEmpty()) {
        conditions.append(sql.sn);
        values.append(filter.sn);
    }
    if (!filter.phone.isEmpty()) {
        conditions.append(sql.phone);
        values += {filter.phone, filter.phone};
    }
}

// A database without the station's tables is none, in the words the embedded file gets.
bool HasTables(COdbcSession& session, CSqlScript::Dialect dialect, const QString& name, CDbError& error)
{
    CDbError none;
    if (session.Query(dialect == CSqlScript::PostgreSql ? QStringLiteral("SELECT 1 FROM test_results WHERE 1 = 0")
                                                        : QStringLiteral("SELECT 1 FROM dbo.TestResults WHERE 1 = 0"),
                      {}, [](const QVariantList&) {}, none))
        return true;
    error = {QStringLiteral("morvane-db"),
             QStringLiteral("There is no station database in %1 (morvane-db create makes one).").arg(name)};
    return false;
}

CStoredTime::Clock ClockOf(CSqlScript::Dialect dialect)
{
    return dialect == CSqlScript::SqlServer ? CStoredTime::Clock::Local : CStoredTime::Clock::Utc;
}

} // namespace

bool COdbcAdmin::Read(const CResultFilter& filter, bool, bool confirmations, const CEach& each, CDbError& error)
{
    const CStatements& sql = Statements(m_eDialect);
    QStringList conditions;
    QVariantList values;
    Conditions(sql, m_eDialect, filter, conditions, values);
    // The driver hands every column over as text: the record's texts are
    // always set, and there is no UTF-8 of the database's own to pass on.
    COdbcSession session(ReadingConnection(), m_strDriver);
    if (!session.Open(error) || !HasTables(session, m_eDialect, Name(), error))
        return false;
    // A database not yet brought up to date by create has no run
    // identifiers: its results are listed without them.
    CDbError none;
    const bool runIds = session.Query(sql.hasRunIds, {}, [](const QVariantList&) {}, none);
    QString text = sql.results.arg(runIds ? sql.runId : QStringLiteral("NULL"),
                                   confirmations ? sql.confirmed : QStringLiteral("0"));
    if (!conditions.isEmpty())
        text += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    text += sql.orderBy;
    const CStoredTime::Clock clock = ClockOf(m_eDialect);
    bool readable = true;
    const bool ok = session.Query(text, values, [&](const QVariantList& row) {
        if (!readable)
            return;
        const QDateTime at = CStoredTime::Moment(row.value(1), clock);
        if (!at.isValid()) {
            readable = false;
            error = {QStringLiteral("morvane-db"), QStringLiteral("Test result %1 has no readable time (%2).")
                                                       .arg(row.value(0).toString(), CStoredTime::Shown(row.value(1)))};
            return;
        }
        const CResultRecord record = CResultRecord::FromRow(row);
        each({record, at.toMSecsSinceEpoch(), row.value(16).toInt() != 0, nullptr});
    }, error);
    return ok && readable;
}

CReportQuery::Dialect COdbcAdmin::SqlDialect() const
{
    return m_eDialect == CSqlScript::Dialect::PostgreSql ? CReportQuery::Dialect::PostgreSql
                                                          : CReportQuery::Dialect::SqlServer;
}

bool COdbcAdmin::Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
                       CDbError& error)
{
    COdbcSession session(ReadingConnection(), m_strDriver);
    return session.Open(error) && HasTables(session, m_eDialect, Name(), error)
        && session.Query(sql, values, row, error);
}

QString COdbcAdmin::ReadingConnection() const
{
    // psqlODBC reads a whole result into memory before it hands over the
    // first row unless told to fetch through a cursor, a block at a time:
    // a listing of millions of rows would need gigabytes. SQL Server's
    // driver streams rows by itself. And PostgreSQL estimates the report's
    // statement far above its cost (its periods come from a function of
    // unknown size): with JIT it would spend seconds compiling it first
    // (4.6 s of 17 s at 10^6 results).
    if (m_eDialect != CSqlScript::PostgreSql)
        return m_strConnectionString;
    QString text = m_strConnectionString;
    if (!text.isEmpty() && !text.endsWith(u';'))
        text += u';';
    return text + QStringLiteral("UseDeclareFetch=1;Fetch=10000;ConnSettings=SET jit = off;");
}
