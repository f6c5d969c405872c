// The link watchdog. The cases go by a link clock they move on by hand, and
// wait for the watchdog to have looked at each of its wake-ups, so that what
// they see depends on the clock alone: a phone that keeps talking is never
// taken for gone; one silent for more than the watchdog's time is, except
// while the MAC2 message is up; right across the tick count's wrap too. One
// case goes by the machine's clock, as the station does. Also run under
// ThreadSanitizer.

#include "CBoxWatcher.h"
#include "CLoopbackRun.h"
#include "CManualLinkClock.h"
#include "CScriptedBackend.h"
#include "CTexts.h"

#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr quint32 kPeriod = CSocketPhone::kWatchdogMs;
// How long a wait for the watchdog goes on before it counts as hung: never
// reached by one that works, however slow the machine.
constexpr int kPatience = 20000;
// The key the phone presses as its sign of life.
constexpr quint32 kKey = 0x23;

} // namespace

class TestWatchdog : public QObject
{
    Q_OBJECT

    std::unique_ptr<CManualLinkClock> m_pClock;
    std::unique_ptr<CScriptedBackend> m_pDb;
    std::unique_ptr<CBoxWatcher> m_pBoxes;
    std::unique_ptr<CLoopbackRun> m_pRun;

    CPhoneTestSocket& Run() { return m_pRun->Run(); }
    bool Closed() { return Run().m_hSocket == CAsyncSocket::kInvalidSocket; }
    QStringList Untimely() { return {CTexts::Load(CTexts::IDS_UNTIMELY_DISCONNECT)}; }

    // The watchdog started by a clock standing at startMs; true once it sleeps on it.
    bool StartOnManualClock(quint32 startMs)
    {
        m_pClock = std::make_unique<CManualLinkClock>(startMs);
        Run().SetClock(*m_pClock);
        Run().StartWatchdog();
        return Asleep();
    }

    bool Asleep()
    {
        return QTest::qWaitFor([this] { return m_pClock->Waiting() == 1; }, kPatience);
    }

    // Moves the clock on to the watchdog's next wake-up; true once it has
    // looked. It sleeps again afterwards, or is over.
    bool Look()
    {
        if (!Asleep())
            return false;
        const unsigned looks = Run().WatchdogLooks();
        m_pClock->Advance(m_pClock->NextDeadline() - m_pClock->NowMs());
        return QTest::qWaitFor([&] { return Run().WatchdogLooks() > looks; }, kPatience);
    }

    // Moves the clock on by ms, short of the watchdog's next wake-up.
    bool Move(quint32 ms)
    {
        if (!Asleep() || ms >= m_pClock->NextDeadline() - m_pClock->NowMs())
            return false;
        m_pClock->Advance(ms);
        return true;
    }

    // The phone presses a key; true once the link has heard the message out.
    bool Speak()
    {
        const CPhoneTestSocket::KeyCount& key = Run().m_aKeys[size_t(KeyIndex(kKey))];
        const int presses = key.nPress;
        return m_pRun->m_phone.Write(CTestPeer::Frame("KBDD0023"))
            && QTest::qWaitFor([&] { return key.nPress > presses; }, kPatience);
    }

    // What the link's thread still has to deliver, a close posted by the watchdog included.
    static void Deliver() { QCoreApplication::processEvents(); }

private slots:
    // A test run at the keyboard test; each case starts the watchdog.
    void init()
    {
        m_pDb = std::make_unique<CScriptedBackend>();
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_pRun = std::make_unique<CLoopbackRun>(QStringLiteral("SN"), QStringLiteral("001A2B3C4D5E"),
                                                QStringLiteral("001A2B3C4D5F"), QStringLiteral("ASN"));
        QVERIFY(m_pRun->Connected());
        Run().m_nStep = STEP_KEYBOARD;
    }

    void cleanup()
    {
        // The link first: its watchdog may be waiting on the clock.
        m_pRun.reset();
        m_pClock.reset();
        m_pBoxes.reset();
        m_pDb.reset();
    }

    // Heard every 1000 ms, over ten of the watchdog's periods.
    void talkingPhoneIsNeverTakenForGone()
    {
        QVERIFY(StartOnManualClock(1000000));
        for (int period = 0; period < 10; ++period) {
            QVERIFY(Move(1000));
            QVERIFY(Speak());
            QVERIFY(Move(1000));
            QVERIFY(Speak());
            QVERIFY(Look());
            Deliver();
            QVERIFY2(!Closed(), qPrintable(QStringLiteral("period %1").arg(period)));
            QVERIFY(Speak());
        }
        QCOMPARE(Run().WatchdogLooks(), 10u);
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_pDb->m_calls.size(), 0);
    }

    void silenceEndsTheLink_data()
    {
        QTest::addColumn<quint32>("start"); // the clock when the watchdog starts
        QTest::addColumn<quint32>("silence"); // from the phone's last word to the watchdog's look
        QTest::addColumn<bool>("done");
        const quint32 beforeWrap = 0xFFFFFFFFu - 4000u; // its second look falls after the wrap
        QTest::newRow("exactly its time: not yet") << 1000000u << kPeriod << false;
        QTest::newRow("a little more, during the test: untimely") << 1000000u << kPeriod + 1 << false;
        QTest::newRow("a little more, after the end: quietly") << 1000000u << kPeriod + 1 << true;
        QTest::newRow("exactly its time, across the wrap: not yet") << beforeWrap << kPeriod << false;
        QTest::newRow("a little more, across the wrap: untimely") << beforeWrap << kPeriod + 1 << false;
    }

    // The phone's last word comes `silence` before the watchdog's second
    // look; more than the watchdog's time, and the look ends the link.
    // Otherwise the next look does.
    void silenceEndsTheLink()
    {
        QFETCH(quint32, start);
        QFETCH(quint32, silence);
        QFETCH(bool, done);
        QVERIFY(StartOnManualClock(start));
        const quint32 lastWord = 2 * kPeriod - silence; // after the start
        if (lastWord >= kPeriod)
            QVERIFY(Look()); // the first, a whole period after the start: not yet either
        QVERIFY(Move(lastWord >= kPeriod ? lastWord - kPeriod : lastWord));
        QVERIFY(Speak());
        if (lastWord < kPeriod)
            QVERIFY(Look());
        Deliver();
        QVERIFY(!Closed());
        if (done)
            Run().m_nStep = STEP_DONE; // the keyboard test took the last word, and then the run was over
        QVERIFY(Look());
        QCOMPARE(m_pClock->NowMs(), start + 2 * kPeriod);
        if (silence <= kPeriod) {
            Deliver();
            QVERIFY(!Closed());
            QVERIFY(Look());
        }
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), kPatience);
        QCOMPARE(m_pBoxes->Texts(), done ? QStringList() : Untimely());
        // The results of a test cut short are stored, once.
        QCOMPARE(m_pDb->m_calls.size(), done ? 0 : 1);
        m_pRun->m_phone.ReadAvailable();
        QTRY_VERIFY_WITH_TIMEOUT(m_pRun->m_phone.ReadAvailable().isEmpty() && m_pRun->m_phone.PeerClosed(),
                                 kPatience);
    }

    // While the MAC2 message is up the watchdog looks and waits, however far
    // the clock goes; its time starts again when the message is closed.
    void pausedWhileTheMac2MessageIsUp()
    {
        QVERIFY(StartOnManualClock(1000000));
        bool looked = false;
        unsigned looksDuringBox = 0;
        bool closedDuringBox = true;
        m_pBoxes->SetAnswerer([&](QMessageBox& box) {
            QTimer::singleShot(0, &box, [&] {
                const unsigned before = Run().WatchdogLooks();
                looked = true;
                for (int period = 0; period < 10 && looked; ++period)
                    looked = Look();
                looksDuringBox = Run().WatchdogLooks() - before;
                Deliver();
                closedDuringBox = Closed();
                CBoxWatcher::Click(box, QMessageBox::Ok);
            });
        });
        Run().OnPhoneMessage(QStringLiteral("MAC2AABBCCDDEEFF"));
        QVERIFY(looked);
        QCOMPARE(looksDuringBox, 10u);
        QVERIFY(!closedDuringBox);
        QCOMPARE(Run().m_nStep, STEP_DONE);
        // Closed at a wake-up: the next comes exactly the watchdog's time later.
        QVERIFY(Look());
        Deliver();
        QVERIFY(!Closed());
        QVERIFY(Look());
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), kPatience);
        QCOMPARE(m_pBoxes->m_boxes.size(), 1); // the MAC2 message, and no untimely close after the end
    }

    // A phone that closes the connection itself: the close handling runs
    // once, and stops the watchdog, which then never looks, however far the
    // clock goes.
    void phoneClosingStopsTheWatchdog()
    {
        QVERIFY(StartOnManualClock(1000000));
        m_pRun->m_phone.Close();
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), kPatience);
        QTRY_COMPARE_WITH_TIMEOUT(m_pClock->Waiting(), 0, kPatience);
        m_pClock->Advance(10 * kPeriod);
        Deliver();
        QCOMPARE(Run().WatchdogLooks(), 0u);
        QCOMPARE(m_pBoxes->Texts(), Untimely());
        QCOMPARE(m_pDb->m_calls.size(), 1);
    }

    // A link closed other than by the close handling (a send that failed)
    // gets no close handling from the watchdog, which finds it silent and
    // is over.
    void linkClosedOtherwiseGetsNoCloseHandling()
    {
        QVERIFY(StartOnManualClock(1000000));
        Run().Close();
        QVERIFY(Look());
        QVERIFY(Look());
        QTRY_COMPARE_WITH_TIMEOUT(m_pClock->Waiting(), 0, kPatience);
        Deliver();
        QCOMPARE(Run().WatchdogLooks(), 2u);
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_pDb->m_calls.size(), 0);
    }

    // The dialog ending (Escape, the station closing) takes its link along
    // though the watchdog waits on a clock that never moves: a link that
    // waited for it would hang here.
    void destroyingTheLinkDoesNotWait()
    {
        QVERIFY(StartOnManualClock(1000000));
        m_pRun->m_pDlg.reset();
        QCOMPARE(m_pClock->Waiting(), 0);
    }

    // By the machine's clock, as the station runs: a silent phone is taken
    // for gone. The bound is only there so a watchdog that never fires fails.
    void silentPhoneOnTheMachinesClock()
    {
        QCOMPARE(&Run().Clock(), &CLinkClock::Steady());
        Run().StartWatchdog();
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), kPatience);
        QVERIFY(Run().WatchdogLooks() >= 1);
        QCOMPARE(m_pBoxes->Texts(), Untimely());
        QCOMPARE(m_pDb->m_calls.size(), 1);
    }
};

QTEST_MAIN(TestWatchdog)
#include "tst_watchdog.moc"
