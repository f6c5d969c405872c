// Every lookup the four database calls make is an index search, however many
// records the database holds: the statements the calls really run are
// collected and their plans asked for, on the embedded file and on
// PostgreSQL. A full scan of a table in any of them fails the test. The same
// for the production report and the listing of one day among many: they read
// that day's tests through the index on the test time, and the other tests
// and the password reports of those phones through the index on the MAC.

#include "CDbConnection.h"
#include "CReportQuery.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CStationDb.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sqlite3.h>

namespace {

// The embedded backend compiles every statement through sqlite3_prepare_v2
// (Qt's driver through sqlite3_prepare16_v2); this program's own definitions
// come first in the lookup and record the text while recording is on, then
// hand over to SQLite's.
bool s_bRecording = false;
QStringList s_statements;

} // namespace

extern "C" int sqlite3_prepare16_v2(sqlite3* db, const void* sql, int bytes, sqlite3_stmt** statement,
                                    const void** tail)
{
    using Prepare = int (*)(sqlite3*, const void*, int, sqlite3_stmt**, const void**);
    static const auto real = reinterpret_cast<Prepare>(dlsym(RTLD_NEXT, "sqlite3_prepare16_v2"));
    if (s_bRecording) {
        const auto* text = static_cast<const char16_t*>(sql);
        const qsizetype length = bytes < 0 ? -1 : bytes / 2;
        QString statement = length < 0 ? QString::fromUtf16(text) : QString::fromUtf16(text, length);
        statement.truncate(statement.indexOf(QChar(0)) < 0 ? statement.size() : statement.indexOf(QChar(0)));
        s_statements.append(statement.trimmed());
    }
    return real(db, sql, bytes, statement, tail);
}

extern "C" int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                                  const char** tail)
{
    using Prepare = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
    static const auto real = reinterpret_cast<Prepare>(dlsym(RTLD_NEXT, "sqlite3_prepare_v2"));
    if (s_bRecording) {
        QString statement = bytes < 0 ? QString::fromUtf8(sql) : QString::fromUtf8(sql, bytes);
        statement.truncate(statement.indexOf(QChar(0)) < 0 ? statement.size() : statement.indexOf(QChar(0)));
        s_statements.append(statement.trimmed());
    }
    return real(db, sql, bytes, statement, tail);
}

class TestQueryPlans : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The four calls as a test run makes them, for a phone on record, one that
    // is not, and a known envelope; the two that write sent a second time for
    // their run, as when the answer to the first was lost.
    static void RunCalls()
    {
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(QStringLiteral("0400000000AA"), info), 0);
        QCOMPARE(CStationDb::GetPhoneInfo(QStringLiteral("0700000000FF"), info), -1);
        QString hash;
        QCOMPARE(CStationDb::GetPwdHash(QStringLiteral("E00000000170"), hash), 0);
        CStationDb::TestResults r;
        r.strMAC = QStringLiteral("0400000000AA");
        r.strMAC2 = QStringLiteral("0500000000AA");
        r.strASN = QStringLiteral("E00000000170");
        r.strSN = QStringLiteral("S00000000170");
        r.nIsMAC1OK = r.nIsMAC2OK = r.nIsSNOK = r.nIsASNOK = 1;
        r.strRunID = QStringLiteral("0b6c1f0e-7d52-4f7e-9a53-1c2d3e4f5a6b");
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(CStationDb::StoreTestResults(r, hash), 0);
            QCOMPARE(CStationDb::SetPasswordStatus(r.strMAC, true, r.strRunID), 0);
        }
    }

    // Makes a station database in file and runs the statements of fill on it.
    static void Fill(const QString& file, const char* fill)
    {
        CSqliteAdmin backend(file);
        bool created = false;
        CDbError error;
        QVERIFY2(backend.CreateIfMissing(created, error), qPrintable(error.description));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* message = nullptr;
        const int filled = sqlite3_exec(db, fill, nullptr, nullptr, &message);
        const QString why = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        QVERIFY2(filled == SQLITE_OK, qPrintable(why));
    }

    // 12,000 tests over 60 days from 2026-01-01 (one every 432 s, 200 a
    // day) of 9,000 phones, every one passed and confirmed a minute later.
    static void FillDays(const QString& file)
    {
        if (QFile::exists(file))
            return;
        Fill(file,
             "BEGIN;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)"
             " INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
             "  mac1_ok, mac2_ok, sn_ok, asn_ok)"
             " SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * 432) || ' seconds'),"
             "  printf('04%010X', i % 9000), 'M2', 'E', printf('S%d', i % 9000), 1073741823, 54, 15, 7, 1, 1, 1, 1"
             "  FROM n;"
             "INSERT INTO password_history (mac, is_set, set_at)"
             " SELECT mac, 1, strftime('%Y-%m-%dT%H:%M:%fZ', tested_at, '+60 seconds') FROM test_result;"
             "COMMIT;");
    }

    // SQLite's plan of statement, a line a step; none, and the test failed,
    // when it cannot be planned.
    static QStringList PlanOf(sqlite3* db, const QString& statement)
    {
        QStringList details;
        sqlite3_stmt* plan = nullptr;
        const QByteArray sql = "EXPLAIN QUERY PLAN " + statement.toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &plan, nullptr) != SQLITE_OK) {
            QTest::qFail(qPrintable(statement + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db))),
                         __FILE__, __LINE__);
            return details;
        }
        while (sqlite3_step(plan) == SQLITE_ROW)
            details.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))));
        sqlite3_finalize(plan);
        return details;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void embedded()
    {
        const QString file = m_dir.filePath(QStringLiteral("station.sqlite"));
        // Enough records that a scan would be a real cost: phones, envelopes,
        // results and password states, a few hundred of each.
        Fill(file,
             "BEGIN;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
             " INSERT INTO envelope (asn, pwd_hash) SELECT printf('E%011d', i), 'hash' FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
             " INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
             "  mac1_ok, mac2_ok, sn_ok, asn_ok, run_id)"
             " SELECT 'now', printf('04%010X', i), printf('05%010X', i), printf('E%011d', i),"
             "  printf('S%011d', i), 0, 0, 0, 0, 1, 1, 1, 1, printf('%08X-0000-4000-8000-%012X', i, i) FROM n;"
             "INSERT INTO phone (mac, mac2, asn, sn, updated_at) SELECT mac, mac2, asn, sn, tested_at FROM test_result;"
             "INSERT INTO password_status (mac, is_set, set_at, run_id)"
             " SELECT mac, 1, tested_at, run_id FROM test_result;"
             "COMMIT;");
        if (QTest::currentTestFailed())
            return;
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);

        QFile settings(m_dir.filePath(QStringLiteral("embedded.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[DB]\nName=" + file.toUtf8() + '\n');
        settings.close();
        CSettings::SetFile(settings.fileName());

        s_statements.clear();
        s_bRecording = true;
        RunCalls();
        s_bRecording = false;
        QVERIFY2(s_statements.filter(QStringLiteral("SELECT"), Qt::CaseInsensitive).size() >= 3,
                 "the calls' statements were not seen");

        QStringList scans;
        s_statements.removeDuplicates();
        for (const QString& statement : std::as_const(s_statements)) {
            // SQLite's own reading of the schema at a connection's first
            // statement: the schema table, not one of the records.
            if (statement.contains(QStringLiteral("sqlite_master"), Qt::CaseInsensitive))
                continue;
            for (const QString& detail : PlanOf(db, statement)) {
                // A scan of a table; a search through an index or the key is fine.
                if (detail.startsWith(QStringLiteral("SCAN ")) && !detail.startsWith(QStringLiteral("SCAN CONSTANT")))
                    scans.append(statement + QStringLiteral("  ->  ") + detail);
            }
        }
        sqlite3_close(db);
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(u'\n')));
    }

    void postgresql()
    {
        const QString host = qEnvironmentVariable("MORVANE_TEST_PG_HOST");
        const QString dir = qEnvironmentVariable("MORVANE_TEST_PG_DIR");
        if (host.isEmpty() || dir.isEmpty()) {
            if (!qEnvironmentVariable("MORVANE_TEST_PG_REQUIRED").isEmpty())
                QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
            QSKIP("no PostgreSQL server (tools/start-postgres.sh)");
        }
        // The plans of the statements inside the functions come from
        // auto_explain, which only the server's administrator may load.
        QFile adminPassword(dir + QStringLiteral("/morvane-admin.pw"));
        if (!adminPassword.open(QIODevice::ReadOnly))
            QSKIP("the server's administrator password cannot be read here");
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(adminPassword.readAll().trimmed()));
        psql.setProcessEnvironment(env);
        psql.setProcessChannelMode(QProcess::MergedChannels);
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-h"), host, QStringLiteral("-p"), qEnvironmentVariable("MORVANE_TEST_PG_PORT"),
                    QStringLiteral("-U"), QStringLiteral("morvane_admin"), QStringLiteral("-d"),
                    qEnvironmentVariable("MORVANE_TEST_PG_DATABASE")});
        QVERIFY(psql.waitForStarted());
        // With sequential scans priced out, a plan that still scans has no
        // index it could use. Everything runs in a transaction that is
        // rolled back: the test leaves no records behind.
        psql.write("BEGIN;\n"
                   "INSERT INTO envelopes (asn, pwd_hash)"
                   " SELECT 'Q' || lpad(i::text, 11, '0'), 'hash' FROM generate_series(1, 500) AS i;\n"
                   "INSERT INTO test_results (mac, mac2, asn, sn, keys, leds, audio, display,"
                   " is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, run_id)"
                   " SELECT 'Q' || lpad(i::text, 11, '0'), 'M2', 'Q' || lpad(i::text, 11, '0'), 'S1',"
                   " 0, 0, 0, 0, 1, 1, 1, 1, lpad(to_hex(i), 8, '0') || '-0000-4000-8000-' || lpad(to_hex(i), 12, '0')"
                   " FROM generate_series(1, 500) AS i;\n"
                   "INSERT INTO password_history (mac, pwd_set, run_id) SELECT mac, true, run_id FROM test_results"
                   " WHERE run_id LIKE '%-0000-4000-8000-%' AND mac LIKE 'Q%';\n"
                   "ANALYZE;\n"
                   "LOAD 'auto_explain';\n"
                   "SET auto_explain.log_min_duration = 0;\n"
                   "SET auto_explain.log_nested_statements = on;\n"
                   "SET enable_seqscan = off;\n"
                   "SET client_min_messages = log;\n"
                   "SELECT * FROM sp_getphoneinfo('0700000000FF');\n"
                   "SELECT * FROM sp_gethash('Q00000000170');\n"
                   "SELECT * FROM sp_storetestresults('0700000000FF', '0700000000FE', 'Q00000000170',"
                   " 'S1', 0, 0, 0, 0, 1, 1, 1, 1, '0b6c1f0e-7d52-4f7e-9a53-1c2d3e4f5a6b');\n"
                   "SELECT * FROM sp_getphoneinfo('0700000000FF');\n"
                   "SELECT * FROM sp_setpasswordstatus('0700000000FF', 1, '0b6c1f0e-7d52-4f7e-9a53-1c2d3e4f5a6b');\n"
                   // Sent again for the same run: found on record, through an index too.
                   "SELECT * FROM sp_storetestresults('0700000000FF', '0700000000FE', 'Q00000000170',"
                   " 'S1', 0, 0, 0, 0, 1, 1, 1, 1, '0b6c1f0e-7d52-4f7e-9a53-1c2d3e4f5a6b');\n"
                   "SELECT * FROM sp_setpasswordstatus('0700000000FF', 1, '0b6c1f0e-7d52-4f7e-9a53-1c2d3e4f5a6b');\n"
                   "ROLLBACK;\n");
        psql.closeWriteChannel();
        QVERIFY(psql.waitForFinished(60000));
        const QString output = QString::fromUtf8(psql.readAll());
        QVERIFY2(psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Index")), qPrintable(QStringLiteral("no plans seen:\n") + output));
        QStringList scans;
        for (const QString& line : output.split(u'\n')) {
            if (line.contains(QStringLiteral("Seq Scan")))
                scans.append(line.trimmed());
        }
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(u'\n') + QStringLiteral("\n\n") + output));
    }

    // A day of a file holding 60 days of tests, some phones tested on several.
    void embeddedReport()
    {
        const QString file = m_dir.filePath(QStringLiteral("report.sqlite"));
        FillDays(file);
        if (QTest::currentTestFailed())
            return;
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);

        QStringList plans, scans;
        const auto bind = [&](sqlite3_stmt* statement, const QVariantList& values) {
            for (qsizetype i = 0; i < values.size(); ++i) {
                const QByteArray text = values[i].toString().toUtf8();
                if (values[i].typeId() == QMetaType::QString)
                    sqlite3_bind_text(statement, int(i + 1), text.constData(), int(text.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int64(statement, int(i + 1), values[i].toLongLong());
            }
        };
        const CReportQuery::CQuery query = [&](const QString& sql, const QVariantList& values,
                                               const CReportQuery::CEach& each, QString& failure) {
            sqlite3_stmt* statement = nullptr;
            const QByteArray explain = "EXPLAIN QUERY PLAN " + sql.toUtf8();
            if (sqlite3_prepare_v2(db, explain.constData(), -1, &statement, nullptr) != SQLITE_OK) {
                failure = QString::fromUtf8(sqlite3_errmsg(db));
                return false;
            }
            bind(statement, values);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const QString detail =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
                plans.append(detail);
                // A scan of a stored table, even through an index; a scan of
                // the statement's own intermediate rows is fine.
                for (const char* table : {"SCAN test_result", "SCAN password_history", "SCAN password_status"}) {
                    if (detail.startsWith(QLatin1String(table)))
                        scans.append(detail);
                }
            }
            sqlite3_finalize(statement);
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
                failure = QString::fromUtf8(sqlite3_errmsg(db));
                return false;
            }
            bind(statement, values);
            QVariantList row;
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                row.resize(sqlite3_column_count(statement));
                for (int i = 0; i < int(row.size()); ++i)
                    row[i] = sqlite3_column_type(statement, i) == SQLITE_NULL
                        ? QVariant()
                        : QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))));
                each(row);
            }
            if (rc != SQLITE_DONE)
                failure = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(statement);
            return rc == SQLITE_DONE;
        };

        CReport::COptions options;
        options.zone = QTimeZone::utc();
        options.since = QDateTime(QDate(2026, 2, 10), QTime(0, 0), QTimeZone::utc());
        options.until = options.since.addDays(1);
        CReport::CResult result;
        QString failure;
        CReportQuery report(CReportQuery::Dialect::Embedded, query);
        const bool ran = report.Run(options, result, failure);
        sqlite3_close(db);
        QVERIFY2(ran, qPrintable(failure));
        // 86400 s / 432 s: the day's tests, every one passed.
        QCOMPARE(result.total.tests, 200);
        QCOMPARE(result.total.passed, result.total.phones);
        QVERIFY2(plans.filter(QStringLiteral("USING INDEX test_result_tested_at")).size() >= 1, qPrintable(plans.join(u'\n')));
        QVERIFY2(plans.filter(QStringLiteral("USING INDEX test_result_mac")).size() >= 1, qPrintable(plans.join(u'\n')));
        QVERIFY2(plans.filter(QStringLiteral("USING INDEX password_history_mac")).size() >= 1,
                 qPrintable(plans.join(u'\n')));
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(u'\n') + QStringLiteral("\n\n") + plans.join(u'\n')));
        // The time's index only for the day itself, never for all the tests before or after a moment.
        for (const QString& plan : plans.filter(QStringLiteral("test_result_tested_at")))
            QVERIFY2(plan.contains(QStringLiteral("tested_at>")) && plan.contains(QStringLiteral("tested_at<")),
                     qPrintable(plans.join(u'\n')));
    }

    // list-results of one day on the same file: the day's tests through the
    // time's index, and each row's password status and confirmation through
    // the MAC indexes, not by reading a table for every row.
    void embeddedListing()
    {
        const QString file = m_dir.filePath(QStringLiteral("report.sqlite"));
        FillDays(file);
        if (QTest::currentTestFailed())
            return;
        CSqliteAdmin backend(file);
        IAdminStore::CResultFilter filter;
        filter.since = QDateTime(QDate(2026, 2, 10), QTime(0, 0), QTimeZone::utc());
        filter.until = filter.since.addDays(1);
        int rows = 0, confirmed = 0;
        CDbError error;
        s_statements.clear();
        s_bRecording = true;
        const bool read = backend.Read(filter, true, true, [&](const IAdminStore::CRow& row) {
            ++rows;
            confirmed += row.passwordConfirmed ? 1 : 0;
        }, error);
        s_bRecording = false;
        QVERIFY2(read, qPrintable(error.description));
        QCOMPARE(rows, 200);
        QCOMPARE(confirmed, 200);

        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        QStringList plans, scans;
        s_statements.removeDuplicates();
        for (const QString& statement : std::as_const(s_statements)) {
            // The listing itself, not the look at the schema before it.
            if (!statement.contains(QStringLiteral("FROM test_result AS r")))
                continue;
            for (const QString& detail : PlanOf(db, statement)) {
                plans.append(detail);
                if (detail.startsWith(QStringLiteral("SCAN ")))
                    scans.append(detail);
            }
        }
        sqlite3_close(db);
        const QString shown = plans.join(u'\n');
        for (const char* index : {"test_result_tested_at", "test_result_mac", "password_history_mac"})
            QVERIFY2(!plans.filter(QLatin1String(index)).isEmpty(), qPrintable(QLatin1String(index) + u'\n' + shown));
        QVERIFY2(!plans.filter(QStringLiteral("USING INDEX sqlite_autoindex_password_status")).isEmpty(), qPrintable(shown));
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(u'\n') + QStringLiteral("\n\n") + shown));
    }

    // A day among a hundred, about 2,000 tests a day, with the planner's
    // statistics up to date: it prefers the indexes over reading the tables.
    // In a transaction that is rolled back.
    void postgresqlReport()
    {
        const QString host = qEnvironmentVariable("MORVANE_TEST_PG_HOST");
        if (host.isEmpty()) {
            if (!qEnvironmentVariable("MORVANE_TEST_PG_REQUIRED").isEmpty())
                QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
            QSKIP("no PostgreSQL server (tools/start-postgres.sh)");
        }
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
            QSKIP("Qt's ODBC driver is not installed");
        QFile ini(m_dir.filePath(QStringLiteral("server.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[DB]\nServer=%1,%2\nDriver=PostgreSQL Unicode\nName=%3\nUser=%4\nPassword=\"%5\"\n")
                      .arg(host, qEnvironmentVariable("MORVANE_TEST_PG_PORT"),
                           qEnvironmentVariable("MORVANE_TEST_PG_DATABASE"), qEnvironmentVariable("MORVANE_TEST_PG_USER"),
                           qEnvironmentVariable("MORVANE_TEST_PG_PASSWORD"))
                      .toUtf8());
        ini.close();
        CSettings::SetFile(ini.fileName());
        const CDbConnection connection = CDbConnection::FromSettings();

        QStringList plans;
        bool ran = false;
        QString failure;
        CReport::CResult result;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("plans"));
            db.setDatabaseName(connection.m_strConnectionString);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QVERIFY(db.transaction());
            QSqlQuery fill(db);
            for (const char* sql :
                 {"INSERT INTO test_results (mac, mac2, asn, sn, keys, leds, audio, display,"
                  " is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, tested_at)"
                  " SELECT 'P' || lpad((i % 150000)::text, 11, '0'), 'M2', 'E', 'S' || (i % 150000),"
                  " 1073741823, 54, 15, 7, 1, 1, 1, 1, timestamptz '2026-01-01 00:00:00Z' + i * interval '43 seconds'"
                  " FROM generate_series(1, 200000) AS i",
                  "INSERT INTO password_history (mac, pwd_set, set_at) SELECT mac, true, tested_at + interval '1 minute'"
                  " FROM test_results WHERE mac LIKE 'P%'",
                  "ANALYZE test_results", "ANALYZE password_history"})
                QVERIFY2(fill.exec(QString::fromLatin1(sql)), qPrintable(fill.lastError().text()));

            const CReportQuery::CQuery query = [&](const QString& sql, const QVariantList& values,
                                                   const CReportQuery::CEach& each, QString& error) {
                for (const QString& text : {QStringLiteral("EXPLAIN ") + sql, sql}) {
                    QSqlQuery q(db);
                    if (!q.prepare(text)) {
                        error = q.lastError().text();
                        return false;
                    }
                    for (const QVariant& value : values)
                        q.addBindValue(value);
                    if (!q.exec()) {
                        error = q.lastError().text();
                        return false;
                    }
                    const bool explaining = text != sql;
                    QVariantList row;
                    while (q.next()) {
                        row.resize(q.record().count());
                        for (int i = 0; i < int(row.size()); ++i)
                            row[i] = q.value(i);
                        if (explaining)
                            plans.append(row.value(0).toString());
                        else
                            each(row);
                    }
                }
                return true;
            };
            CReport::COptions options;
            options.zone = QTimeZone::utc();
            options.since = QDateTime(QDate(2026, 2, 10), QTime(0, 0), QTimeZone::utc());
            options.until = options.since.addDays(1);
            CReportQuery report(CReportQuery::Dialect::PostgreSql, query);
            ran = report.Run(options, result, failure);
            db.rollback();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plans"));
        QVERIFY2(ran, qPrintable(failure));
        // 86400 s / 43 s, give or take one, and whatever other tests store that day.
        QVERIFY2(result.total.tests >= 2009, qPrintable(QString::number(result.total.tests)));
        const QString shown = plans.join(u'\n');
        QVERIFY2(shown.contains(QStringLiteral("test_results_tested_at")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("test_results_mac")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("Seq Scan on test_results")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("Seq Scan on password_history")), qPrintable(shown));
    }
};

QTEST_GUILESS_MAIN(TestQueryPlans)
#include "tst_queryplans.moc"
