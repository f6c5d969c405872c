// The station's calls on PostgreSQL with the driver manager pooling
// connections, as a factory's odbcinst.ini sets it up ([ODBC] Pooling=Yes,
// CPTimeout in the driver's section): a connection waiting in the pool that
// the server has ended, or a server restarted meanwhile, costs the next call
// nothing, and a call whose connection dies while it runs is reported and
// never run twice. The server is the throwaway one that tools/start-postgres.sh
// starts; without it the cases are skipped, unless MORVANE_TEST_PG_REQUIRED is
// set, when that is a failure. Under LeakSanitizer the calls here also show
// that pooled calls lose no memory (the driver manager loses some if a handle
// it served from the pool is freed).

#include "CBoxWatcher.h"
#include "CSettings.h"
#include "CStationDb.h"
#include "PooledDriverList.h"
#include "RunPsql.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

QString Env(const char* name)
{
    return qEnvironmentVariable(name);
}

// The station's login in these tests; its connections are the only ones it has.
const QString kLogin = u"morvane_pool_station"_s;
// Seconds a connection may wait idle in the pool (the driver's CPTimeout).
constexpr int kIdleSeconds = 6;

QString RandomMac()
{
    return QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16)
        .rightJustified(12, u'0')
        .toUpper();
}

// The system's driver list with pooling on, as docs/operations.md (Pooled
// connections) tells IT to set it.
bool WritePooledDriverList(const QString& path)
{
    QFile system(u"/etc/odbcinst.ini"_s);
    QFile pooled(path);
    if (!system.open(QIODevice::ReadOnly) || !pooled.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = PooledDriverList(system.readAll(), kIdleSeconds);
    return !text.isEmpty() && pooled.write(text) == text.size();
}

} // namespace

class TestOdbcPool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    bool m_bServer = false;
    QString m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase;
    QString m_strLoginPassword;

    bool WriteSettings(const QString& port, const QString& database, const QString& user, const QString& password)
    {
        QFile file(m_dir.filePath(u"Brenic.ini"_s));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(u"[DB]\nServer=%1,%2\nDriver=PostgreSQL Unicode\nName=%3\nUser=%4\nPassword=\"%5\"\n"_s
                       .arg(m_strHost, port, database, user, password)
                       .toUtf8());
        return true;
    }

    // Runs SQL as the test's own role; the values go in as psql variables.
    bool Psql(const QString& sql, const QStringList& variables = {})
    {
        return RunPsql(m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase, sql, variables);
    }

    // One value from the server, or "(failed)".
    QString Query(const QString& sql)
    {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, m_strPassword);
        psql.setProcessEnvironment(env);
        psql.start(u"psql"_s, {u"-X"_s, u"-q"_s, u"-A"_s, u"-t"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s, m_strHost,
                               u"-p"_s, m_strPort, u"-U"_s, m_strUser, u"-d"_s, m_strDatabase, u"-c"_s, sql});
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
            return u"(failed)"_s;
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }

    // The server processes of the station's login: its open connections.
    QString Backends()
    {
        return Query(u"SELECT coalesce(string_agg(pid::text, ',' ORDER BY pid), '') FROM pg_stat_activity "
                     "WHERE usename = '%1'"_s.arg(kLogin));
    }

    // Ends the login's connections and waits until they are gone.
    bool EndConnections()
    {
        return Query(u"SELECT count(*) FILTER (WHERE NOT pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                     "WHERE usename = '%1'"_s.arg(kLogin))
            == u"0"_s;
    }

    QString Records(const QString& mac)
    {
        return Query(u"SELECT count(*) FROM test_results WHERE mac = '%1'"_s.arg(mac));
    }

    static CStationDb::TestResults Passed(const QString& mac)
    {
        CStationDb::TestResults r;
        r.strMAC = mac;
        r.strMAC2 = u"M2"_s;
        r.strASN = mac.right(8);
        r.strSN = u"S"_s + mac.right(11);
        r.nKeys = 1;
        r.nIsMAC1OK = r.nIsMAC2OK = r.nIsSNOK = r.nIsASNOK = 1;
        return r;
    }

private slots:
    void initTestCase()
    {
        m_bServer = TestServerFromEnvironment(m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase);
        if (!m_bServer && !Env("MORVANE_TEST_PG_REQUIRED").isEmpty())
            QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
        QVERIFY(m_dir.isValid());
        // Read by the driver manager at its first use, which is after this.
        QVERIFY2(WritePooledDriverList(m_dir.filePath(u"odbcinst.ini"_s)), "no [PostgreSQL Unicode] in /etc/odbcinst.ini");
        qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
        CSettings::SetFile(m_dir.filePath(u"Brenic.ini"_s));
        if (!m_bServer)
            return;
        // A login of the station role, as a station has; the test role may end
        // its connections because it is made a member of it.
        m_strLoginPassword = QString::number(QRandomGenerator::global()->generate64(), 16) + u";}"_s;
        QVERIFY(Psql(u"SELECT NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'login') AS missing \\gset\n"
                     "\\if :missing\n"
                     "CREATE ROLE :\"login\" LOGIN PASSWORD :'password' IN ROLE morvane_station;\n"
                     "\\else\n"
                     "ALTER ROLE :\"login\" LOGIN PASSWORD :'password';\n"
                     "\\endif\n"
                     "ALTER ROLE :\"login\" RESET ALL;\n"
                     "GRANT :\"login\" TO CURRENT_USER;\n"_s,
                     {u"login="_s + kLogin, u"password="_s + m_strLoginPassword}));
        QVERIFY(WriteSettings(m_strPort, m_strDatabase, kLogin, m_strLoginPassword));
    }

    void init()
    {
        if (!m_bServer)
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        QVERIFY(WriteSettings(m_strPort, m_strDatabase, kLogin, m_strLoginPassword));
        QVERIFY(EndConnections());
    }

    void cleanupTestCase()
    {
        if (m_bServer)
            Psql(u"ALTER ROLE :\"login\" RESET ALL;\n"_s, {u"login="_s + kLogin});
    }

    // What the other cases stand on: calls one after the other share one
    // server connection, and the pool holds no more than that one.
    void callsShareOnePooledConnection()
    {
        CBoxWatcher boxes;
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(RandomMac(), info), -1);
        const QString first = Backends();
        QVERIFY2(!first.isEmpty() && !first.contains(u','), qPrintable(first));
        for (int i = 0; i < 10; ++i) {
            QString hash;
            QCOMPARE(CStationDb::GetPwdHash(u"NO-SUCH"_s, hash), -2);
        }
        QCOMPARE(Backends(), first);
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // A connection in the pool that the server has ended: the next call, a
    // read or a write, goes through on a new one, its record stored once. A
    // read is sent on the dead connection and made again on a new one; a
    // write is sent only on a connection the server has just answered, also
    // when writes went out on that connection before.
    void deadPooledConnectionIsReplaced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("afterWrites");
        QTest::newRow("ended by an administrator, then a read") << u"terminate"_s << false << false;
        QTest::newRow("ended by an administrator, then a write") << u"terminate"_s << true << false;
        QTest::newRow("ended by the server's idle-session timeout, then a write") << u"idle timeout"_s << true << false;
        QTest::newRow("ended by the server's idle-session timeout, then a read") << u"idle timeout"_s << false << false;
        QTest::newRow("used by writes, ended by an administrator, then a write") << u"terminate"_s << true << true;
        QTest::newRow("used by writes, ended by the idle timeout, then a write") << u"idle timeout"_s << true << true;
        QTest::newRow("used by writes, ended by an administrator, then a read") << u"terminate"_s << false << true;
    }

    void deadPooledConnectionIsReplaced()
    {
        QFETCH(QString, how);
        QFETCH(bool, write);
        QFETCH(bool, afterWrites);
        CBoxWatcher boxes;
        CStationDb::PhoneInfo info;
        if (afterWrites) {
            // Before the timeout is set: these share one connection.
            for (int i = 0; i < 3; ++i) {
                QString hash;
                QCOMPARE(CStationDb::StoreTestResults(Passed(RandomMac()), hash), 0);
            }
        }
        // Long enough that a connection the test has just used is still there
        // when it looks (a sanitizer build is slow), well below CPTimeout.
        if (how == u"idle timeout"_s)
            QVERIFY(Psql(u"ALTER ROLE :\"login\" SET idle_session_timeout = '3s';\n"_s, {u"login="_s + kLogin}));
        const auto reset = qScopeGuard([&] { Psql(u"ALTER ROLE :\"login\" RESET ALL;\n"_s, {u"login="_s + kLogin}); });

        if (how == u"idle timeout"_s && afterWrites) {
            // The role's new setting counts from a connection's start.
            QVERIFY(EndConnections());
            QString hash;
            QCOMPARE(CStationDb::StoreTestResults(Passed(RandomMac()), hash), 0);
            QCOMPARE(CStationDb::StoreTestResults(Passed(RandomMac()), hash), 0);
        } else {
            QCOMPARE(CStationDb::GetPhoneInfo(RandomMac(), info), -1);
        }
        const QString before = Backends();
        QVERIFY2(!before.isEmpty() && !before.contains(u','), qPrintable(before));
        if (how == u"terminate"_s) {
            QVERIFY(EndConnections());
        } else {
            // Well below the pool's own timeout, which would replace it quietly.
            QDeadlineTimer deadline(5000);
            while (!Backends().isEmpty() && !deadline.hasExpired())
                QThread::msleep(50);
        }
        QCOMPARE(Backends(), QString());

        const QString mac = RandomMac();
        QString hash = u"kept"_s;
        if (write)
            QCOMPARE(CStationDb::StoreTestResults(Passed(mac), hash), 0);
        else
            QCOMPARE(CStationDb::GetPhoneInfo(mac, info), -1);
        // At once, before the new connection too idles out.
        const QString after = Backends();
        QVERIFY2(!after.isEmpty() && after != before, qPrintable(after));
        if (write) {
            QCOMPARE(hash, QString());
            QCOMPARE(Records(mac), u"1"_s);
        }
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // A call whose connection dies while the server runs it may have stored
    // its record or not: the station says the call failed and does not run it
    // again. Here the store waits for another transaction that holds the
    // phone's row, and its connection is ended meanwhile; the server undid
    // it, so no record is there, and none appears later.
    void callCutWhileRunningIsReportedNotRepeated()
    {
        CBoxWatcher boxes;
        const QString mac = RandomMac();
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(mac, info), -1); // the call below gets a pooled connection

        // Holds the phone's row for up to 20 s unless ended first.
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, m_strPassword);
        env.insert(u"PGAPPNAME"_s, u"morvane_pool_holder"_s);
        holder.setProcessEnvironment(env);
        holder.start(u"psql"_s, {u"-X"_s, u"-q"_s, u"-h"_s, m_strHost, u"-p"_s, m_strPort, u"-U"_s, m_strUser, u"-d"_s,
                                 m_strDatabase});
        QVERIFY(holder.waitForStarted());
        holder.write(u"BEGIN;\nINSERT INTO phones (mac, mac2, asn, sn) VALUES ('%1', 'x', 'x', 'x');\n"
                     "SELECT pg_sleep(20);\nROLLBACK;\n"_s.arg(mac).toUtf8());
        QVERIFY(holder.waitForBytesWritten(10000));
        holder.closeWriteChannel();
        auto endHolder = qScopeGuard([&] {
            Query(u"SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                  "WHERE application_name = 'morvane_pool_holder'"_s);
            holder.waitForFinished(10000);
        });
        QDeadlineTimer deadline(20000);
        while (Query(u"SELECT count(*) FROM pg_stat_activity WHERE application_name = 'morvane_pool_holder' "
                     "AND query LIKE '%pg_sleep%'"_s)
                   != u"1"_s
               && !deadline.hasExpired())
            QThread::msleep(20);
        QVERIFY2(!deadline.hasExpired(), "the holder never took the phone's row");

        // Ends the station's connection once it waits for the holder.
        QProcess ender;
        ender.setProcessEnvironment(env);
        ender.start(u"psql"_s, {u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s, m_strHost, u"-p"_s, m_strPort,
                                u"-U"_s, m_strUser, u"-d"_s, m_strDatabase, u"-c"_s,
                                u"DO $$ DECLARE victim integer; BEGIN\n"
                                "FOR i IN 1..400 LOOP\n"
                                "  PERFORM pg_stat_clear_snapshot();\n"
                                "  SELECT pid INTO victim FROM pg_stat_activity\n"
                                "   WHERE usename = '%1' AND wait_event_type = 'Lock';\n"
                                "  IF victim IS NOT NULL THEN PERFORM pg_terminate_backend(victim); RETURN; END IF;\n"
                                "  PERFORM pg_sleep(0.05);\n"
                                "END LOOP;\n"
                                "RAISE EXCEPTION 'the store never waited';\n"
                                "END $$;"_s.arg(kLogin)});
        QVERIFY(ender.waitForStarted());

        QString hash = u"kept"_s;
        QCOMPARE(CStationDb::StoreTestResults(Passed(mac), hash), 1);
        // Already seen to end while the message box's loop ran, or not yet.
        QVERIFY(ender.state() == QProcess::NotRunning || ender.waitForFinished(30000));
        QCOMPARE(ender.exitCode(), 0);
        QCOMPARE(hash, u"kept"_s);
        QCOMPARE(boxes.m_boxes.size(), 1);
        QVERIFY2(boxes.m_boxes[0].text.startsWith(u"DB access error."_s), qPrintable(boxes.m_boxes[0].text));
        QVERIFY2(boxes.m_boxes[0].text.contains(u"terminating connection"_s), qPrintable(boxes.m_boxes[0].text));

        endHolder.dismiss();
        Query(u"SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
              "WHERE application_name = 'morvane_pool_holder'"_s);
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
        QCOMPARE(Records(mac), u"0"_s);

        // The operator tests the phone again: stored once, on a new connection.
        QCOMPARE(CStationDb::StoreTestResults(Passed(mac), hash), 0);
        QCOMPARE(Records(mac), u"1"_s);
        QCOMPARE(boxes.m_boxes.size(), 1);
    }

    // An idle connection stays in the pool no longer than CPTimeout: the
    // next call after that closes it and opens another, and the station holds
    // one connection, not two.
    void idleConnectionIsClosedAfterTheTimeout()
    {
        CBoxWatcher boxes;
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(RandomMac(), info), -1);
        const QString before = Backends();
        QVERIFY2(!before.isEmpty() && !before.contains(u','), qPrintable(before));
        QThread::msleep((kIdleSeconds + 1) * 1000 + 100);
        QCOMPARE(CStationDb::GetPhoneInfo(RandomMac(), info), -1);
        const QString after = Backends();
        QVERIFY2(!after.isEmpty() && !after.contains(u',') && after != before, qPrintable(after));
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // A server restarted between two calls: the pooled connection is dead,
    // the next call opens a new one. On a server of the test's own, so that
    // no other test sees the restart, after a read and after writes.
    void serverRestartedBetweenCalls_data()
    {
        QTest::addColumn<bool>("afterWrites");
        QTest::newRow("after a read") << false;
        QTest::newRow("after writes") << true;
    }

    void serverRestartedBetweenCalls()
    {
        QFETCH(bool, afterWrites);
        const QString password = QString::number(QRandomGenerator::global()->generate64(), 16);
        QString dir; // the script makes the folder, so that the server's user may enter it
        auto startPostgres = [&](const QStringList& args, QString* out) {
            QProcess script;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"MORVANE_PG_PASSWORD"_s, password);
            if (!dir.isEmpty())
                env.insert(u"MORVANE_PG_DIR"_s, dir);
            script.setProcessEnvironment(env);
            script.start(QStringLiteral(MORVANE_START_POSTGRES), args);
            if (!script.waitForFinished(120000) || script.exitCode() != 0)
                return false;
            if (out)
                *out = QString::fromUtf8(script.readAllStandardOutput());
            return true;
        };
        QString lines;
        QVERIFY(startPostgres({}, &lines));
        dir = QRegularExpression(u"MORVANE_TEST_PG_DIR='([^']+)'"_s).match(lines).captured(1);
        QVERIFY2(!dir.isEmpty(), qPrintable(lines));
        const auto stop = qScopeGuard([&] { startPostgres({u"--stop"_s, dir, u"--remove"_s}, nullptr); });
        const QString port = QRegularExpression(u"MORVANE_TEST_PG_PORT='(\\d+)'"_s).match(lines).captured(1);
        QVERIFY2(!port.isEmpty(), qPrintable(lines));
        QVERIFY(WriteSettings(port, u"morvane"_s, u"morvane"_s, password));

        CBoxWatcher boxes;
        const QString mac = RandomMac();
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(mac, info), -1);
        if (afterWrites) {
            QString first;
            QCOMPARE(CStationDb::StoreTestResults(Passed(RandomMac()), first), 0);
            QCOMPARE(CStationDb::StoreTestResults(Passed(RandomMac()), first), 0);
        }
        QVERIFY(startPostgres({u"--stop"_s, dir}, nullptr));
        QVERIFY(startPostgres({u"--port"_s, port}, nullptr));
        QString hash = u"kept"_s;
        QCOMPARE(CStationDb::StoreTestResults(Passed(mac), hash), 0);
        QCOMPARE(CStationDb::GetPhoneInfo(mac, info), 0);
        QCOMPARE(info.strSN, u"S"_s + mac.right(11));
        QCOMPARE(boxes.Texts(), QStringList());
    }
};

QTEST_MAIN(TestOdbcPool)
#include "tst_odbcpool.moc"
