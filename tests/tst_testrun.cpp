// A phone's test run through the station, over a real connection: the test
// plays the phone (a test peer) and the operator (labels, clicks), and reads
// back what the embedded database stored.

#include "CBarCodeDlg.h"
#include "CBoxWatcher.h"
#include "CEmbeddedRecords.h"
#include "CLoopbackNeighbours.h"
#include "CScenario.h"
#include "CScriptedBackend.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CStationDlg.h"
#include "CTestDlg.h"
#include "CTestPeer.h"
#include "CTexts.h"
#include "TestLabels.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

QString Text(int id)
{
    return CTexts::Load(id);
}

// The phone's key codes, every one pressed and released.
QStringList AllKeyReports()
{
    QStringList reports;
    const int codes[] = {0x23, 0x2A, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xF000, 0xF001, 0xF002,
                         0xF003, 0xF004, 0xF005, 0xF006, 0xF007, 0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E,
                         0xF00F, 0xF010, 0xF011};
    for (int code : codes) {
        const QString hex = QString::number(code, 16).toUpper().rightJustified(4, u'0');
        reports << QStringLiteral("KBDD") + hex << QStringLiteral("KBDU") + hex;
    }
    return reports;
}

const QStringList kQuestionCommands = {
    QStringLiteral("LED1R"), QStringLiteral("LED1G"), QStringLiteral("LED1O"), QStringLiteral("LED2R"),
    QStringLiteral("LED2G"), QStringLiteral("LED2O"), QStringLiteral("DIS0"),  QStringLiteral("DIS1"),
    QStringLiteral("DIS2"),  QStringLiteral("AUDHS"), QStringLiteral("AUDHM"), QStringLiteral("AUDPS"),
    QStringLiteral("AUDPM")};

} // namespace

class TestTestRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_pDir;
    std::unique_ptr<CStationDlg> m_pStation;
    std::unique_ptr<CScenario> m_pScenario;
    std::unique_ptr<CBoxWatcher> m_pBoxes;
    std::unique_ptr<CTestPeer> m_pPhone;
    QTimer m_keepAlive;
    QStringList m_commands; // what the phone received, in order
    QString m_strDbFile;
    CLoopbackNeighbours m_neighbours;
    int m_nVerdictAtEnd = -2;
    int m_nVerdictNoteAtEnd = -1;
    bool m_bButtonsAtEnd = true;
    QString m_strTitleAtEnd;

    CTestDlg* Dialog() { return CScenario::Modal<CTestDlg>(); }

    // The phone's frames so far, newest last.
    QStringList Received()
    {
        m_pPhone->ReadAvailable();
        QStringList texts;
        for (const QByteArray& frame : CTestPeer::Frames(m_pPhone->m_abReceived))
            texts.append(QString::fromLatin1(frame));
        return texts;
    }

    void Step(const QString& name, CScenario::Step step) { m_pScenario->Then(name, std::move(step)); }

    void Say(const QString& text)
    {
        Step(QStringLiteral("phone says ") + text, [this, text] {
            return m_pPhone->Write(CTestPeer::Frame(text.toLatin1()));
        });
    }

    // Waits until the phone has received the given command as its latest one.
    void Expect(const QString& command)
    {
        Step(QStringLiteral("phone gets ") + command, [this, command] {
            const QStringList received = Received();
            return !received.isEmpty() && received.last() == command;
        });
    }

    void Click(bool yes)
    {
        Step(yes ? QStringLiteral("click yes") : QStringLiteral("click no"), [this, yes] {
            CTestDlg* dlg = Dialog();
            QPushButton* button = dlg ? (yes ? &dlg->m_btnYes : &dlg->m_btnNo) : nullptr;
            if (!button || !button->isVisible())
                return false;
            CScenario::PostClick(button);
            return true;
        });
    }

    // Up to the keyboard test: the phone connects, the labels are entered, the
    // phone is told to start and reports its second MAC address.
    void StartTest(const QString& mac2Report = QStringLiteral("MAC2") + kMac2)
    {
        Step(QStringLiteral("phone connects"), [this] {
            QString address;
            unsigned port = 0;
            m_pStation->m_listenSocket.GetSockName(address, port);
            if (!m_pPhone->Connect(QStringLiteral("127.0.0.1"), quint16(port)))
                return false;
            m_keepAlive.start(300);
            return true;
        });
        Step(QStringLiteral("labels"), [] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            dlg->m_editSN.setText(kSN);
            dlg->m_editMAC1.setText(kMac1.toLower());
            dlg->m_editMAC2.setText(kMac2);
            dlg->m_editASN.setText(kAsn);
            CScenario::PostClick(&dlg->m_btnOK);
            return true;
        });
        Expect(QStringLiteral("START"));
        Say(mac2Report);
    }

    void PressAllKeys()
    {
        for (const QString& report : AllKeyReports())
            Say(report);
    }

    // Every key done, then Yes to every question as its command arrives.
    void PassEveryStep()
    {
        PressAllKeys();
        for (const QString& command : kQuestionCommands) {
            Expect(command);
            Click(true);
        }
    }

    void Unplug()
    {
        Step(QStringLiteral("phone unplugged"), [this] {
            // What the dialog showed last, before it goes.
            if (CTestDlg* dlg = Dialog()) {
                m_nVerdictAtEnd = dlg->m_picPhone.m_nVerdict;
                m_nVerdictNoteAtEnd = dlg->m_picPhone.m_nVerdictNote;
                m_bButtonsAtEnd = dlg->m_btnYes.isVisible() || dlg->m_btnNo.isVisible();
                m_strTitleAtEnd = dlg->m_stTitle.text();
            }
            m_keepAlive.stop();
            m_pPhone->Close();
            return true;
        });
    }

    void WaitForTheEnd()
    {
        Step(QStringLiteral("test dialog ended"),
             [this] { return QApplication::activeModalWidget() == m_pStation.get(); });
        Step(QStringLiteral("close the station"), [this] {
            CScenario::PostClick(&m_pStation->m_btnClose);
            return true;
        });
    }

    void Run()
    {
        WaitForTheEnd();
        const bool done = m_pScenario->Run([this] { m_pStation->exec(); }, 30000);
        m_commands = Received();
        QVERIFY2(done, qPrintable(m_pScenario->Failure()));
    }

    QList<QStringList> StoredResults() { return CEmbeddedRecords::Results(m_strDbFile); }
    // keys, leds, audio, display, mac1_ok, mac2_ok, sn_ok, asn_ok of a stored result.
    static QStringList Words(const QStringList& row) { return row.mid(6, 8); }
    int PasswordStatus() { return CEmbeddedRecords::PasswordStatus(m_strDbFile, kMac1); }

    QStringList Commands(const QStringList& tail)
    {
        return QStringList{QStringLiteral("START"), QStringLiteral("KBD1"), QStringLiteral("KBD0")} + tail;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_neighbours.Install());
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { m_pPhone->Write(CTestPeer::Frame("ALIVE")); });
    }

    void init()
    {
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(CEmbeddedRecords::Prepare(m_pDir->path(), kAsn, QStringLiteral("$6$fetched"), m_strDbFile));

        CStationDlg::SetListenPort(0);
        m_pStation = std::make_unique<CStationDlg>();
        m_pScenario = std::make_unique<CScenario>();
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_pPhone = std::make_unique<CTestPeer>();
        m_commands.clear();
        m_nVerdictAtEnd = -2;
        m_nVerdictNoteAtEnd = -1;
        m_bButtonsAtEnd = true;
        m_strTitleAtEnd.clear();
    }

    void cleanup()
    {
        m_keepAlive.stop();
        m_pPhone.reset();
        m_pStation.reset();
        m_pBoxes.reset();
        m_pScenario.reset();
        CSettings::SetFile(QString());
    }

    // Every key and every Yes: the phone gets the end command with the hash
    // that storing returned (the envelope's hash was changed meanwhile), sets
    // it, and passes.
    void passedPhone()
    {
        StartTest();
        Expect(QStringLiteral("KBD1"));
        Step(QStringLiteral("new hash on record"), [this] {
            CSqliteAdmin::CImportResult imported;
            CDbError error;
            return CSqliteAdmin(m_strDbFile).AddEnvelope(kAsn, QStringLiteral("$6$stored"), true, imported, error);
        });
        PassEveryStep();
        Expect(QStringLiteral("END1$6$stored"));
        Say(QStringLiteral("END0"));
        Step(QStringLiteral("verdict OK"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 0; });
        Unplug();
        Run();
        QCOMPARE(m_commands, Commands(kQuestionCommands + QStringList{QStringLiteral("END1$6$stored")}));
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_strTitleAtEnd, Text(CTexts::IDS_FINISHED_DISCONNECT));
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" OK"));
        const QList<QStringList> rows = StoredResults();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(Words(rows[0]), (QStringList{QString::number((1 << 30) - 1), QStringLiteral("54"), QStringLiteral("15"),
                                              QStringLiteral("7"), QStringLiteral("1"), QStringLiteral("1"),
                                              QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(PasswordStatus(), 1);
        // The result and the password report under the run's one identifier.
        const QString run = rows[0].last();
        QVERIFY2(run.size() == 36 && !QUuid::fromString(run).isNull(), qPrintable(run));
        QCOMPARE(CEmbeddedRecords::PasswordRun(m_strDbFile, kMac1), run);
    }

    // Finish at the keyboard test and No at every question: all fourteen steps,
    // stored, Wrong, and no end command.
    void noAtEveryQuestion()
    {
        StartTest();
        Expect(QStringLiteral("KBD1"));
        Click(false); // Finish
        for (const QString& command : kQuestionCommands) {
            Expect(command);
            Click(false);
        }
        Step(QStringLiteral("verdict Wrong"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
        Unplug();
        Run();
        QCOMPARE(m_commands, Commands(kQuestionCommands));
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" Wrong"));
        const QList<QStringList> rows = StoredResults();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(Words(rows[0]), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                              QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1"),
                                              QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(PasswordStatus(), -1);
    }

    // The phone's replies to the end command: the pass flag and the verdict.
    void endReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("passwordStatus");
        QTest::newRow("0: password set") << QStringLiteral("END0") << QStringList() << QStringLiteral(" OK") << 1;
        QTest::newRow("1: no shadow file") << QStringLiteral("END1") << QStringList{Text(CTexts::IDS_SHADOW_OPEN_FAILED)}
                                           << QStringLiteral(" Wrong") << -1;
        QTest::newRow("2: no root entry") << QStringLiteral("END2") << QStringList{Text(CTexts::IDS_SHADOW_NO_ROOT)}
                                          << QStringLiteral(" Wrong") << -1;
        QTest::newRow("3: unknown") << QStringLiteral("END3") << QStringList() << QStringLiteral(" Wrong") << -1;
        QTest::newRow("bare END") << QStringLiteral("END") << QStringList() << QStringLiteral(" Wrong") << -1;
    }

    void endReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, boxes);
        QFETCH(QString, line);
        QFETCH(int, passwordStatus);
        StartTest();
        Expect(QStringLiteral("KBD1"));
        PassEveryStep();
        Expect(QStringLiteral("END1$6$fetched"));
        Say(reply);
        Step(QStringLiteral("verdict"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict >= 0; });
        Unplug();
        Run();
        QCOMPARE(m_pBoxes->Texts(), boxes);
        QCOMPARE(m_nVerdictAtEnd, line == QStringLiteral(" OK") ? 0 : 1);
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + line);
        QCOMPARE(PasswordStatus(), passwordStatus);
        QCOMPARE(StoredResults().size(), 1);
    }

    void mac2Reports_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("matches");
        QTest::newRow("dashes and lower case") << QStringLiteral("MAC200-1a-2b-3c-4d-5f") << true;
        QTest::newRow("as on the label") << QStringLiteral("MAC2001A2B3C4D5F") << true;
        QTest::newRow("colons are not removed") << QStringLiteral("MAC200:1A:2B:3C:4D:5F") << false;
        QTest::newRow("another address") << QStringLiteral("MAC2001A2B3C4D60") << false;
    }

    // A matching report starts the keyboard test; a differing one stores the
    // results, says 1036 and shows Wrong; the dialog stays until the phone goes.
    void mac2Reports()
    {
        QFETCH(QString, report);
        QFETCH(bool, matches);
        StartTest(report);
        if (matches) {
            Expect(QStringLiteral("KBD1"));
        } else {
            Step(QStringLiteral("verdict Wrong"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
            Step(QStringLiteral("still open"), [this, since = QElapsedTimer()]() mutable {
                if (!since.isValid())
                    since.start();
                return since.elapsed() > 200 && Dialog();
            });
        }
        Unplug();
        Run();
        const QList<QStringList> rows = StoredResults();
        QCOMPARE(rows.size(), 1);
        if (matches) {
            QCOMPARE(m_pBoxes->Texts(), QStringList{Text(CTexts::IDS_UNTIMELY_DISCONNECT)});
        } else {
            const QString reported = report.mid(4).remove(u'-');
            QCOMPARE(m_pBoxes->Texts(), QStringList{CTexts::Format(CTexts::IDS_WRONG_MAC2, {reported, kMac2})});
            QCOMPARE(m_pBoxes->m_boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(rows[0][11], QStringLiteral("0")); // the MAC2 check
            QCOMPARE(m_strTitleAtEnd, Text(CTexts::IDS_FINISHED_DISCONNECT));
        }
    }

    // A report whose prefix is not "MAC2" exactly is just a sign of life.
    void lowerCasePrefixIsIgnored()
    {
        StartTest(QStringLiteral("mac2") + kMac2);
        Step(QStringLiteral("a while"), [since = QElapsedTimer()]() mutable {
            if (!since.isValid())
                since.start();
            return since.elapsed() > 300;
        });
        Step(QStringLiteral("no test yet"), [this] {
            const QStringList received = Received();
            return Dialog() && received == QStringList{QStringLiteral("START")} && Dialog()->m_stTitle.text().isEmpty();
        });
        Unplug();
        Run();
        QCOMPARE(m_pBoxes->Texts(), QStringList{Text(CTexts::IDS_UNTIMELY_DISCONNECT)});
    }

    // The phone goes in the middle: its partial results are stored, 1003, and
    // the dialog ends at once.
    void unpluggedDuringTheTest()
    {
        StartTest();
        Expect(QStringLiteral("KBD1"));
        Say(QStringLiteral("KBDD0035"));
        Say(QStringLiteral("KBDU0035"));
        Step(QStringLiteral("digit 5 done"), [this] { return Dialog() && Dialog()->m_picPhone.m_abKeyMark[19] == 1; });
        Click(false);
        Expect(QStringLiteral("LED1R"));
        Click(true);
        Expect(QStringLiteral("LED1G"));
        Unplug();
        Run();
        QCOMPARE(m_pBoxes->Texts(), QStringList{Text(CTexts::IDS_UNTIMELY_DISCONNECT)});
        QCOMPARE(m_pBoxes->m_boxes[0].icon, QMessageBox::Critical);
        const QList<QStringList> rows = StoredResults();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(Words(rows[0]).mid(0, 4), (QStringList{QString::number(1 << (29 - 19)), QStringLiteral("16"),
                                                        QStringLiteral("0"), QStringLiteral("0")}));
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" Wrong"));
    }

    // A database call that waits for the embedded file, held by another
    // program's exclusive transaction for 6.5 s (the watchdog looks every 3 s,
    // so a wait of over 6 s always spans one of its looks), is no silence of
    // the phone: storing the results after the last answer, or storing the
    // password status on "END0". The phone gets the end command, its reply is
    // read, the password status is stored, the verdict is OK and the station
    // keeps the link open.
    void slowDatabaseIsNoSilence_data()
    {
        QTest::addColumn<bool>("atTheStore"); // else at the password status
        QTest::newRow("storing the results") << true;
        QTest::newRow("storing the password status") << false;
    }

    void slowDatabaseIsNoSilence()
    {
        QFETCH(bool, atTheStore);
        // 1 while held, 2 from just before it is given up, 3 once given up,
        // -1 when it could not be taken.
        std::atomic<int> lock{0};
        int lockAtTheVerdict = 0;
        bool openAfterTheVerdict = false;
        std::thread holder;
        const auto holdTheFile = [&] {
            Step(QStringLiteral("file held"), [&, started = false]() mutable {
                if (!started) {
                    started = true;
                    holder = std::thread([&lock, file = m_strDbFile] {
                        {
                            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
                            db.setDatabaseName(file);
                            QSqlQuery query(db);
                            if (db.open() && query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
                                lock = 1;
                                std::this_thread::sleep_for(std::chrono::milliseconds(6500));
                                lock = 2;
                                query.exec(QStringLiteral("COMMIT"));
                                lock = 3;
                            } else {
                                lock = -1;
                            }
                        }
                        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
                    });
                }
                return lock == 1 || lock == -1;
            });
        };
        StartTest();
        Expect(QStringLiteral("KBD1"));
        PressAllKeys();
        for (const QString& command : kQuestionCommands) {
            Expect(command);
            if (atTheStore && command == kQuestionCommands.last())
                holdTheFile();
            Click(true);
        }
        Expect(QStringLiteral("END1$6$fetched"));
        if (!atTheStore)
            holdTheFile();
        Say(QStringLiteral("END0"));
        Step(QStringLiteral("verdict OK"), [&] {
            if (!Dialog() || Dialog()->m_picPhone.m_nVerdict != 0)
                return false;
            lockAtTheVerdict = lock;
            return true;
        });
        // A link closed by the watchdog after the call would end the dialog
        // as soon as the call returned.
        Step(QStringLiteral("a while after the verdict"), [&, since = QElapsedTimer()]() mutable {
            if (!since.isValid())
                since.start();
            if (since.elapsed() < 500)
                return false;
            Received();
            openAfterTheVerdict = Dialog() && !m_pPhone->PeerClosed();
            return true;
        });
        Unplug();
        Run();
        holder.join();
        QCOMPARE(lock.load(), 3);
        // The call could only end once the file was given up: a verdict seen
        // while it was still held means the call never waited for it.
        QVERIFY2(lockAtTheVerdict >= 2, "the call did not wait for the file");
        QVERIFY2(openAfterTheVerdict, "the station closed the link after the call");
        QCOMPARE(m_pBoxes->Texts(), QStringList());
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" OK"));
        QCOMPARE(PasswordStatus(), 1);
        QCOMPARE(StoredResults().size(), 1);
    }

    // "END0" that answers no end command of the station: at the keyboard step
    // (a real database), after a failed store and after an empty hash (both
    // scripted). The phone cannot claim its own OK.
    void unaskedPasswordReply_data()
    {
        QTest::addColumn<bool>("atTheEnd");
        QTest::addColumn<int>("store"); // the scripted status of storing at the end; 99 for the real database
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("at the keyboard step") << false << 99 << QStringList{Text(CTexts::IDS_UNTIMELY_DISCONNECT)};
        QTest::newRow("after a failed store") << true << -1 << QStringList{Text(CTexts::IDS_DB_INSERT_FAILED)};
        QTest::newRow("after an empty hash")
            << true << 0 << QStringList{CTexts::Format(CTexts::IDS_NO_ENVELOPE_RECORD, {kAsn})};
    }

    void unaskedPasswordReply()
    {
        QFETCH(bool, atTheEnd);
        QFETCH(int, store);
        QFETCH(QStringList, boxes);
        std::unique_ptr<CScriptedBackend> db;
        if (store != 99) {
            db = std::make_unique<CScriptedBackend>();
            db->m_replies[QStringLiteral("sp_GetPhoneInfo")].nError = -1;
            db->m_replies[QStringLiteral("sp_GetHash")].outputs = {{2, QStringLiteral("$6$fetched")}};
            db->m_replies[QStringLiteral("sp_StoreTestResults")].nError = store; // and no hash back
        }
        StartTest();
        Expect(QStringLiteral("KBD1"));
        if (atTheEnd) {
            PassEveryStep();
            Step(QStringLiteral("verdict Wrong"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
        }
        Say(QStringLiteral("END0"));
        Step(QStringLiteral("reply taken"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
        Unplug();
        Run();
        QVERIFY(!m_commands.join(u' ').contains(QStringLiteral("END1")));
        QCOMPARE(m_pBoxes->Texts(), boxes);
        QCOMPARE(m_nVerdictAtEnd, 1);
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" Wrong"));
        if (db) {
            for (const CScriptedBackend::Call& call : db->m_calls)
                QVERIFY(call.procedure != QStringLiteral("sp_SetPasswordStatus"));
        } else {
            QCOMPARE(PasswordStatus(), -1);
        }
    }

    // A send that fails (the phone reset the connection, and the station has
    // not seen it yet when the operator answers) ends the run as the phone's
    // going does: stored once, 1003, the dialog ends, Wrong.
    void sendFailureEndsTheRun()
    {
        StartTest();
        Expect(QStringLiteral("KBD1"));
        Step(QStringLiteral("phone resets, operator clicks Finish"), [this] {
            CTestDlg* dlg = Dialog();
            if (!dlg || !dlg->m_btnNo.isVisible())
                return false;
            m_keepAlive.stop();
            m_pPhone->Close(true);
            QThread::msleep(20);
            // At once, before the station's loop can learn of the reset.
            dlg->m_btnNo.click();
            return true;
        });
        Run();
        const QStringList boxes = m_pBoxes->Texts();
        QVERIFY2(!boxes.isEmpty() && boxes.first().startsWith(QStringLiteral("Server Socket failed to send: ")),
                 qPrintable(boxes.join(u'|')));
        QCOMPARE(boxes.count(Text(CTexts::IDS_UNTIMELY_DISCONNECT)), 1);
        QCOMPARE(boxes.last(), Text(CTexts::IDS_UNTIMELY_DISCONNECT));
        QCOMPARE(StoredResults().size(), 1);
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" Wrong"));
    }

    // Before the phone's MAC2 report the dialog asks nothing yet: a stray
    // click or Enter answers no step, and the keyboard test starts as usual.
    void answersBeforeTheKeyboardTestCountForNothing()
    {
        StartTest(QStringLiteral("ALIVE"));
        Step(QStringLiteral("stray click and Enter"), [this] {
            CTestDlg* dlg = Dialog();
            if (!dlg || !dlg->m_btnYes.isVisible())
                return false;
            CScenario::PostClick(&dlg->m_btnNo);
            QTimer::singleShot(0, dlg, [dlg] { QTest::keyClick(dlg, Qt::Key_Return); });
            return true;
        });
        Step(QStringLiteral("a while"), [since = QElapsedTimer()]() mutable {
            if (!since.isValid())
                since.start();
            return since.elapsed() > 200;
        });
        Say(QStringLiteral("MAC2") + kMac2);
        Expect(QStringLiteral("KBD1"));
        Click(false); // Finish, now that it is asked
        Expect(QStringLiteral("LED1R"));
        Unplug();
        Run();
        QCOMPARE(m_commands, Commands({QStringLiteral("LED1R")}));
    }

    // The result of storing at the end decides what follows (the database
    // scripted to force each code). Whatever kept the results off the record
    // (the procedure's refusal, a failed call, a status of its own) ends the
    // run there: Wrong with "Results not stored" under it, no answer to give,
    // no end command, and the dialog stays until the phone goes.
    void storingAtTheEnd_data()
    {
        QTest::addColumn<int>("nError");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("stored");
        const QStringList refused{Text(CTexts::IDS_DB_INSERT_FAILED)};
        QTest::newRow("-1") << -1 << false << refused << false;
        QTest::newRow("-2") << -2 << false << refused << false;
        QTest::newRow("status 1") << 1 << false << QStringList() << false;
        QTest::newRow("another status") << 5 << false << QStringList() << false;
        QTest::newRow("stored, but no hash came back")
            << 0 << false << QStringList{CTexts::Format(CTexts::IDS_NO_ENVELOPE_RECORD, {kAsn})} << true;
        QTest::newRow("database unreachable")
            << 0 << true
            << QStringList{CTexts::Format(CTexts::IDS_DB_ACCESS_ERROR, {QStringLiteral("S"), QStringLiteral("D")})}
            << false;
    }

    void storingAtTheEnd()
    {
        QFETCH(int, nError);
        QFETCH(bool, fail);
        QFETCH(QStringList, boxes);
        QFETCH(bool, stored);
        CScriptedBackend db;
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")].nError = -1;
        db.m_replies[QStringLiteral("sp_GetHash")].outputs = {{2, QStringLiteral("$6$fetched")}};
        db.m_replies[QStringLiteral("sp_StoreTestResults")] = {fail, {QStringLiteral("S"), QStringLiteral("D")}, nError, {}};
        StartTest();
        Expect(QStringLiteral("KBD1"));
        PassEveryStep();
        Step(QStringLiteral("verdict Wrong"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
        Step(QStringLiteral("still open"), [this, since = QElapsedTimer()]() mutable {
            if (!since.isValid())
                since.start();
            return since.elapsed() > 200 && Dialog();
        });
        Unplug();
        Run();
        // No end command whatever went wrong; the close afterwards is no untimely one.
        QCOMPARE(m_commands.last(), QStringLiteral("AUDPM"));
        QCOMPARE(m_pBoxes->Texts(), boxes);
        QCOMPARE(m_nVerdictAtEnd, 1);
        QCOMPARE(m_nVerdictNoteAtEnd, stored ? 0 : int(CTexts::IDS_RESULTS_NOT_STORED));
        QVERIFY(!m_bButtonsAtEnd);
        QCOMPARE(m_strTitleAtEnd, Text(CTexts::IDS_FINISHED_DISCONNECT));
        QCOMPARE(m_pStation->m_stLastPhone.text(), kMac1 + QStringLiteral(" Wrong"));
        QCOMPARE(db.m_calls.last().procedure, QStringLiteral("sp_StoreTestResults"));
    }

    // The final store's connection is lost after the call went out: the
    // station sends it once more under the same run, which the procedure
    // stores once. Stored then, the phone gets its password; lost again, the
    // operator is told the result may or may not be stored and the run ends
    // Wrong without a password.
    void finalStoreSentAgain_data()
    {
        QTest::addColumn<bool>("secondLost");
        QTest::newRow("lost, then stored") << false;
        QTest::newRow("lost twice") << true;
    }

    void finalStoreSentAgain()
    {
        QFETCH(bool, secondLost);
        CScriptedBackend db;
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")].nError = -1;
        db.m_replies[QStringLiteral("sp_GetHash")].outputs = {{2, QStringLiteral("$6$fetched")}};
        CScriptedBackend::Reply lost;
        lost.lost = true;
        CScriptedBackend::Reply stored;
        stored.outputs = {{2, QStringLiteral("$6$stored")}};
        db.m_sequences[QStringLiteral("sp_StoreTestResults")] = {lost, secondLost ? lost : stored};
        // The journal's line names the run whose result is in doubt.
        if (secondLost)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
                                                "results in doubt: run [0-9a-f-]{36} may or may not be stored; verdict Wrong")));
        StartTest();
        Expect(QStringLiteral("KBD1"));
        PassEveryStep();
        if (secondLost) {
            Step(QStringLiteral("verdict Wrong"), [this] { return Dialog() && Dialog()->m_picPhone.m_nVerdict == 1; });
        } else {
            Expect(QStringLiteral("END1$6$stored"));
        }
        Unplug();
        Run();
        db.WaitIdle();
        QList<QString> runs;
        for (const CScriptedBackend::Call& call : std::as_const(db.m_calls)) {
            if (call.procedure == u"sp_StoreTestResults")
                runs.append(call.parameters.last().value.toString());
        }
        QCOMPARE(runs.size(), 2);
        QVERIFY(!runs[0].isEmpty());
        QCOMPARE(runs[1], runs[0]);
        if (secondLost) {
            QCOMPARE(m_pBoxes->Texts(),
                     QStringList{CTexts::Format(CTexts::IDS_DB_IN_DOUBT,
                                                {QStringLiteral("Scripted"),
                                                 QStringLiteral("connection lost (SQLSTATE 08S01)")})});
            QCOMPARE(m_commands.last(), QStringLiteral("AUDPM"));
            QCOMPARE(m_nVerdictNoteAtEnd, int(CTexts::IDS_RESULTS_NOT_STORED));
        } else {
            QCOMPARE(m_pBoxes->Texts(), QStringList());
        }
    }
};

QTEST_MAIN(TestTestRun)
#include "tst_testrun.moc"
