// The link watchdog, in real time: a phone that keeps talking is never taken
// for gone; one that falls silent is, 3 to 6 seconds after its last sign of
// life, except while the MAC2 message is up. Also run under ThreadSanitizer.

#include "CBoxWatcher.h"
#include "CLoopbackRun.h"
#include "CScriptedBackend.h"
#include "CTexts.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

class TestWatchdog : public QObject
{
    Q_OBJECT

    std::unique_ptr<CScriptedBackend> m_pDb;
    std::unique_ptr<CBoxWatcher> m_pBoxes;
    std::unique_ptr<CLoopbackRun> m_pRun;
    QTimer m_keepAlive;

    CPhoneTestSocket& Run() { return m_pRun->Run(); }
    bool Closed() { return Run().m_hSocket == CAsyncSocket::kInvalidSocket; }

private slots:
    void initTestCase()
    {
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { m_pRun->m_phone.Write(CTestPeer::Frame("ALIVE")); });
    }

    // A test run at the keyboard test with its watchdog started.
    void init()
    {
        m_pDb = std::make_unique<CScriptedBackend>();
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_pRun = std::make_unique<CLoopbackRun>(QStringLiteral("SN"), QStringLiteral("001A2B3C4D5E"),
                                                QStringLiteral("001A2B3C4D5F"), QStringLiteral("ASN"));
        QVERIFY(m_pRun->Connected());
        Run().m_nStep = STEP_KEYBOARD;
        Run().StartWatchdog();
    }

    void cleanup()
    {
        m_keepAlive.stop();
        m_pRun.reset();
        m_pBoxes.reset();
        m_pDb.reset();
    }

    void talkingPhoneIsNeverTakenForGone()
    {
        m_keepAlive.start(1000);
        QTest::qWait(7500);
        QVERIFY(!Closed());
        QCOMPARE(m_pBoxes->Texts(), QStringList());
    }

    void silenceDuringTheTestEndsIt_data()
    {
        QTest::addColumn<bool>("done");
        QTest::newRow("during the test: untimely") << false;
        QTest::newRow("after the end: quietly") << true;
    }

    void silenceDuringTheTestEndsIt()
    {
        QFETCH(bool, done);
        if (done)
            Run().m_nStep = STEP_DONE;
        QElapsedTimer silence;
        silence.start();
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), 10000);
        const qint64 ms = silence.elapsed();
        QVERIFY2(ms >= 3000 && ms < 8000, qPrintable(QString::number(ms)));
        QCOMPARE(m_pBoxes->Texts(), done ? QStringList() : QStringList{CTexts::Load(CTexts::IDS_UNTIMELY_DISCONNECT)});
        // The results of a test cut short are stored, once.
        QCOMPARE(m_pDb->m_calls.size(), done ? 0 : 1);
        m_pRun->m_phone.ReadAvailable();
        QTRY_VERIFY(m_pRun->m_phone.ReadAvailable().isEmpty() && m_pRun->m_phone.PeerClosed());
    }

    // While the MAC2 message is up the watchdog waits, however long; the clock
    // starts again when it is closed.
    void pausedWhileTheMac2MessageIsUp()
    {
        bool closedDuringBox = true;
        QElapsedTimer sinceResume;
        m_pBoxes->SetAnswerer([&](QMessageBox& box) {
            QTimer::singleShot(7000, &box, [&] {
                closedDuringBox = Closed();
                CBoxWatcher::Click(box, QMessageBox::Ok);
                sinceResume.start();
            });
        });
        Run().OnPhoneMessage(QStringLiteral("MAC2AABBCCDDEEFF"));
        QVERIFY(!closedDuringBox);
        QCOMPARE(Run().m_nStep, STEP_DONE);
        QTRY_VERIFY_WITH_TIMEOUT(Closed(), 10000);
        const qint64 ms = sinceResume.elapsed();
        QVERIFY2(ms >= 3000 && ms < 8000, qPrintable(QString::number(ms)));
        QCOMPARE(m_pBoxes->m_boxes.size(), 1); // the MAC2 message, and no untimely close after the end
    }

    // A phone that closes the connection itself: the close handling runs once,
    // and the watchdog posts nothing afterwards.
    void phoneClosingStopsTheWatchdog()
    {
        m_pRun->m_phone.Close();
        QTRY_VERIFY(Closed());
        QTest::qWait(4000);
        QCOMPARE(m_pBoxes->Texts(), QStringList{CTexts::Load(CTexts::IDS_UNTIMELY_DISCONNECT)});
        QCOMPARE(m_pDb->m_calls.size(), 1);
    }

    // A link closed other than by the close handling (a send that failed) gets
    // no close handling from the watchdog.
    void linkClosedOtherwiseGetsNoCloseHandling()
    {
        Run().Close();
        QTest::qWait(6500);
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_pDb->m_calls.size(), 0);
    }

    // The dialog ending (Escape, the station closing) takes its link along at
    // once, though the watchdog sleeps for seconds at a time.
    void destroyingTheLinkDoesNotWait()
    {
        QElapsedTimer destroying;
        destroying.start();
        m_pRun->m_pDlg.reset();
        QVERIFY2(destroying.elapsed() < 2000, qPrintable(QString::number(destroying.elapsed())));
    }
};

QTEST_MAIN(TestWatchdog)
#include "tst_watchdog.moc"
