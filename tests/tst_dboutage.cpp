// Database calls against a real PostgreSQL that stops answering. The server
// (tools/start-postgres.sh) runs in a network namespace of the test's own,
// reached from the test's process across a veth pair; then the server is
// frozen (SIGSTOP of the postmaster and its backends), its link is taken down,
// or its packets are dropped (nftables). Each call must give up at its
// deadline with the database error box that names the server and the wait,
// the windows repainting meanwhile, and once the fault is gone the next call
// on the same process must work.
//
// It needs root, ip and nft; without them it skips, unless
// MORVANE_TEST_PG_REQUIRED is set (CI), when that is a failure.

#include "CBoxWatcher.h"
#include "CSettings.h"
#include "CStationDb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kServerIp = QStringLiteral("10.215.0.2");
const QString kStationIp = QStringLiteral("10.215.0.1");
constexpr int kTimeoutS = 2;
// The calls that must be answered get a deadline a loaded machine meets:
// a first login to a fresh server can take longer than the short one.
constexpr int kHealthyTimeoutS = 60;

struct CRun {
    int exitCode = -1;
    QByteArray output;
};

CRun Run(const QString& program, const QStringList& arguments, const QStringList& environment = {},
         int timeoutMs = 60000)
{
    CRun run;
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = process.readAllStandardOutput() + process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

bool Ip(const QStringList& arguments, QString* why = nullptr)
{
    const CRun run = Run(QStringLiteral("ip"), arguments);
    if (run.exitCode != 0 && why)
        *why = QStringLiteral("ip %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(run.output));
    return run.exitCode == 0;
}

// The postmaster and every process below it.
QList<pid_t> ServerProcesses(pid_t postmaster)
{
    QList<pid_t> found{postmaster};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number || found.contains(pid))
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && found.contains(pid_t(fields[1].toInt()))) {
                found.append(pid);
                grew = true;
            }
        }
    }
    return found;
}

// A window that counts how often it was painted.
class CPaintCounter : public QWidget
{
public:
    int m_nPaints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++m_nPaints; }
};

} // namespace

class TestDbOutage : public QObject
{
    Q_OBJECT

    QString m_strNs, m_strStationIf, m_strServerIf;
    QString m_strPort, m_strPassword, m_strDir;
    QTemporaryDir m_settingsDir;
    bool m_bReady = false;

    static void RemoveStale()
    {
        // Namespaces of earlier runs that were killed: their servers go with them.
        const CRun list = Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
        static const QRegularExpression ours(QStringLiteral("^mvdo-(\\d+)"));
        for (const QString& line : QString::fromLocal8Bit(list.output).split(u'\n')) {
            const QRegularExpressionMatch match = ours.match(line);
            if (!match.hasMatch() || kill(pid_t(match.captured(1).toInt()), 0) == 0)
                continue;
            const QString ns = line.section(u' ', 0, 0);
            const CRun pids = Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), ns});
            for (const QByteArray& pid : pids.output.split('\n'))
                if (pid.toInt() > 0)
                    kill(pid_t(pid.toInt()), SIGKILL);
            Ip({QStringLiteral("netns"), QStringLiteral("del"), ns});
        }
        // A namespace goes away in the background; its pair's end here, which
        // holds the station's address, is removed at once.
        static const QRegularExpression end(QStringLiteral("^mvdo(\\d+)s$"));
        for (const QString& name : QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QRegularExpressionMatch match = end.match(name);
            if (match.hasMatch() && kill(pid_t(match.captured(1).toInt()), 0) != 0)
                Ip({QStringLiteral("link"), QStringLiteral("del"), name});
        }
    }

    // The settings every call reads, with the given deadline.
    bool WriteSettings(int timeoutS)
    {
        QFile ini(m_settingsDir.filePath(QStringLiteral("Brenic.ini")));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        ini.write(QStringLiteral("[DB]\nServer=%1,%2\nName=morvane\nUser=morvane\nPassword=%3\n"
                                 "Driver=PostgreSQL Unicode\nTimeout=%4\n")
                      .arg(kServerIp, m_strPort, m_strPassword)
                      .arg(timeoutS)
                      .toUtf8());
        ini.close();
        CSettings::SetFile(ini.fileName());
        return true;
    }

    void Call(const QString& which, int& result)
    {
        if (which == QStringLiteral("sp_GetPhoneInfo")) {
            CStationDb::PhoneInfo info;
            result = CStationDb::GetPhoneInfo(QStringLiteral("001A2B3C4D5E"), info);
        } else if (which == QStringLiteral("sp_StoreTestResults")) {
            CStationDb::TestResults results;
            results.strMAC = QStringLiteral("001A2B3C4D5E");
            results.strSN = QStringLiteral("SN-OUTAGE");
            results.strASN = QStringLiteral("ENV-OUTAGE");
            QString hash;
            result = CStationDb::StoreTestResults(results, hash);
        } else {
            result = CStationDb::SetPasswordStatus(QStringLiteral("001A2B3C4D5E"), true, QString());
        }
    }

    // Starts (fault) or ends the fault; false with why when it cannot.
    bool Fault(const QString& fault, bool on, QString& why)
    {
        if (fault == QStringLiteral("server frozen")) {
            QFile pidFile(m_strDir + QStringLiteral("/postmaster.pid"));
            if (!pidFile.open(QIODevice::ReadOnly)) {
                why = QStringLiteral("no postmaster.pid");
                return false;
            }
            const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
            // The postmaster first when freezing, so that it starts no more backends; last when thawing.
            QList<pid_t> processes = ServerProcesses(postmaster);
            if (!on)
                std::reverse(processes.begin(), processes.end());
            for (pid_t pid : processes)
                kill(pid, on ? SIGSTOP : SIGCONT);
            return true;
        }
        if (fault == QStringLiteral("link down")) {
            if (!Ip({QStringLiteral("-n"), m_strNs, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"),
                     m_strServerIf, on ? QStringLiteral("down") : QStringLiteral("up")},
                    &why))
                return false;
            if (on)
                return true;
            // Up again once both ends have their carrier.
            const auto up = [this] {
                QFile state(QStringLiteral("/sys/class/net/%1/operstate").arg(m_strStationIf));
                return state.open(QIODevice::ReadOnly) && state.readAll().trimmed() == "up";
            };
            if (!QTest::qWaitFor(up, 10000)) {
                why = QStringLiteral("the link did not come up again");
                return false;
            }
            // The kernel may still hold the server's address as unreachable
            // from the outage ("No route to host" for a while): that is the
            // link's business, not the station's, so it is asked afresh.
            return Ip({QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("dev"), m_strStationIf}, &why);
        }
        const QString table = QStringLiteral("mvdo");
        const QStringList nft = {QStringLiteral("netns"), QStringLiteral("exec"), m_strNs, QStringLiteral("nft")};
        if (!on) {
            const CRun run = Run(QStringLiteral("ip"), nft + QStringList{QStringLiteral("delete"), QStringLiteral("table"),
                                                                         QStringLiteral("inet"), table});
            why = QString::fromLocal8Bit(run.output);
            return run.exitCode == 0;
        }
        // nft reads its rules from a file: one of the test's own.
        QFile rules(m_settingsDir.filePath(QStringLiteral("drop.nft")));
        if (!rules.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        rules.write(QStringLiteral("table inet %1 {\n"
                                   "  chain input {\n"
                                   "    type filter hook input priority 0; policy accept;\n"
                                   "    tcp dport %2 drop\n"
                                   "  }\n"
                                   "}\n")
                        .arg(table, m_strPort)
                        .toUtf8());
        rules.close();
        const CRun load = Run(QStringLiteral("ip"), nft + QStringList{QStringLiteral("-f"), rules.fileName()});
        why = QString::fromLocal8Bit(load.output);
        return load.exitCode == 0;
    }

private slots:
    void initTestCase()
    {
        const bool required = qEnvironmentVariableIsSet("MORVANE_TEST_PG_REQUIRED");
        QString missing;
        if (geteuid() != 0)
            missing = QStringLiteral("the test needs root for network namespaces");
        else if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            missing = QStringLiteral("no ip program (apt-get install iproute2)");
        else if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            missing = QStringLiteral("no nft program (apt-get install nftables)");
        if (!missing.isEmpty()) {
            if (required)
                QFAIL(qPrintable(missing));
            QSKIP(qPrintable(missing));
        }
        QVERIFY(m_settingsDir.isValid());
        RemoveStale();

        const QString id = QString::number(getpid());
        m_strNs = QStringLiteral("mvdo-") + id;
        m_strStationIf = QStringLiteral("mvdo%1s").arg(id);
        m_strServerIf = QStringLiteral("mvdo%1p").arg(id);
        QString why;
        if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), m_strNs}, &why)) {
            if (required)
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        QVERIFY2(Ip({QStringLiteral("link"), QStringLiteral("add"), m_strStationIf, QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_strServerIf,
                     QStringLiteral("netns"), m_strNs},
                    &why),
                 qPrintable(why));
        QVERIFY2(Ip({QStringLiteral("addr"), QStringLiteral("add"), kStationIp + QStringLiteral("/24"),
                     QStringLiteral("dev"), m_strStationIf},
                    &why),
                 qPrintable(why));
        QVERIFY2(Ip({QStringLiteral("link"), QStringLiteral("set"), m_strStationIf, QStringLiteral("up")}, &why),
                 qPrintable(why));
        QVERIFY2(Ip({QStringLiteral("-n"), m_strNs, QStringLiteral("addr"), QStringLiteral("add"),
                     kServerIp + QStringLiteral("/24"), QStringLiteral("dev"), m_strServerIf},
                    &why),
                 qPrintable(why));
        QVERIFY2(Ip({QStringLiteral("-n"), m_strNs, QStringLiteral("link"), QStringLiteral("set"), m_strServerIf,
                     QStringLiteral("up")},
                    &why),
                 qPrintable(why));
        QVERIFY2(Ip({QStringLiteral("-n"), m_strNs, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                     QStringLiteral("up")},
                    &why),
                 qPrintable(why));

        m_strPassword = QStringLiteral("outage%1").arg(id);
        const CRun started = Run(QStringLiteral("ip"),
                                 {QStringLiteral("netns"), QStringLiteral("exec"), m_strNs,
                                  QStringLiteral(MORVANE_START_POSTGRES), QStringLiteral("--listen"), kServerIp},
                                 {QStringLiteral("MORVANE_PG_PASSWORD=") + m_strPassword}, 120000);
        QVERIFY2(started.exitCode == 0, started.output.constData());
        static const QRegularExpression line(QStringLiteral("^MORVANE_TEST_PG_(PORT|DIR)='([^']*)'$"),
                                             QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : line.globalMatch(QString::fromLocal8Bit(started.output)))
            (match.captured(1) == QStringLiteral("PORT") ? m_strPort : m_strDir) = match.captured(2);
        QVERIFY2(!m_strPort.isEmpty() && !m_strDir.isEmpty(), started.output.constData());

        QVERIFY(WriteSettings(kHealthyTimeoutS));
        m_bReady = true;
    }

    void cleanupTestCase()
    {
        if (!m_strDir.isEmpty()) {
            // A case that failed half way may have left the server frozen.
            QString ignored;
            Fault(QStringLiteral("server frozen"), false, ignored);
            Run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), m_strNs,
                                       QStringLiteral(MORVANE_START_POSTGRES), QStringLiteral("--stop"), m_strDir,
                                       QStringLiteral("--remove")});
        }
        if (!m_strNs.isEmpty()) {
            // Both ends of the pair at once: the namespace itself may take a
            // while to go, and the next run uses the same addresses.
            Ip({QStringLiteral("link"), QStringLiteral("del"), m_strStationIf});
            Ip({QStringLiteral("netns"), QStringLiteral("del"), m_strNs});
        }
    }

    // Every fault with every call the test run makes while the phone waits.
    void callGivesUpAtItsDeadline_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("call");
        for (const char* fault : {"server frozen", "link down", "packets dropped"})
            for (const char* call : {"sp_GetPhoneInfo", "sp_StoreTestResults", "sp_SetPasswordStatus"})
                QTest::addRow("%s, %s", fault, call) << QString::fromLatin1(fault) << QString::fromLatin1(call);
    }

    void callGivesUpAtItsDeadline()
    {
        QFETCH(QString, fault);
        QFETCH(QString, call);
        QVERIFY(m_bReady);
        int result = -100;
        {
            // The server answers before the fault.
            CBoxWatcher boxes;
            Call(call, result);
            QVERIFY2(boxes.m_boxes.isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
            QVERIFY(result != 1);
        }

        QString why;
        QVERIFY2(Fault(fault, true, why), qPrintable(why));
        auto undo = qScopeGuard([&] {
            QString ignored;
            Fault(fault, false, ignored);
        });

        CPaintCounter window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList log;
        bool inCall = false;
        int paintsAtStart = -1;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            if (!inCall)
                return;
            if (paintsAtStart < 0)
                paintsAtStart = window.m_nPaints;
            else if (window.m_nPaints > paintsAtStart && !log.contains(QStringLiteral("repainted")))
                log.append(QStringLiteral("repainted"));
            window.update();
        });
        ticks.start(100);
        CBoxWatcher boxes;
        boxes.SetAnswerer([&](QMessageBox& box) {
            log.append(QStringLiteral("box"));
            QTimer::singleShot(0, &box, [&box] { CBoxWatcher::Click(box, QMessageBox::Ok); });
        });
        QVERIFY(WriteSettings(kTimeoutS));
        auto healthy = qScopeGuard([this] { WriteSettings(kHealthyTimeoutS); });
        inCall = true;
        Call(call, result);
        inCall = false;
        log.append(QStringLiteral("returned"));
        QCOMPARE(result, 1);
        QCOMPARE(log, (QStringList{QStringLiteral("repainted"), QStringLiteral("box"), QStringLiteral("returned")}));
        QCOMPARE(boxes.Texts(),
                 QStringList{QStringLiteral("DB access error.\nSource:Morvane\nDescription:The database server %1,%2 "
                                            "did not answer within %3 seconds.")
                                 .arg(kServerIp, m_strPort)
                                 .arg(kTimeoutS)});

        // The fault over, the same process calls again and gets its answer.
        healthy.dismiss();
        QVERIFY(WriteSettings(kHealthyTimeoutS));
        undo.dismiss();
        QVERIFY2(Fault(fault, false, why), qPrintable(why));
        CBoxWatcher after;
        Call(call, result);
        QVERIFY2(after.m_boxes.isEmpty(), qPrintable(after.Texts().join(u'\n')));
        QVERIFY(result != 1);
    }
};

QTEST_MAIN(TestDbOutage)
#include "tst_dboutage.moc"
