// A whole test run driven without any window: the run talks to a recording
// view, the phone is a real peer over loopback and the results go to a real
// embedded database. The test links the test-run layer and nothing above it.

#include "CBoxWatcher.h"
#include "CEmbeddedRecords.h"
#include "CLoopbackNeighbours.h"
#include "CPhoneTestSocket.h"
#include "CReadOnlyPath.h"
#include "CSettings.h"
#include "CTexts.h"
#include "CTestPeer.h"
#include "ITestRunView.h"
#include "TestLabels.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Given to the database in Prepare() and expected back, unchanged, behind END1 in the last command
// of a passed run.
const QString kHash = QStringLiteral("$6$salt$hash");

// There are 30 codes. Each is pressed and released once, which gives the 60 marks checked below,
// and 0x3FFFFFFF in the stored record has 30 bits set.
const quint32 kAllCodes[] = {0x23,   0x2A,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
                             0x38,   0x39,   0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007,
                             0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF010, 0xF011};

// Writes down every view operation the run calls; key marks are counted apart.
class CRecordingView : public ITestRunView
{
public:
    CRecordingView() : ITestRunView(kSN, kMac1, kMac2, kAsn) {}

    void ShowKeyboardTest() override { m_calls.append(QStringLiteral("ShowKeyboardTest")); }
    void ShowLedTest(int step) override { m_calls.append(QStringLiteral("ShowLedTest %1").arg(step)); }
    void ShowDisplayTest(int step) override { m_calls.append(QStringLiteral("ShowDisplayTest %1").arg(step)); }
    void ShowAudioTest(int step) override { m_calls.append(QStringLiteral("ShowAudioTest %1").arg(step)); }
    void ShowVerdict(bool ok) override { m_calls.append(QStringLiteral("ShowVerdict %1").arg(ok)); }
    void ShowResultsNotStored() override { m_calls.append(QStringLiteral("ShowResultsNotStored")); }
    void ShowTestingFinished() override { m_calls.append(QStringLiteral("ShowTestingFinished")); }
    void SetHeaderText(const QString& text) override
    {
        m_strHeader = text;
        m_calls.append(QStringLiteral("SetHeaderText"));
    }
    void MarkKey(int index, quint8 mark) override { m_marks.append({index, mark}); }
    void MarkAllKeys(quint8 mark) override { m_calls.append(QStringLiteral("MarkAllKeys %1").arg(mark)); }
    void EndDialog(int result) override { m_calls.append(QStringLiteral("EndDialog %1").arg(result)); }

    QStringList m_calls;
    QList<QPair<int, int>> m_marks;
    QString m_strHeader;
};

} // namespace

class TestTestRunView : public QObject
{
    Q_OBJECT

    CLoopbackNeighbours m_neighbours;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the data rows, as no run could then be judged.
        QVERIFY(m_neighbours.Install());
    }

    void wholeRun_data()
    {
        QTest::addColumn<int>("noAt"); // the step answered No, or -1 for all Yes
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("display"); // the stored display word; empty for none stored
        QTest::addColumn<bool>("readOnlyAtTheEnd"); // the file made read-only before the last answer
        QTest::newRow("every answer Yes") << -1 << true << QStringLiteral("7") << false;
        QTest::newRow("No to the display mesh") << int(STEP_DISPLAY_MESH) << false << QStringLiteral("3") << false;
        QTest::newRow("every answer Yes, the file read-only at the end") << -1 << false << QString() << true;
    }

    // From the start to the phone's departure: the operations the view sees
    // in order, the commands the phone gets, and the record stored. A file
    // that cannot take the results ends the run Wrong, "not stored", with the
    // cause in the box and no end command.
    void wholeRun()
    {
        QFETCH(int, noAt);
        QFETCH(bool, passed);
        QFETCH(QString, display);
        QFETCH(bool, readOnlyAtTheEnd);

        QTemporaryDir dir;
        QString dbFile;
        QVERIFY(CEmbeddedRecords::Prepare(dir.path(), kAsn, kHash, dbFile));
        CBoxWatcher boxes;
        CRecordingView view;
        CPhoneTestSocket run;
        run.SetDialog(&view);

        CAsyncSocket listener;
        CTestPeer phone;
        QString address;
        unsigned port = 0;
        QVERIFY(listener.Create(0, QStringLiteral("127.0.0.1")) && listener.Listen(5));
        QVERIFY(listener.GetSockName(address, port));
        QVERIFY(phone.Connect(QStringLiteral("127.0.0.1"), quint16(port)));
        QVERIFY(listener.Accept(run));

        const auto commands = [&phone] {
            phone.ReadAvailable();
            QStringList texts;
            for (const QByteArray& frame : CTestPeer::Frames(phone.m_abReceived))
                texts.append(QString::fromLatin1(frame));
            return texts;
        };
        const auto send = [&phone](const QString& text) { QVERIFY(phone.Write(CTestPeer::Frame(text.toLatin1()))); };

        QVERIFY(run.OnPhoneConnected());
        QTRY_COMPARE(commands(), QStringList{QStringLiteral("START")});
        QCOMPARE(run.m_strPhoneMAC, kMac1);
        QVERIFY(view.m_strHeader.contains(kSN) && view.m_strHeader.contains(kAsn));

        send(QStringLiteral("MAC2") + kMac2);
        QTRY_COMPARE(commands().size(), 2);
        for (quint32 code : kAllCodes) {
            const QString hex = QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
            send(QStringLiteral("KBDD") + hex);
            send(QStringLiteral("KBDU") + hex);
        }
        // The last key done ends the keyboard test by itself.
        QTRY_COMPARE(run.m_nStep, STEP_LED1_RED);
        QCOMPARE(view.m_marks.size(), 60);
        QCOMPARE(view.m_marks.first(), (QPair<int, int>{25, 0}));
        QCOMPARE(view.m_marks.last(), (QPair<int, int>{9, 1}));

        std::unique_ptr<CReadOnlyPath> readOnly;
        for (int step = STEP_LED1_RED; step <= STEP_AUDIO_PHONE_MIC; ++step) {
            send(QStringLiteral("ALIVE"));
            if (readOnlyAtTheEnd && step == STEP_AUDIO_PHONE_MIC) {
                readOnly = std::make_unique<CReadOnlyPath>(dbFile);
                QVERIFY2(readOnly->Ok(), qPrintable(readOnly->Why()));
            }
            QVERIFY(run.Answer(step != noAt));
        }
        QCOMPARE(run.m_nStep, STEP_DONE);
        if (passed) {
            QTRY_COMPARE(commands().size(), 17);
            QCOMPARE(commands().last(), QStringLiteral("END1") + kHash);
            send(QStringLiteral("END0"));
            QTRY_VERIFY(run.m_bPassed);
            QCOMPARE(CEmbeddedRecords::PasswordStatus(dbFile, kMac1), 1);
        } else {
            QTest::qWait(100);
            QCOMPARE(commands().size(), 16);
            QVERIFY(!run.m_bPassed);
        }
        phone.Close();
        QTRY_VERIFY(view.m_calls.endsWith(QStringLiteral("EndDialog 0")));

        QStringList expected{QStringLiteral("MarkAllKeys 1"), QStringLiteral("SetHeaderText"),
                             QStringLiteral("ShowKeyboardTest"), QStringLiteral("MarkAllKeys 1")};
        for (int step = STEP_LED1_RED; step <= STEP_LED2_OFF; ++step)
            expected.append(QStringLiteral("ShowLedTest %1").arg(step));
        for (int step = STEP_DISPLAY_BLACK; step <= STEP_DISPLAY_EMPTY; ++step)
            expected.append(QStringLiteral("ShowDisplayTest %1").arg(step));
        for (int step = STEP_AUDIO_HANDSET_SPEAKER; step <= STEP_AUDIO_PHONE_MIC; ++step)
            expected.append(QStringLiteral("ShowAudioTest %1").arg(step));
        expected << QStringLiteral("ShowTestingFinished") << QStringLiteral("ShowVerdict %1").arg(passed);
        if (readOnlyAtTheEnd)
            expected << QStringLiteral("ShowResultsNotStored");
        expected << QStringLiteral("EndDialog 0");
        QCOMPARE(view.m_calls, expected);
        readOnly.reset();

        const QList<QStringList> records = CEmbeddedRecords::Results(dbFile);
        if (readOnlyAtTheEnd) {
            const QString cause = QStringLiteral("%1 cannot be written: the file is read-only.").arg(dbFile);
            QCOMPARE(boxes.Texts(),
                     QStringList{CTexts::Format(CTexts::IDS_DB_ACCESS_ERROR, {QStringLiteral("SQLite"), cause})});
            QCOMPARE(records.size(), 0);
            return;
        }
        QCOMPARE(boxes.Texts(), QStringList());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].mid(6, 8), (QStringList{QString::number(0x3FFFFFFF), QStringLiteral("54"),
                                                 QStringLiteral("15"), display, QStringLiteral("1"),
                                                 QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}));
    }

    void cleanupTestCase()
    {
        // Runs once after both rows, even if one of them failed.
        CSettings::SetFile(QString());
    }
};

QTEST_MAIN(TestTestRunView)
#include "tst_testrunview.moc"
