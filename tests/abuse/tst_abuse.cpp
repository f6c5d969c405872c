// The station program under a hostile network. Each case attacks the real
// morvane binary on its own network segment the way a broken or malicious
// peer would, while a virtual operator answers whatever the station shows;
// each ends with the station still serving: the next phone is announced and
// a whole passing run completes. The station's CPU time and resident memory,
// read from /proc, are printed per case and held to generous ceilings: a
// station that spins or hoards what it is sent exceeds them by far.
#include "CEmbeddedRecords.h"
#include "CStationRig.h"
#include "CTestPeer.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Generous: an idle station uses next to nothing, and what a peer sends is
// held back by TCP, not by the station's memory.
constexpr double kIdleCpuShare = 0.25;   // of the wall time while nothing is to be done
constexpr qint64 kRssGrowthKb = 64 * 1024; // over a whole case

void Wait(int ms)
{
    QTest::qWait(ms);
}

} // namespace

class TestAbuse : public QObject
{
    Q_OBJECT

    std::unique_ptr<CStationRig> m_pRig;
    CStationRig::Labels m_labels;
    CStationRig::Usage m_before;
    QElapsedTimer m_clock;
    int m_nPassed = 0;

    // The peer's connection taken by a test run: labels entered, boxes answered, "START" received.
    bool StartTest(CTestPeer& peer, bool readStart = true)
    {
        if (!m_pRig->EnterLabels(m_labels))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            for (const CStationRig::Window& window : m_pRig->Windows()) {
                if (window.kind == CStationRig::Box)
                    m_pRig->Press(window, QStringLiteral("Return")); // "Phone already tested."
                else if (window.kind == CStationRig::TestDialog && !readStart)
                    return true;
            }
            if (readStart) {
                peer.ReadAvailable();
                if (CTestPeer::Frames(peer.m_abReceived).contains("START"))
                    return true;
            }
            Wait(30);
        }
        return false;
    }

    // The end of every case: nothing waits any more, the next phone runs through, bounds held.
    void StillServing()
    {
        QString why;
        QVERIFY2(m_pRig->CancelWaiting(60000, why), qPrintable(why));
        const int before = int(CEmbeddedRecords::Results(m_pRig->DbFile()).size());
        QVERIFY2(m_pRig->PassingRun(m_labels, why) == CStationRig::Passed, qPrintable(why));
        const QList<QStringList> rows = CEmbeddedRecords::Results(m_pRig->DbFile());
        QCOMPARE(rows.size(), before + 1);
        QCOMPARE(rows.last().value(2), m_labels.mac1);
        QCOMPARE(rows.last().value(6), QString::number(0x3FFFFFFF)); // every key
        QCOMPARE(rows.last().mid(10, 4), QStringList(4, QStringLiteral("1")));
        QCOMPARE(CEmbeddedRecords::PasswordStatus(m_pRig->DbFile(), m_labels.mac1), 1);

        const CStationRig::Usage after = m_pRig->StationUsage();
        std::printf("    figures %-28s cpu %.2f s in %.1f s, rss %lld kB before, %lld kB after\n",
                    QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction(),
                    after.cpuSeconds - m_before.cpuSeconds, double(m_clock.elapsed()) / 1000.0,
                    static_cast<long long>(m_before.rssKb), static_cast<long long>(after.rssKb));
        std::fflush(stdout);
        QVERIFY2(after.rssKb - m_before.rssKb < kRssGrowthKb, "the station's memory grew beyond the bound");
    }

    // The station's CPU share over a stretch in which it has nothing to do.
    double IdleShare(int ms)
    {
        const double cpu = m_pRig->StationUsage().cpuSeconds;
        Wait(ms);
        return (m_pRig->StationUsage().cpuSeconds - cpu) * 1000.0 / ms;
    }

private slots:
    void initTestCase()
    {
        const QString missing = CStationRig::Unavailable();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_pRig = std::make_unique<CStationRig>();
        QString why;
        QVERIFY2(m_pRig->Setup(why), qPrintable(why));
        QVERIFY2(m_pRig->StartStation(why), qPrintable(why));
        // The reference: a passing run on the fresh station.
        QVERIFY2(m_pRig->PassingRun(m_labels, why) == CStationRig::Passed, qPrintable(why));
    }

    void init()
    {
        QString why;
        if (!m_pRig->StationRunning())
            QVERIFY2(m_pRig->StartStation(why), qPrintable(why));
        m_before = m_pRig->StationUsage();
        m_clock.start();
    }

    void cleanupTestCase()
    {
        // Closed as the operator closes it, after all of the above: a clean
        // exit (in a sanitizer build also: no leak, no fault found on the way).
        const int status = m_pRig ? m_pRig->StopStation() : 0;
        m_pRig.reset();
        QCOMPARE(status, 0);
    }

    // 200 connections at once that send nothing: the station announces the
    // first, does not spin on the others, and goes on once they are gone.
    void idleConnections()
    {
        std::vector<int> fds;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(CStationRig::kPort);
        inet_pton(AF_INET, qPrintable(CStationRig::kStationIp), &addr.sin_addr);
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fds.push_back(fd);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_pRig->Visible(CStationRig::BarCode), 10000);
        const double share = IdleShare(3000);
        std::printf("    figures idle share with 200 connections: %.3f\n", share);
        QVERIFY2(share < kIdleCpuShare, "the station works while 200 connections wait");
        for (int fd : fds)
            ::close(fd);
        StillServing();
    }

    void badLength_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
        QTest::newRow("1025") << 1025;
        QTest::newRow("2^31-1") << 0x7FFFFFFF;
    }

    // A length outside 1 to 1024, then keep-alives the station no longer
    // reads: one read error, the link taken as gone, the run ended.
    void badLength()
    {
        QFETCH(qint32, length);
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort));
        QVERIFY(StartTest(peer));
        QVERIFY(peer.Write(CTestPeer::Length(length)));
        for (int i = 0; i < 12; ++i) {
            peer.Write(CTestPeer::Frame("ALIVE"));
            Wait(300);
        }
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        peer.Close();
        StillServing();
    }

    // Half a length field, then silence: the watchdog ends the run.
    void halfLength()
    {
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort));
        QVERIFY(StartTest(peer));
        QVERIFY(peer.Write(CTestPeer::Length(5).left(2)));
        const double share = IdleShare(2000);
        std::printf("    figures idle share on half a length: %.3f\n", share);
        QVERIFY2(share < kIdleCpuShare, "the station works while the length field waits");
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        peer.Close();
        StillServing();
    }

    // 10,000 frames of random bytes during a test: read and ignored.
    void junkFrames()
    {
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort));
        QVERIFY(StartTest(peer));
        QRandomGenerator random(13);
        QByteArray burst;
        for (int i = 0; i < 10000; ++i) {
            QByteArray payload(1 + random.bounded(1024), Qt::Uninitialized);
            for (char& c : payload)
                c = char(random.bounded(256));
            payload[0] = 'J'; // no command of the protocol starts so
            burst += CTestPeer::Frame(payload);
            if (burst.size() > 256 * 1024) {
                QVERIFY(peer.Write(burst));
                burst.clear();
            }
        }
        QVERIFY(peer.Write(burst));
        // The test run is still there, on the keyboard step, after all of it.
        Wait(1000);
        QVERIFY(m_pRig->Visible(CStationRig::TestDialog));
        peer.Close();
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        StillServing();
    }

    // A reset in the middle of a frame's payload.
    void resetMidFrame()
    {
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort));
        QVERIFY(StartTest(peer));
        QVERIFY(peer.Write(CTestPeer::Length(100) + QByteArray(50, 'x')));
        Wait(100);
        peer.Close(true);
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        StillServing();
    }

    // A phone that never reads while the station sends it the whole test:
    // the station is not held up, and everything it sent arrives in order.
    void neverReads()
    {
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort, 1));
        QVERIFY(StartTest(peer, false));
        QByteArray keys = CTestPeer::Frame("MAC2" + CStationRig::kMac2Report.toLatin1());
        for (const char* code : {"0023", "002A", "0030", "0031", "0032", "0033", "0034", "0035", "0036", "0037",
                                 "0038", "0039", "F000", "F001", "F002", "F003", "F004", "F005", "F006", "F007",
                                 "F008", "F009", "F00A", "F00B", "F00C", "F00D", "F00E", "F00F", "F010", "F011"})
            keys += CTestPeer::Frame(QByteArray("KBDD") + code) + CTestPeer::Frame(QByteArray("KBDU") + code);
        QVERIFY(peer.Write(keys));
        Wait(500);
        // Yes to each question, the phone keeping the link alive meanwhile.
        for (int i = 0; i < 13; ++i) {
            for (const CStationRig::Window& window : m_pRig->Windows())
                if (window.kind == CStationRig::TestDialog)
                    m_pRig->Press(window, QStringLiteral("Return"));
            QVERIFY(peer.Write(CTestPeer::Frame("ALIVE")));
            Wait(250);
        }
        Wait(500);
        QVERIFY(m_pRig->Visible(CStationRig::TestDialog));
        QTRY_VERIFY_WITH_TIMEOUT((peer.ReadAvailable(), CTestPeer::Frames(peer.m_abReceived).size() >= 17), 5000);
        QList<QByteArray> expected{"START", "KBD1", "KBD0"};
        for (const QString& command : CStationRig::QuestionCommands())
            expected.append(command.toLatin1());
        expected.append("END1" + CStationRig::kHash.toLatin1());
        QCOMPARE(CTestPeer::Frames(peer.m_abReceived), expected);
        peer.Close();
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        StillServing();
    }

    // 100 MB sent while the bar-code dialog is open: the station takes none of
    // it before the test starts, then reads it all without holding it.
    void flood()
    {
        CTestPeer peer;
        QVERIFY(peer.Connect(CStationRig::kStationIp, CStationRig::kPort));
        QTRY_VERIFY_WITH_TIMEOUT(m_pRig->Visible(CStationRig::BarCode), 10000);
        constexpr qint64 kTotal = 100 * 1000 * 1000;
        std::atomic<qint64> sent{0};
        std::thread writer([&] {
            const QByteArray frame = CTestPeer::Frame(QByteArray(1024, 'A'));
            QByteArray block;
            for (int i = 0; i < 64; ++i)
                block += frame;
            while (sent < kTotal && peer.Write(block))
                sent += block.size();
        });
        const CStationRig::Usage open = m_pRig->StationUsage();
        const double share = IdleShare(3000);
        const CStationRig::Usage held = m_pRig->StationUsage();
        std::printf("    figures flood while labels are entered: %lld bytes taken by the network, idle share %.3f, "
                    "rss %lld -> %lld kB\n",
                    static_cast<long long>(sent.load()), share, static_cast<long long>(open.rssKb),
                    static_cast<long long>(held.rssKb));
        QVERIFY2(share < kIdleCpuShare, "the station works on a connection it has not taken");
        QVERIFY(sent < kTotal);
        QVERIFY(m_pRig->EnterLabels(m_labels));
        QElapsedTimer clock;
        clock.start();
        while (sent < kTotal && clock.elapsed() < 120000) {
            for (const CStationRig::Window& window : m_pRig->Windows())
                if (window.kind == CStationRig::Box)
                    m_pRig->Press(window, QStringLiteral("Return"));
            Wait(200);
        }
        const bool done = sent >= kTotal;
        if (!done)
            peer.Close(true); // ends the writer
        writer.join();
        QVERIFY2(done, qPrintable(QStringLiteral("the station stopped reading the flood at %1 bytes: %2")
                                      .arg(sent.load())
                                      .arg(CStationRig::Describe(m_pRig->Windows()))));
        std::printf("    figures flood of 100 MB read in %.1f s\n", double(clock.elapsed()) / 1000.0);
        QVERIFY(m_pRig->Visible(CStationRig::TestDialog));
        peer.Close();
        QString why;
        QVERIFY2(m_pRig->AnswerUntilIdle(20000, why), qPrintable(why));
        StillServing();
    }
};

QTEST_MAIN(TestAbuse)
#include "tst_abuse.moc"
