// A whole test run across a real network segment: two network namespaces
// joined by a veth pair, the station (its windows, offscreen) in one, the
// phone simulator in the other. The station learns the phone's MAC address
// the way it does on the line, from the kernel's neighbour table, filled by
// real address resolution; the results go to the embedded database.
//
// The test (root) builds the segment, then runs each case again in a child of
// itself started inside the station's namespace, so that the child's sockets
// and its /proc/net/arp are the namespace's. The child plays the operator.

#include "CBarCodeDlg.h"
#include "CBoxWatcher.h"
#include "CEmbeddedRecords.h"
#include "CScenario.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CStationDlg.h"
#include "CTestDlg.h"
#include "CTexts.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <net/if.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Set in the child: the phone's namespace and the ip program to enter it with.
const char kPhoneNsVar[] = "MORVANE_NETNS_PHONE";
const char kIpVar[] = "MORVANE_NETNS_IP";

// Names of this test's namespaces start so, followed by the pid of the run
// that made them; a run that was killed leaves some, the next one removes them.
const QString kPrefix = QStringLiteral("mvtn-");

const QString kStationIf = QStringLiteral("station0");
const QString kPhoneIf = QStringLiteral("phone0");
const QString kStationIp = QStringLiteral("10.213.0.1");
const QString kPhoneIp = QStringLiteral("10.213.0.2");

// The phone's address as the kernel is given it, and as the station writes it.
const QString kPhoneMacSet = QStringLiteral("00:1a:2b:3c:4d:5e");
const QString kPhoneMac = QStringLiteral("001A2B3C4D5E");
const QString kMac2Report = QStringLiteral("00-1a-2B-3c-4D-5f");
const QString kMac2Label = QStringLiteral("001A2B3C4D5F");
const QString kSn = QStringLiteral("SN0001");
const QString kAsn = QStringLiteral("ENV0001");
const QString kHash = QStringLiteral("$6$segment$Qx7/k0.vZ");

const QStringList kQuestionCommands = {
    QStringLiteral("LED1R"), QStringLiteral("LED1G"), QStringLiteral("LED1O"), QStringLiteral("LED2R"),
    QStringLiteral("LED2G"), QStringLiteral("LED2O"), QStringLiteral("DIS0"),  QStringLiteral("DIS1"),
    QStringLiteral("DIS2"),  QStringLiteral("AUDHS"), QStringLiteral("AUDHM"), QStringLiteral("AUDPS"),
    QStringLiteral("AUDPM")};

struct CRun {
    bool started = false;
    int exitCode = -1;
    QByteArray output;
};

CRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs = 10000)
{
    CRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    run.started = process.waitForStarted();
    if (!run.started)
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// What a signal handler needs to take the namespaces down: their files, as
// plain characters (nothing in a handler may allocate).
char g_nsFiles[2][256];

void ForgetNamespaceFiles()
{
    g_nsFiles[0][0] = g_nsFiles[1][0] = '\0';
}

// What "ip netns del" does: detach the namespace's mount and remove its file.
// The namespace, and the veth pair with it, goes with its last process.
void RemoveNamespaceFiles()
{
    for (char* file : g_nsFiles) {
        if (file[0]) {
            umount2(file, MNT_DETACH);
            unlink(file);
        }
    }
}

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
struct sigaction g_previous[std::size(kCleanupSignals)];

void OnFatalSignal(int signal)
{
    RemoveNamespaceFiles();
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i)
        if (kCleanupSignals[i] == signal)
            sigaction(signal, &g_previous[i], nullptr);
    raise(signal);
}

// The two namespaces and the veth pair between them, for one run of the test.
class CSegment
{
public:
    CSegment(const CSegment&) = delete;
    CSegment& operator=(const CSegment&) = delete;
    CSegment() = default;
    ~CSegment() { Remove(); }

    QString m_strIp;
    QString m_strStation;
    QString m_strPhone;

    // False with why set when the segment cannot be made; skip tells whether
    // that is the machine's doing (namespaces not permitted) rather than a fault.
    bool Create(const QString& ip, QString& why, bool& skip)
    {
        m_strIp = ip;
        RemoveStale();
        const QString pid = QString::number(QCoreApplication::applicationPid());
        const QString station = kPrefix + pid + QStringLiteral("-st");
        const QString phone = kPrefix + pid + QStringLiteral("-ph");
        skip = true;
        if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), station}, why))
            return false;
        Remember(0, m_strStation = station);
        if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), phone}, why))
            return false;
        Remember(1, m_strPhone = phone);
        if (!Ip({QStringLiteral("link"), QStringLiteral("add"), kStationIf, QStringLiteral("netns"), station,
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), kPhoneIf,
                 QStringLiteral("netns"), phone},
                why))
            return false;
        skip = false;
        return Ip({QStringLiteral("-n"), phone, QStringLiteral("link"), QStringLiteral("set"), kPhoneIf,
                   QStringLiteral("address"), kPhoneMacSet},
                  why)
            && Ip({QStringLiteral("-n"), station, QStringLiteral("address"), QStringLiteral("add"),
                   kStationIp + QStringLiteral("/24"), QStringLiteral("dev"), kStationIf},
                  why)
            && Ip({QStringLiteral("-n"), phone, QStringLiteral("address"), QStringLiteral("add"),
                   kPhoneIp + QStringLiteral("/24"), QStringLiteral("dev"), kPhoneIf},
                  why)
            && Ip({QStringLiteral("-n"), station, QStringLiteral("link"), QStringLiteral("set"), kStationIf,
                   QStringLiteral("up")},
                  why)
            && Ip({QStringLiteral("-n"), phone, QStringLiteral("link"), QStringLiteral("set"), kPhoneIf,
                   QStringLiteral("up")},
                  why);
    }

    // Each case resolves the phone's address anew.
    bool ForgetNeighbours(QString& why)
    {
        return Ip({QStringLiteral("-n"), m_strStation, QStringLiteral("neigh"), QStringLiteral("flush"),
                   QStringLiteral("all")},
                  why)
            && Ip({QStringLiteral("-n"), m_strPhone, QStringLiteral("neigh"), QStringLiteral("flush"),
                   QStringLiteral("all")},
                  why);
    }

    // True when every namespace this segment made is gone.
    bool Remove()
    {
        bool gone = true;
        QString why;
        for (QString* ns : {&m_strStation, &m_strPhone}) {
            if (ns->isEmpty())
                continue;
            if (!Ip({QStringLiteral("netns"), QStringLiteral("delete"), *ns}, why) && Exists(*ns)) {
                std::fprintf(stderr, "tst_netns: %s\n", qPrintable(why));
                gone = false;
            }
            ns->clear();
        }
        ForgetNamespaceFiles();
        return gone;
    }

    bool Exists(const QString& ns) const { return ListNamespaces().contains(ns); }

    QStringList ListNamespaces() const
    {
        const CRun run = RunProgram(m_strIp, {QStringLiteral("netns"), QStringLiteral("list")});
        QStringList names;
        for (const QByteArray& line : run.output.split('\n'))
            if (!line.trimmed().isEmpty())
                names.append(QString::fromLocal8Bit(line.trimmed().split(' ').first()));
        return names;
    }

private:
    bool Ip(const QStringList& arguments, QString& why) const
    {
        const CRun run = RunProgram(m_strIp, arguments);
        if (run.started && run.exitCode == 0)
            return true;
        why = QStringLiteral("'ip %1' failed: %2")
                  .arg(arguments.join(u' '),
                       run.started ? QString::fromLocal8Bit(run.output).trimmed() : QStringLiteral("did not start"));
        return false;
    }

    static void Remember(int index, const QString& ns)
    {
        const QByteArray file = QByteArrayLiteral("/run/netns/") + ns.toLocal8Bit();
        qstrncpy(g_nsFiles[index], file.constData(), sizeof g_nsFiles[index]);
    }

    // Namespaces of earlier runs whose process no longer exists, or whose pid
    // is this run's now (it has made none yet).
    void RemoveStale() const
    {
        const qint64 self = QCoreApplication::applicationPid();
        static const QRegularExpression name(QStringLiteral("^") + QRegularExpression::escape(kPrefix)
                                             + QStringLiteral("(\\d+)-(st|ph)$"));
        QString why;
        for (const QString& ns : ListNamespaces()) {
            const QRegularExpressionMatch match = name.match(ns);
            if (!match.hasMatch())
                continue;
            const pid_t pid = pid_t(match.captured(1).toInt());
            if (pid == self || (kill(pid, 0) != 0 && errno == ESRCH))
                Ip({QStringLiteral("netns"), QStringLiteral("delete"), ns}, why);
        }
    }
};

QString FindIp()
{
    QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return ip;
}

} // namespace

class TestNetns : public QObject
{
    Q_OBJECT

    const bool m_bInside = qEnvironmentVariableIsSet(kPhoneNsVar);

    // The parent's.
    CSegment m_segment;

    // The child's.
    std::unique_ptr<QTemporaryDir> m_pDir;
    std::unique_ptr<CStationDlg> m_pStation;
    std::unique_ptr<CScenario> m_pScenario;
    std::unique_ptr<CBoxWatcher> m_pBoxes;
    std::unique_ptr<QProcess> m_pPhone;
    QByteArray m_abPhoneLog;
    QString m_strDbFile;
    int m_nVerdictAtEnd = -2;

    // Runs the current case again inside the station's namespace; true when it passed there.
    bool RunInside()
    {
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + u':'
            + QString::fromLatin1(QTest::currentDataTag());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPhoneNsVar), m_segment.m_strPhone);
        environment.insert(QString::fromLatin1(kIpVar), m_segment.m_strIp);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(m_segment.m_strIp, {QStringLiteral("netns"), QStringLiteral("exec"), m_segment.m_strStation,
                                        QCoreApplication::applicationFilePath(), name});
        if (!child.waitForStarted())
            return false;
        const bool finished = child.waitForFinished(45000);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = child.readAll();
        for (const QByteArray& line : output.split('\n'))
            if (!line.isEmpty())
                std::printf("    [station namespace] %s\n", line.constData());
        std::fflush(stdout);
        if (!finished)
            qWarning("the run inside the station's namespace did not end in time");
        const QByteArray passed = "PASS   : TestNetns::" + name.toLatin1().replace(':', '(') + ')';
        return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
            && output.contains(passed);
    }

    // What the phone received from the station so far, in order.
    QStringList PhoneReceived()
    {
        if (m_pPhone)
            m_abPhoneLog += m_pPhone->readAllStandardOutput();
        QStringList received;
        for (const QByteArray& line : m_abPhoneLog.split('\n'))
            if (line.startsWith("recv "))
                received.append(QString::fromLatin1(line.mid(5)));
        return received;
    }

    void Step(const QString& name, CScenario::Step step) { m_pScenario->Then(name, std::move(step)); }

    void Expect(const QString& command)
    {
        Step(QStringLiteral("phone gets ") + command, [this, command] {
            const QStringList received = PhoneReceived();
            return !received.isEmpty() && received.last() == command;
        });
    }

    void ClickYes()
    {
        Step(QStringLiteral("click yes"), [] {
            CTestDlg* dlg = CScenario::Modal<CTestDlg>();
            if (!dlg || !dlg->m_btnYes.isVisible())
                return false;
            CScenario::PostClick(&dlg->m_btnYes);
            return true;
        });
    }

    // The phone on the other side of the segment, once the station listens.
    void PlugInThePhone()
    {
        Step(QStringLiteral("phone plugged in"), [this] {
            QString address;
            unsigned port = 0;
            if (!m_pStation->m_listenSocket.GetSockName(address, port) || port == 0)
                return false;
            m_pPhone = std::make_unique<QProcess>();
            m_pPhone->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_pPhone->start(qEnvironmentVariable(kIpVar),
                            {QStringLiteral("netns"), QStringLiteral("exec"), qEnvironmentVariable(kPhoneNsVar),
                             QStringLiteral(PHONESIM_PATH), QStringLiteral("--host"), kStationIp, QStringLiteral("--port"),
                             QString::number(port), QStringLiteral("--mac2"), kMac2Report, QStringLiteral("--key-delay-ms"),
                             QStringLiteral("2"), QStringLiteral("--alive-ms"), QStringLiteral("300"),
                             QStringLiteral("--end-code"), QStringLiteral("0")});
            return true;
        });
    }

    void EnterLabels(const QString& mac1)
    {
        Step(QStringLiteral("labels"), [mac1] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            dlg->m_editSN.setText(kSn);
            dlg->m_editMAC1.setText(mac1);
            dlg->m_editMAC2.setText(kMac2Label);
            dlg->m_editASN.setText(kAsn);
            CScenario::PostClick(&dlg->m_btnOK);
            return true;
        });
    }

    QList<QStringList> StoredResults() { return CEmbeddedRecords::Results(m_strDbFile); }
    int PasswordStatus(const QString& mac) { return CEmbeddedRecords::PasswordStatus(m_strDbFile, mac); }

    static QString Column(const QStringList& row, const char* name)
    {
        const qsizetype index = CSqliteAdmin::ResultColumns().indexOf(QString::fromLatin1(name));
        return index >= 0 && index < row.size() ? row[index] : QStringLiteral("(no column %1)").arg(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        if (m_bInside) {
            // The namespace's own interface, or this is not the station's side.
            QVERIFY2(if_nametoindex(qPrintable(kStationIf)) != 0,
                     "not inside the station's network namespace: no interface station0");
            return;
        }
        if (geteuid() != 0)
            QSKIP("needs root: it creates network namespaces and a veth pair (run the test as root)");
        const QString ip = FindIp();
        if (ip.isEmpty())
            QSKIP("the ip program is missing (Debian package iproute2)");
        QString why;
        bool skip = false;
        if (!m_segment.Create(ip, why, skip)) {
            m_segment.Remove();
            if (skip)
                QSKIP(qPrintable(QStringLiteral("network namespaces with a veth pair are not permitted here: ") + why));
            QFAIL(qPrintable(why));
        }
        for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction action = {};
            action.sa_handler = OnFatalSignal;
            sigemptyset(&action.sa_mask);
            sigaction(kCleanupSignals[i], &action, &g_previous[i]);
        }
    }

    void cleanupTestCase()
    {
        if (m_bInside)
            return;
        const QString station = m_segment.m_strStation;
        const QString phone = m_segment.m_strPhone;
        QVERIFY(m_segment.Remove());
        const QStringList left = m_segment.ListNamespaces();
        QVERIFY2(!left.contains(station) && !left.contains(phone), qPrintable(left.join(u' ')));
    }

    void init()
    {
        if (!m_bInside) {
            QString why;
            QVERIFY2(m_segment.ForgetNeighbours(why), qPrintable(why));
            return;
        }
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pDir->isValid());
        QVERIFY(CEmbeddedRecords::Prepare(m_pDir->path(), kAsn, kHash, m_strDbFile));

        CStationDlg::SetListenPort(0);
        m_pStation = std::make_unique<CStationDlg>();
        m_pScenario = std::make_unique<CScenario>();
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_abPhoneLog.clear();
        m_nVerdictAtEnd = -2;
    }

    void cleanup()
    {
        if (!m_bInside)
            return;
        if (m_pPhone && m_pPhone->state() != QProcess::NotRunning) {
            m_pPhone->kill();
            m_pPhone->waitForFinished();
        }
        m_pPhone.reset();
        m_pStation.reset();
        m_pBoxes.reset();
        m_pScenario.reset();
        CSettings::SetFile(QString());
        m_pDir.reset();
    }

    void phoneOnTheSegment_data()
    {
        QTest::addColumn<QString>("mac1Label");
        QTest::addColumn<bool>("passes");
        QTest::newRow("labels match") << kPhoneMac << true;
        QTest::newRow("MAC1 label in lower case") << kPhoneMac.toLower() << true;
        QTest::newRow("MAC1 label of another phone") << QStringLiteral("001A2B3C4D60") << false;
    }

    // The operator enters the labels; with the phone's own MAC address on the
    // MAC1 label the test runs to the end (every key, every Yes) and the phone
    // sets its password, otherwise the station refuses it at once. Either way
    // one result is stored.
    void phoneOnTheSegment()
    {
        if (!m_bInside) {
            QVERIFY2(RunInside(), "failed inside the station's namespace: see its output above");
            return;
        }
        QFETCH(QString, mac1Label);
        QFETCH(bool, passes);

        PlugInThePhone();
        EnterLabels(mac1Label);
        if (passes) {
            for (const QString& command : kQuestionCommands) {
                Expect(command);
                ClickYes();
            }
            Expect(QStringLiteral("END1") + kHash);
            Step(QStringLiteral("verdict OK"), [] {
                CTestDlg* dlg = CScenario::Modal<CTestDlg>();
                return dlg && dlg->m_picPhone.m_nVerdict == 0;
            });
            Step(QStringLiteral("phone unplugged"), [this] {
                if (CTestDlg* dlg = CScenario::Modal<CTestDlg>())
                    m_nVerdictAtEnd = dlg->m_picPhone.m_nVerdict;
                m_pPhone->terminate();
                return true;
            });
        } else {
            Step(QStringLiteral("MAC1 refused"), [this] { return !m_pBoxes->m_boxes.isEmpty(); });
        }
        Step(QStringLiteral("test dialog ended"),
             [this] { return QApplication::activeModalWidget() == m_pStation.get(); });
        Step(QStringLiteral("close the station"), [this] {
            CScenario::PostClick(&m_pStation->m_btnClose);
            return true;
        });
        const bool done = m_pScenario->Run([this] { m_pStation->exec(); }, 25000);
        QVERIFY2(m_pPhone, "the station never listened");
        // False also when the phone had already gone, so the state decides.
        m_pPhone->waitForFinished(10000);
        const bool phoneEnded = m_pPhone->state() == QProcess::NotRunning;
        const QStringList received = PhoneReceived();
        QVERIFY2(done, qPrintable(m_pScenario->Failure() + QStringLiteral("; the phone got: ") + received.join(u' ')));
        QVERIFY2(phoneEnded, "the phone did not go");
        QVERIFY2(m_abPhoneLog.contains("info connected to " + kStationIp.toLatin1()), m_abPhoneLog.constData());

        const QList<QStringList> rows = StoredResults();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(Column(rows[0], "mac"), mac1Label);
        if (passes) {
            QCOMPARE(received, QStringList({QStringLiteral("START"), QStringLiteral("KBD1"), QStringLiteral("KBD0")})
                                   + kQuestionCommands + QStringList{QStringLiteral("END1") + kHash});
            QCOMPARE(m_pBoxes->Texts(), QStringList());
            QCOMPARE(m_nVerdictAtEnd, 0);
            QCOMPARE(m_pStation->m_stLastPhone.text(), kPhoneMac + QStringLiteral(" OK"));
            QCOMPARE(Column(rows[0], "keys"), QString::number((1 << 30) - 1));
            for (const char* check : {"mac1_ok", "mac2_ok", "sn_ok", "asn_ok"})
                QCOMPARE(Column(rows[0], check), QStringLiteral("1"));
            QCOMPARE(PasswordStatus(kPhoneMac), 1);
        } else {
            // Refused before the test: the phone heard nothing and was let go.
            QCOMPARE(received, QStringList());
            QCOMPARE(m_pPhone->exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_pPhone->exitCode(), 0);
            QCOMPARE(m_pBoxes->Texts(), QStringList{CTexts::Format(CTexts::IDS_WRONG_MAC1, {kPhoneMac, mac1Label})});
            QCOMPARE(m_pBoxes->m_boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(m_pStation->m_stLastPhone.text(), kPhoneMac + QStringLiteral(" Wrong"));
            QCOMPARE(Column(rows[0], "mac1_ok"), QStringLiteral("0"));
            QCOMPARE(Column(rows[0], "keys"), QStringLiteral("0"));
            QCOMPARE(PasswordStatus(mac1Label), -1);
            QCOMPARE(PasswordStatus(kPhoneMac), -1);
        }
    }
};

QTEST_MAIN(TestNetns)
#include "tst_netns.moc"
