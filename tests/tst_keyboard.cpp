// The keyboard test: key reports counted and marked, the automatic end when
// every key is done, and the verdict.

#include "CBoxWatcher.h"
#include "CLoopbackRun.h"

#include <QTest>

#include <memory>

namespace {

// Drives a connected test run straight to its keyboard step and feeds it message texts as a phone
// would send them, to check the counting, the marks, the step change and the verdict. Before every
// test row init() builds a fresh run and moves it to that step. The test then calls
// OnPhoneMessage() or Answer() and reads back the key counts in the run, the marks in the dialog
// and the commands that reached the phone's end. The table below holds the thirty codes that
// KeyIndex() has to map.
const quint32 kAllCodes[] = {0x23,   0x2A,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
                             0x38,   0x39,   0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007,
                             0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF010, 0xF011};

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<CBoxWatcher> m_pBoxes;
    std::unique_ptr<CLoopbackRun> m_pRun;
    // Borrowed: m_pRun owns the dialog, so this pointer holds from init() until cleanup() resets
    // the run.
    CTestDlg* m_pDlg = nullptr;

    CPhoneTestSocket& Run() { return m_pRun->Run(); }
    // init() empties the phone's receive buffer once KBD1 has arrived, so a test sees here just
    // the commands sent since the keyboard test began.
    QStringList Sent() { return m_pRun->Received(); }

    // Every key done but the one given (or none).
    void AllDoneBut(int index)
    {
        // Writes the counts directly, one press and one release per key, and leaves the marks
        // alone. No message passes, so the run does not notice that its keys are done until the
        // next key report. An index of -1 equals no i and leaves every key done.
        for (int i = 0; i < CPhoneTestSocket::kKeys; ++i)
            Run().m_aKeys[size_t(i)] = i == index ? CPhoneTestSocket::KeyCount{} : CPhoneTestSocket::KeyCount{1, 1};
    }

private slots:
    // A connected test run at the keyboard test, its keys all boxed.
    void init()
    {
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_pRun = std::make_unique<CLoopbackRun>(QStringLiteral("SN"), QStringLiteral("MAC"), QStringLiteral("MAC2"),
                                                QStringLiteral("ASN"));
        QVERIFY(m_pRun->Connected());
        m_pDlg = m_pRun->m_pDlg.get();
        // Setting the step by hand skips the tests before this one; NextStep() then starts the
        // keyboard test, which shows as KBD1 at the phone's end.
        Run().m_nStep = STEP_KEYBOARD;
        Run().NextStep();
        QCOMPARE(Sent(), QStringList{QStringLiteral("KBD1")});
        m_pRun->m_phone.m_abReceived.clear();
    }

    void cleanup()
    {
        // The run goes first, the reverse of init(), so that the box watcher is still there while
        // the run and its dialog are taken down.
        m_pRun.reset();
        m_pBoxes.reset();
    }

    void keyMapCoversThirtyKeys()
    {
        QSet<int> indexes;
        for (quint32 code : kAllCodes)
            indexes.insert(KeyIndex(code));
        // The set drops duplicates, so thirty members mean that no two codes share an index. One
        // unmapped code would still give thirty, with -1 as a member, hence the next check.
        QCOMPARE(indexes.size(), 30);
        QVERIFY(!indexes.contains(-1));
        QCOMPARE(KeyIndex(0x35), 19);
        QCOMPARE(KeyIndex(0xF00E), 0);
        QCOMPARE(KeyIndex(0x41), -1);
        QCOMPARE(KeyIndex(0), -1);
    }

    void reports_data()
    {
        // The columns give releases before presses, the other way round from the order in which a
        // key reports them.
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("releases");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("mark");
        QTest::newRow("press and release of 5") << QStringList{QStringLiteral("KBDD0035"), QStringLiteral("KBDU0035")}
                                                << 19 << 1 << 1 << 1;
        QTest::newRow("held down") << QStringList{QStringLiteral("KBDD0035")} << 19 << 0 << 1 << 0;
        // The rows with code 0035 fix the rule for a mark: presses and releases must be equal and
        // not zero. Two presses and one release give 0, two of each give 1, and a lone release
        // gives 0 until its press arrives.
        QTest::newRow("two presses, one release")
            << QStringList{QStringLiteral("KBDD0035"), QStringLiteral("KBDD0035"), QStringLiteral("KBDU0035")} << 19 << 1
            << 2 << 0;
        QTest::newRow("two presses, two releases")
            << QStringList{QStringLiteral("KBDD0035"), QStringLiteral("KBDD0035"), QStringLiteral("KBDU0035"),
                           QStringLiteral("KBDU0035")}
            << 19 << 2 << 2 << 1;
        QTest::newRow("release before press") << QStringList{QStringLiteral("KBDU0035")} << 19 << 1 << 0 << 0;
        QTest::newRow("release, then press") << QStringList{QStringLiteral("KBDU0035"), QStringLiteral("KBDD0035")}
                                             << 19 << 1 << 1 << 1;
        QTest::newRow("lower-case hexadecimal") << QStringList{QStringLiteral("KBDDf00e"), QStringLiteral("KBDUf00e")}
                                                << 0 << 1 << 1 << 1;
        // The code is read as up to four hexadecimal digits: 35 and 0035 both name key 19, 35-9
        // ends at the dash, and the last 5 of 00355 is left unread.
        QTest::newRow("a short code") << QStringList{QStringLiteral("KBDD35")} << 19 << 0 << 1 << 0;
        QTest::newRow("reading stops at the first non-digit")
            << QStringList{QStringLiteral("KBDD35-9")} << 19 << 0 << 1 << 0;
        QTest::newRow("nothing after the fourth digit counts")
            << QStringList{QStringLiteral("KBDD00355")} << 19 << 0 << 1 << 0;
        QTest::newRow("direction X counts nothing") << QStringList{QStringLiteral("KBDX0035")} << 19 << 0 << 0 << 0;
        QTest::newRow("lower-case prefix is no key report") << QStringList{QStringLiteral("kbdD0035")} << 19 << 0 << 0
                                                            << 0;
    }

    void reports()
    {
        QFETCH(QStringList, messages);
        QFETCH(int, index);
        QFETCH(int, releases);
        QFETCH(int, presses);
        QFETCH(int, mark);
        // Starts with every mark at 0, so that a 1 found below was set by the messages of this
        // row.
        m_pDlg->MarkAllKeys(0);
        for (const QString& message : messages)
            Run().OnPhoneMessage(message);
        QCOMPARE(Run().m_aKeys[size_t(index)].nRelease, releases);
        QCOMPARE(Run().m_aKeys[size_t(index)].nPress, presses);
        QCOMPARE(int(m_pDlg->m_picPhone.m_abKeyMark[size_t(index)]), mark);
        QCOMPARE(Run().m_nStep, STEP_KEYBOARD);
    }

    // Codes outside the map, and texts without digits, change nothing.
    void foreignCodesChangeNothing_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("41") << QStringLiteral("KBDD0041");
        QTest::newRow("no digits") << QStringLiteral("KBDDzz");
        QTest::newRow("nothing after the letter") << QStringLiteral("KBDD");
        QTest::newRow("a non-digit first") << QStringLiteral("KBDDG035");
    }

    void foreignCodesChangeNothing()
    {
        QFETCH(QString, message);
        m_pDlg->MarkAllKeys(0);
        Run().OnPhoneMessage(message);
        for (const CPhoneTestSocket::KeyCount& key : Run().m_aKeys)
            QCOMPARE(key.nPress + key.nRelease, 0);
        for (quint8 mark : m_pDlg->m_picPhone.m_abKeyMark)
            QCOMPARE(mark, quint8(0));
        QCOMPARE(Run().m_nStep, STEP_KEYBOARD);
    }

    // The release that completes the thirtieth key, or any key report that
    // finds every key done, ends the keyboard test without a click.
    void lastKeyEndsTheKeyboardTest_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("missing");
        QTest::newRow("the thirtieth key's release") << QStringLiteral("KBDU0035") << 19;
        // The counts are complete before this message arrives, so although it counts nothing
        // itself, it makes the run look at them and move on.
        QTest::newRow("direction X still runs the check") << QStringLiteral("KBDX0041") << -1;
        QTest::newRow("an unknown code still runs the check") << QStringLiteral("KBDD0041") << -1;
    }

    void lastKeyEndsTheKeyboardTest()
    {
        QFETCH(QString, message);
        QFETCH(int, missing);
        AllDoneBut(missing);
        // The press alone leaves key 19 at one press and no release, which must not end the test;
        // the release in the row's message completes it.
        if (missing >= 0)
            Run().OnPhoneMessage(QStringLiteral("KBDD0035"));
        QCOMPARE(Run().m_nStep, STEP_KEYBOARD);
        Run().OnPhoneMessage(message);
        QCOMPARE(Run().m_nStep, STEP_LED1_RED);
        // Leaving the step tells the phone to stop reporting keys, then starts the first LED test,
        // in that order.
        QCOMPARE(Sent(), (QStringList{QStringLiteral("KBD0"), QStringLiteral("LED1R")}));
        for (quint8 mark : m_pDlg->m_picPhone.m_abKeyMark)
            QCOMPARE(mark, quint8(1)); // every red box gone
        QCOMPARE(m_pDlg->m_stQuestion.text(), QStringLiteral("Shines left LED red ?"));
    }

    // After Finish, key reports are ignored and the keys not done fail the phone.
    void finishStopsCounting()
    {
        Run().OnPhoneMessage(QStringLiteral("KBDD0035"));
        // Answer(false) is the Finish click here: the step is left with key 19 pressed but not
        // released, and its mark still turns to 1, so a mark at this point does not say that the
        // key passed.
        Run().Answer(false);
        QCOMPARE(Sent(), (QStringList{QStringLiteral("KBD0"), QStringLiteral("LED1R")}));
        Run().OnPhoneMessage(QStringLiteral("KBDU0035"));
        QCOMPARE(Run().m_aKeys[19].nRelease, 0);
        QCOMPARE(m_pDlg->m_picPhone.m_abKeyMark[19], quint8(1));
        // Replaces the counts, so that key 19 is the one thing missing while all eleven answers
        // are Yes; the verdict must still be No.
        AllDoneBut(19);
        Run().m_answers = {true, true, true, true, true, true, true, true, true, true, true};
        QVERIFY(!Run().IsPhoneOK());
    }

    // Clicks after the end (the buttons stay up after some database failures)
    // change nothing: no command, no second storing, no step past the end.
    void lateAnswersChangeNothing()
    {
        Run().m_nStep = STEP_DONE;
        // Answer() returns true for a late click of either kind, while NextStep() returns false
        // since no step follows.
        QVERIFY(Run().Answer(true));
        QVERIFY(Run().Answer(false));
        QCOMPARE(Run().m_nStep, STEP_DONE);
        QCOMPARE(Sent(), QStringList());
        QVERIFY(!Run().NextStep());
    }

    void verdict_data()
    {
        QTest::addColumn<bool>("allKeys");
        QTest::addColumn<int>("noAt"); // the answer (by position) that is No; -1 none
        QTest::addColumn<bool>("ok");
        QTest::newRow("everything") << true << -1 << true;
        QTest::newRow("one key missing") << false << -1 << false;
        for (int i = 0; i < 11; ++i)
            QTest::addRow("answer %d No", i) << true << i << false;
    }

    void verdict()
    {
        QFETCH(bool, allKeys);
        QFETCH(int, noAt);
        QFETCH(bool, ok);
        // Key 7 stands for any missing key; -1 leaves none out.
        AllDoneBut(allKeys ? -1 : 7);
        CPhoneTestSocket::Answers& a = Run().m_answers;
        // The order of these pointers gives the row names their numbers: "answer 4 No" is the
        // handset speaker. A new answer needs a place here and a higher count in both loops.
        bool* const answers[] = {&a.bLed1Red,           &a.bLed1Green,       &a.bLed2Red,           &a.bLed2Green,
                                 &a.bAudioHandsetSpeaker, &a.bAudioHandsetMic, &a.bAudioPhoneSpeaker, &a.bAudioPhoneMic,
                                 &a.bDisplayBlack,      &a.bDisplayMesh,     &a.bDisplayEmpty};
        for (int i = 0; i < 11; ++i)
            *answers[i] = i != noAt;
        QCOMPARE(Run().IsPhoneOK(), ok);
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
