// The test dialog's view operations: what each one shows.

#include "CStationDlg.h"
#include "CTestDlg.h"

#include <QTest>

class TestTestDlg : public QObject
{
    Q_OBJECT

    CStationDlg m_station;

    CTestDlg* NewDialog()
    {
        auto* dlg = new CTestDlg(&m_station, QStringLiteral("SN"), QStringLiteral("MAC1"), QStringLiteral("MAC2"),
                                 QStringLiteral("ASN"));
        dlg->show();
        return dlg;
    }

private slots:
    void questionSteps_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("led0");
        QTest::addColumn<int>("led1");
        QTest::addColumn<int>("display");
        QTest::addColumn<int>("audio");
        const QString led = QStringLiteral("Test: LED");
        const QString display = QStringLiteral("Test: Display");
        const QString audio = QStringLiteral("Test: Audio");
        QTest::newRow("1") << 1 << led << QStringLiteral("Shines left LED red ?") << 1 << 0 << 2 << -1;
        QTest::newRow("2") << 2 << led << QStringLiteral("Shines left LED green ?") << 2 << 0 << 2 << -1;
        QTest::newRow("3") << 3 << led << QStringLiteral("Is left LED off ?") << 0 << 0 << 2 << -1;
        QTest::newRow("4") << 4 << led << QStringLiteral("Shines right LED red ?") << 0 << 1 << 2 << -1;
        QTest::newRow("5") << 5 << led << QStringLiteral("Shines right LED green ?") << 0 << 2 << 2 << -1;
        QTest::newRow("6") << 6 << led << QStringLiteral("Is right LED off ?") << 0 << 0 << 2 << -1;
        QTest::newRow("7") << 7 << display << QStringLiteral("Is display black ?") << 0 << 0 << 0 << -1;
        QTest::newRow("8") << 8 << display << QStringLiteral("Is mesh on display ?") << 0 << 0 << 1 << -1;
        QTest::newRow("9") << 9 << display << QStringLiteral("Is display empty ?") << 0 << 0 << 2 << -1;
        QTest::newRow("10") << 10 << audio << QStringLiteral("Do you hear a tone in handset ?") << 0 << 0 << 2 << 0;
        QTest::newRow("11") << 11 << audio << QStringLiteral("Does microphone in handset work ?") << 0 << 0 << 2 << 1;
        QTest::newRow("12") << 12 << audio << QStringLiteral("Do you hear a tone in loudspeaker ?") << 0 << 0 << 2
                            << 2;
        QTest::newRow("13") << 13 << audio << QStringLiteral("Does microphone in phone work ?") << 0 << 0 << 2 << 3;
    }

    // Each step from a fresh dialog: only that step's own change on the picture.
    void questionSteps()
    {
        QFETCH(int, step);
        QFETCH(QString, title);
        QFETCH(QString, question);
        QFETCH(int, led0);
        QFETCH(int, led1);
        QFETCH(int, display);
        QFETCH(int, audio);
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->ShowKeyboardTest();
        if (step <= 6)
            dlg->ShowLedTest(step);
        else if (step <= 9)
            dlg->ShowDisplayTest(step);
        else
            dlg->ShowAudioTest(step);
        QCOMPARE(dlg->m_stTitle.text(), title);
        QCOMPARE(dlg->m_stQuestion.text(), question);
        QCOMPARE(dlg->m_btnYes.text(), QStringLiteral("Yes"));
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral("No"));
        QVERIFY(dlg->m_btnYes.isVisible());
        QVERIFY(dlg->m_btnNo.isVisible());
        QCOMPARE(dlg->m_picPhone.m_anLed[0], led0);
        QCOMPARE(dlg->m_picPhone.m_anLed[1], led1);
        QCOMPARE(dlg->m_picPhone.m_nDisplayMode, display);
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, audio);
    }

    void keyboardThenTheEnd()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        QCOMPARE(dlg->m_btnYes.text(), QStringLiteral("OK"));
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral("Cancel"));
        dlg->MarkAllKeys(1);
        dlg->ShowKeyboardTest();
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral("Test: Keyboard"));
        QVERIFY(dlg->m_stQuestion.text().endsWith(QStringLiteral("\"Finish\"")));
        QVERIFY(!dlg->m_btnYes.isVisible());
        QVERIFY(dlg->m_btnNo.isVisible());
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral("Finish"));
        for (quint8 mark : dlg->m_picPhone.m_abKeyMark)
            QCOMPARE(mark, quint8(0));
        dlg->MarkKey(19, 1);
        QCOMPARE(dlg->m_picPhone.m_abKeyMark[19], quint8(1));
        QCOMPARE(dlg->m_picPhone.m_abKeyMark[18], quint8(0));

        dlg->ShowAudioTest(13);
        dlg->ShowTestingFinished();
        dlg->ShowVerdict(false);
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral("Testing finished - Disconnect phone"));
        QCOMPARE(dlg->m_stQuestion.text(), QString());
        QVERIFY(!dlg->m_btnYes.isVisible());
        QVERIFY(!dlg->m_btnNo.isVisible());
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, -1);
        QCOMPARE(dlg->m_picPhone.m_nVerdict, 1);
        dlg->ShowVerdict(true);
        QCOMPARE(dlg->m_picPhone.m_nVerdict, 0);
    }

    // Steps an operation does not take change nothing.
    void foreignStepsAreIgnored()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->ShowLedTest(7);
        dlg->ShowDisplayTest(6);
        dlg->ShowAudioTest(14);
        dlg->ShowAudioTest(-1);
        QCOMPARE(dlg->m_stTitle.text(), QString());
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, -1);
    }
};

QTEST_MAIN(TestTestDlg)
#include "tst_testdlg.moc"
