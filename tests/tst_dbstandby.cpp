// A station whose [DB] Server lists two PostgreSQL servers: one a server in
// recovery (a standby: it answers, but only for reading), the other the
// writable primary, each started by tools/start-postgres.sh on a port of its
// own. A write must land on the primary whatever the order of the list, and
// past a server that is not there at all. Without PostgreSQL it skips,
// unless MORVANE_TEST_PG_REQUIRED is set (CI), when that is a failure.

#include "CBoxWatcher.h"
#include "CSettings.h"
#include "CStationDb.h"
#include "RunPsql.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kPassword = QStringLiteral("standby;}pw");

struct CRun {
    int exitCode = -1;
    QByteArray output;
};

CRun Run(const QString& program, const QStringList& arguments, const QStringList& environment = {})
{
    CRun run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = process.readAllStandardOutput() + process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// A port on which nothing listens (bound, read and let go again).
QString FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QString port;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = QString::number(ntohs(address.sin_port));
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The newest PostgreSQL's pg_ctl.
QString PgCtl()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString path = QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(version);
        if (QFile::exists(path))
            return path;
    }
    return QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
}

} // namespace

class TestDbStandby : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settingsDir;
    QString m_strPrimaryPort, m_strPrimaryDir, m_strStandbyPort, m_strStandbyDir;

    // Starts a server; false with why when it cannot.
    static bool Start(QString& port, QString& dir, QString& why)
    {
        const CRun started = Run(QStringLiteral(MORVANE_START_POSTGRES), {},
                                 {QStringLiteral("MORVANE_PG_PASSWORD=") + kPassword});
        static const QRegularExpression line(QStringLiteral("^MORVANE_TEST_PG_(PORT|DIR)='([^']*)'$"),
                                             QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : line.globalMatch(QString::fromLocal8Bit(started.output)))
            (match.captured(1) == QStringLiteral("PORT") ? port : dir) = match.captured(2);
        why = QString::fromLocal8Bit(started.output);
        return started.exitCode == 0 && !port.isEmpty() && !dir.isEmpty();
    }

    // pg_ctl as the user the server runs as: "postgres" when the test is root.
    static CRun PgCtlAsServer(const QStringList& arguments)
    {
        if (geteuid() == 0)
            return Run(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                              QStringLiteral("--"), PgCtl()}
                                                      + arguments);
        return Run(PgCtl(), arguments);
    }

    bool WriteSettings(const QString& server)
    {
        QFile ini(m_settingsDir.filePath(QStringLiteral("Brenic.ini")));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        ini.write(QStringLiteral("[DB]\nServer=%1\nName=morvane\nUser=morvane\nPassword=%2\n"
                                 "Driver=PostgreSQL Unicode\nTimeout=30\n")
                      .arg(server, kPassword)
                      .toUtf8());
        ini.close();
        CSettings::SetFile(ini.fileName());
        return true;
    }

private slots:
    void initTestCase()
    {
        const bool required = qEnvironmentVariableIsSet("MORVANE_TEST_PG_REQUIRED");
        QString why;
        if (PgCtl().isEmpty() || !Start(m_strStandbyPort, m_strStandbyDir, why)
            || !Start(m_strPrimaryPort, m_strPrimaryDir, why)) {
            if (required)
                QFAIL(qPrintable(QStringLiteral("no PostgreSQL server could be started: ") + why));
            QSKIP("no PostgreSQL server could be started (apt-get install postgresql)");
        }
        QVERIFY(m_settingsDir.isValid());

        // Started again in recovery, it takes logins but no writes, as a
        // standby does; there is no primary for it to follow.
        CRun run = PgCtlAsServer({QStringLiteral("-D"), m_strStandbyDir, QStringLiteral("stop"), QStringLiteral("-m"),
                                  QStringLiteral("fast"), QStringLiteral("-w")});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QFile signal(m_strStandbyDir + QStringLiteral("/standby.signal"));
        QVERIFY(signal.open(QIODevice::WriteOnly));
        signal.close();
        // Its log says why, should it not come up.
        const QString log = m_strStandbyDir + QStringLiteral("/server.log");
        run = PgCtlAsServer({QStringLiteral("-D"), m_strStandbyDir, QStringLiteral("-l"), log, QStringLiteral("-w"),
                             QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("start")});
        if (run.exitCode != 0) {
            QFile text(log);
            if (text.open(QIODevice::ReadOnly))
                run.output += "\n" + text.readAll().right(4000);
        }
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY(RunPsql(kHost, m_strStandbyPort, QStringLiteral("morvane"), kPassword, QStringLiteral("morvane"),
                        QStringLiteral("SELECT 1 / pg_is_in_recovery()::int;\n"), {}));
    }

    void cleanupTestCase()
    {
        for (const QString& dir : {m_strStandbyDir, m_strPrimaryDir})
            if (!dir.isEmpty())
                Run(QStringLiteral(MORVANE_START_POSTGRES), {QStringLiteral("--stop"), dir, QStringLiteral("--remove")});
    }

    // Server lists ("S" the standby, "P" the primary, "-" nothing listening)
    // and what a final store gives: stored on the primary, or the database
    // error box with the driver's words.
    void writeLandsOnThePrimary_data()
    {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<int>("expected"); // the call's result; 0: stored on the primary once
        QTest::addColumn<QString>("box");  // part of the error box's text; empty: no box

        QTest::newRow("standby first") << QStringLiteral("S,P") << 0 << QString();
        QTest::newRow("primary first") << QStringLiteral("P,S") << 0 << QString();
        QTest::newRow("nothing listening first") << QStringLiteral("-,S,P") << 0 << QString();
        QTest::newRow("the standby alone, as a list") << QStringLiteral("S") << 1 << QStringLiteral("session is read-only");
        QTest::newRow("nothing listening, then the standby")
            << QStringLiteral("-,S") << 1 << QStringLiteral("session is read-only");
        // One server in the host,port form is taken as it stands, standby or not.
        QTest::newRow("the standby alone, as host,port") << QStringLiteral("S,") << -1 << QString();
    }

    void writeLandsOnThePrimary()
    {
        QFETCH(QString, servers);
        QFETCH(int, expected);
        QFETCH(QString, box);
        const QString dead = FreePort();
        QVERIFY(!dead.isEmpty());
        const auto portOf = [&](const QString& marker) {
            return marker == u'S' ? m_strStandbyPort : marker == u'P' ? m_strPrimaryPort : dead;
        };
        // "X," is the one-server form host,port; else each entry is host:port.
        QString server;
        if (servers.endsWith(u',')) {
            server = kHost + u',' + portOf(servers.left(1));
        } else {
            QStringList entries;
            for (const QString& marker : servers.split(u','))
                entries.append(kHost + u':' + portOf(marker));
            server = entries.join(u',');
        }
        QVERIFY(WriteSettings(server));

        CStationDb::TestResults results;
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        results.strMAC = run.right(12).toUpper();
        results.strSN = QStringLiteral("SN-STANDBY");
        results.strASN = QStringLiteral("ENV-STANDBY");
        results.strRunID = run;
        QString hash;
        CBoxWatcher boxes;
        const DbResult got = CStationDb::StoreTestResults(results, hash);
        QCOMPARE(got, DbResult(expected));
        if (box.isEmpty()) {
            QCOMPARE(boxes.Texts(), QStringList());
        } else {
            QCOMPARE(boxes.m_boxes.size(), 1);
            QVERIFY2(boxes.m_boxes[0].text.startsWith(QStringLiteral("DB access error.")) && boxes.m_boxes[0].text.contains(box),
                     qPrintable(boxes.m_boxes[0].text));
        }
        if (expected == 0)
            QVERIFY2(RunPsql(kHost, m_strPrimaryPort, QStringLiteral("morvane"), kPassword, QStringLiteral("morvane"),
                             QStringLiteral("SELECT 1 / (count(*) = 1)::int FROM test_results WHERE run_id = :'run';\n"),
                             {QStringLiteral("run=") + run}),
                     "the run is not stored once on the primary");
    }
};

QTEST_MAIN(TestDbStandby)
#include "tst_dbstandby.moc"
