// The test run's record and its four database calls, on a scripted backend:
// the parameters each call builds, what it does with outputs and results,
// and how a failure reaches the operator.

#include "CAsyncSocket.h"
#include "CBoxWatcher.h"
#include "CDbCall.h"
#include "CScriptedBackend.h"
#include "CTestDlg.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// A call's parameters in one line each: name, type, direction, size, value.
QStringList Describe(const QList<CDbParameter>& parameters)
{
    // Both tables are indexed by the enum values, so their order has to follow the enums. A new
    // type or direction needs an entry here, or the lookup runs past the end.
    static const char* const types[] = {"int", "text"};
    static const char* const directions[] = {"in", "out", "return"};
    // The three texts are filled in by one arg() call, then the size and the value one at a time.
    // The value comes last, so a percent sign in it is not taken for a placeholder.
    QStringList lines;
    for (const CDbParameter& p : parameters)
        lines.append(QStringLiteral("%1 %2 %3 %4 [%5]")
                         .arg(p.name, QLatin1String(types[p.type]), QLatin1String(directions[p.direction]))
                         .arg(p.size)
                         .arg(p.value.toString()));
    return lines;
}

const QStringList kHead = {QStringLiteral("@RETURN_VALUE int return 4 [0]"), QStringLiteral("@nError int out 0 [0]")};
const QString kRun = QStringLiteral("6f9619ff-8b86-4d01-b42d-00cf4fc964ff");

// A window that counts how often it was painted.
class CPaintCounter : public QWidget
{
public:
    int m_nPaints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++m_nPaints; }
};

// A socket whose send events are noted in a log.
class CLoggingSocket : public CAsyncSocket
{
public:
    explicit CLoggingSocket(QStringList& log) : m_log(log) {}
    bool m_bAcceptable = false;

protected:
    void OnSend(int) override { m_log.append(QStringLiteral("socket event")); }
    void OnAccept(int) override { m_bAcceptable = true; }

private:
    QStringList& m_log;
};

const QWidget* WaitNote()
{
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("waitNote") && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class TestDbCalls : public QObject
{
    Q_OBJECT

    std::unique_ptr<CTestDlg> m_pDlg;

    // The record is a member of the dialog, so this reference is good only until the next
    // NewDialog().
    CPhoneTestSocket& Run() { return m_pDlg->m_testSocket; }

    // The new dialog is built before the old one is destroyed, and the old record goes with it.
    // SetDialog() ties the record to its dialog, whose label texts the calls send.
    void NewDialog(const QString& sn, const QString& mac1, const QString& mac2, const QString& asn)
    {
        m_pDlg = std::make_unique<CTestDlg>(nullptr, sn, mac1, mac2, asn);
        Run().SetDialog(m_pDlg.get());
    }

private slots:
    // Runs before each data row, so no counts, answers or texts carry over from one row to the
    // next.
    void init()
    {
        NewDialog(QStringLiteral("SN-1"), QStringLiteral("001A2B3C4D5E"), QStringLiteral("001A2B3C4D5F"),
                  QStringLiteral("ENV-7"));
    }

    void newRecordStartsEmpty()
    {
        const CPhoneTestSocket run;
        QCOMPARE(run.m_nStep, STEP_DONE);
        for (const CPhoneTestSocket::KeyCount& key : run.m_aKeys) {
            QCOMPARE(key.nPress, 0);
            QCOMPARE(key.nRelease, 0);
        }
        QCOMPARE(run.LedWord() | run.DisplayWord() | run.AudioWord() | run.KeyboardWord(), 0);
        const CPhoneTestSocket::Answers none;
        QCOMPARE(std::memcmp(&run.m_answers, &none, sizeof none), 0);
        QCOMPARE(run.m_abPhoneMAC, (std::array<quint8, 6>{}));
        QVERIFY(!run.m_pDialog);
        QVERIFY(!run.m_bPassed);
        for (const QString* text : {&run.m_strPhoneMAC, &run.m_strRefMAC2, &run.m_strRefASN, &run.m_strRefSN,
                                    &run.m_strPwdHash, &run.m_strRunID})
            QVERIFY(text->isEmpty());
    }

    void parameterLists_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QStringList>("parameters");
        QTest::newRow("GetPhoneInfo") << QStringLiteral("GetPhoneInfo") << QStringLiteral("sp_GetPhoneInfo")
                                      << kHead + QStringList{QStringLiteral("@strMAC2 text out 12 []"),
                                                             QStringLiteral("@strASN text out 12 []"),
                                                             QStringLiteral("@strSN text out 12 []"),
                                                             QStringLiteral("@strMAC text in 12 [001A2B3C4D5E]")};
        QTest::newRow("GetPwdHash") << QStringLiteral("GetPwdHash") << QStringLiteral("sp_GetHash")
                                    << kHead + QStringList{QStringLiteral("@strPwdHash text out 255 []"),
                                                           QStringLiteral("@strASN text in 12 [ENV-7]")};
        // The record as it stands after a run: keys 0 and 29 done, LED 1 red,
        // display mesh, loudspeaker tone; the phone identified, MAC2 confirmed.
        QTest::newRow("StoreTestResults")
            << QStringLiteral("StoreTestResults") << QStringLiteral("sp_StoreTestResults")
            << kHead + QStringList{QStringLiteral("@strPwdHash text out 255 []"),
                                   QStringLiteral("@strMAC text in 12 [001A2B3C4D5E]"),
                                   QStringLiteral("@strMAC2 text in 12 [001A2B3C4D5F]"),
                                   QStringLiteral("@strASN text in 12 [ENV-7]"),
                                   QStringLiteral("@strSN text in 12 [SN-1]"),
                                   QStringLiteral("@nKeys int in 4 [%1]").arg((1 << 29) | 1),
                                   QStringLiteral("@nLeds int in 4 [16]"),
                                   QStringLiteral("@nAudio int in 4 [8]"),
                                   QStringLiteral("@nDisplay int in 4 [4]"),
                                   QStringLiteral("@nIsMAC1OK int in 4 [1]"),
                                   QStringLiteral("@nIsMAC2OK int in 4 [1]"),
                                   QStringLiteral("@nIsSNOK int in 4 [0]"),
                                   QStringLiteral("@nIsASNOK int in 4 [1]"),
                                   QStringLiteral("@strRunID text in 36 [%1]").arg(kRun)};
        QTest::newRow("SetPasswordStatus")
            << QStringLiteral("SetPasswordStatus") << QStringLiteral("sp_SetPasswordStatus")
            << kHead + QStringList{QStringLiteral("@strMAC text in 12 [001A2B3C4D5E]"),
                                   QStringLiteral("@bIsPwdSet int in 4 [1]"),
                                   QStringLiteral("@strRunID text in 36 [%1]").arg(kRun)};
    }

    void parameterLists()
    {
        QFETCH(QString, call);
        QFETCH(QString, procedure);
        QFETCH(QStringList, parameters);
        CScriptedBackend db;
        CPhoneTestSocket& run = Run();
        run.m_aKeys[0] = {1, 1};
        run.m_aKeys[29] = {2, 2};
        run.m_aKeys[5] = {0, 1}; // held down: not done
        run.m_answers.bLed1Red = true;
        run.m_answers.bDisplayMesh = true;
        run.m_answers.bAudioPhoneSpeaker = true;
        run.m_strPhoneMAC = QStringLiteral("001A2B3C4D5E");
        run.m_strRefMAC2 = QStringLiteral("001a2b3c4d5f");
        run.m_strRefSN = QStringLiteral("SN-OLD");
        run.m_strRefASN = QStringLiteral("env-7");
        run.m_strRunID = kRun;
        if (call == QStringLiteral("GetPhoneInfo"))
            run.GetPhoneInfo();
        else if (call == QStringLiteral("GetPwdHash"))
            run.GetPwdHash();
        else if (call == QStringLiteral("StoreTestResults"))
            run.StoreTestResults();
        else
            run.SetPasswordStatus(true);
        QCOMPARE(db.m_calls.size(), 1);
        QCOMPARE(db.m_calls[0].procedure, procedure);
        QCOMPARE(Describe(db.m_calls[0].parameters), parameters);
    }

    // Outputs are taken whatever the status says; a failure leaves the members alone.
    void outputsAndResults_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QVariant>("nError");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("outputsTaken");
        QTest::addColumn<bool>("box");
        // Every status the procedure itself returns is passed on unchanged, and the outputs are
        // taken even when it is not 0.
        QTest::newRow("on record") << false << QVariant(0) << 0 << true << false;
        QTest::newRow("new phone, outputs still taken") << false << QVariant(-1) << -1 << true << false;
        // Gives the same result as a failure, 1, but the outputs are taken and no box appears. The
        // caller cannot tell the two apart by the number alone.
        QTest::newRow("procedure's own 1") << false << QVariant(1) << 1 << true << false;
        QTest::newRow("other status") << false << QVariant(7) << 7 << true << false;
        QTest::newRow("caught failure") << true << QVariant(0) << 1 << false << true;
        // The backend reports no failure, yet without a status the call counts as failed: result
        // 1, members untouched and a box shown.
        QTest::newRow("status left empty") << false << QVariant() << 1 << false << true;
    }

    void outputsAndResults()
    {
        QFETCH(bool, fail);
        QFETCH(QVariant, nError);
        QFETCH(int, result);
        QFETCH(bool, outputsTaken);
        QFETCH(bool, box);
        CBoxWatcher boxes;
        CScriptedBackend db;
        // The fields are the failure flag, the source and description for the message, the status,
        // and the outputs by parameter index. Here 2, 3 and 4 are MAC2, ASN and SN, as in the list
        // for sp_GetPhoneInfo.
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")] = {
            fail, {QStringLiteral("[unixODBC][FreeTDS][SQL Server]"), QStringLiteral("Login failed (SQLSTATE 28000)")},
            nError, {{2, QStringLiteral("MAC2-REC")}, {3, QStringLiteral("ENV-REC")}, {4, QStringLiteral("SN-REC")}}};
        db.m_replies[QStringLiteral("sp_GetHash")] = {fail, {QStringLiteral("S"), QStringLiteral("D")}, nError,
                                                      {{2, QStringLiteral("$6$new")}}};
        CPhoneTestSocket& run = Run();
        // Known texts beforehand tell a member that was left alone from one that was cleared. The
        // ASN and SN references start empty, so after a failure they are expected to be empty
        // still.
        run.m_strRefMAC2 = QStringLiteral("before");
        run.m_strPwdHash = QStringLiteral("$6$old");
        // Both calls run in every row and share its outcome, which is why a failing row expects
        // two boxes and not one.
        QCOMPARE(run.GetPhoneInfo(), result);
        QCOMPARE(run.GetPwdHash(), result);
        QCOMPARE(run.m_strRefMAC2, outputsTaken ? QStringLiteral("MAC2-REC") : QStringLiteral("before"));
        QCOMPARE(run.m_strRefASN, outputsTaken ? QStringLiteral("ENV-REC") : QString());
        QCOMPARE(run.m_strRefSN, outputsTaken ? QStringLiteral("SN-REC") : QString());
        QCOMPARE(run.m_strPwdHash, outputsTaken ? QStringLiteral("$6$new") : QStringLiteral("$6$old"));
        QCOMPARE(boxes.m_boxes.size(), box ? 2 : 0);
        // Only the backend's own failure has its text checked: the source goes on the second line,
        // the description on the third. For the empty status the number of boxes is all that is
        // compared.
        if (fail) {
            QCOMPARE(boxes.m_boxes[0].text, QStringLiteral("DB access error.\nSource:[unixODBC][FreeTDS][SQL Server]\n"
                                                           "Description:Login failed (SQLSTATE 28000)"));
            QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes.m_boxes[0].caption, QStringLiteral("Morvane"));
        }
    }

    // The bits run against the key order: key i is bit 29 - i, so key 14 is bit 15. A key counts
    // as done when it was pressed at least once and released as often as it was pressed.
    void keyboardWord_data()
    {
        QTest::addColumn<QList<QList<int>>>("keys"); // key index, releases, presses
        QTest::addColumn<qint32>("word");
        QTest::newRow("none") << QList<QList<int>>{} << 0;
        QTest::newRow("key 0 is bit 29") << QList<QList<int>>{{0, 1, 1}} << (1 << 29);
        QTest::newRow("key 29 is bit 0") << QList<QList<int>>{{29, 1, 1}} << 1;
        QTest::newRow("pressed twice, released twice") << QList<QList<int>>{{14, 2, 2}} << (1 << 15);
        QTest::newRow("pressed, never released") << QList<QList<int>>{{14, 0, 1}} << 0;
        // 2 presses and 1 release leave the key down, so its bit stays 0 although it has been
        // released once.
        QTest::newRow("pressed twice, released once") << QList<QList<int>>{{14, 1, 2}} << 0;
        QTest::newRow("released, never pressed") << QList<QList<int>>{{14, 1, 0}} << 0;
        // A lambda called on the spot builds the list of thirty keys. All bits from 0 to 29 are
        // then set, which is (1 << 30) - 1 and still fits a signed 32-bit word.
        QTest::newRow("every key") << [] {
            QList<QList<int>> all;
            for (int i = 0; i < 30; ++i)
                all.append({i, 1, 1});
            return all;
        }() << ((1 << 30) - 1);
    }

    void keyboardWord()
    {
        QFETCH(QList<QList<int>>, keys);
        QFETCH(qint32, word);
        // The words are worked out from the record alone, so no dialog is needed here.
        CPhoneTestSocket run;
        for (const QList<int>& key : keys)
            run.m_aKeys[size_t(key[0])] = {key[1], key[2]};
        QCOMPARE(run.KeyboardWord(), word);
    }

    // Each row sets a single answer and expects a single bit in one word and 0 in the other two.
    // An answer that reached the wrong word or a second bit would fail.
    void answerWords_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint32>("leds");
        QTest::addColumn<qint32>("display");
        QTest::addColumn<qint32>("audio");
        QTest::newRow("left LED red") << QStringLiteral("bLed1Red") << 16 << 0 << 0;
        QTest::newRow("left LED green") << QStringLiteral("bLed1Green") << 32 << 0 << 0;
        QTest::newRow("right LED red") << QStringLiteral("bLed2Red") << 2 << 0 << 0;
        QTest::newRow("right LED green") << QStringLiteral("bLed2Green") << 4 << 0 << 0;
        QTest::newRow("display black") << QStringLiteral("bDisplayBlack") << 0 << 2 << 0;
        QTest::newRow("display mesh") << QStringLiteral("bDisplayMesh") << 0 << 4 << 0;
        QTest::newRow("display empty") << QStringLiteral("bDisplayEmpty") << 0 << 1 << 0;
        QTest::newRow("handset tone") << QStringLiteral("bAudioHandsetSpeaker") << 0 << 0 << 2;
        QTest::newRow("handset microphone") << QStringLiteral("bAudioHandsetMic") << 0 << 0 << 1;
        QTest::newRow("loudspeaker tone") << QStringLiteral("bAudioPhoneSpeaker") << 0 << 0 << 8;
        QTest::newRow("phone microphone") << QStringLiteral("bAudioPhoneMic") << 0 << 0 << 4;
    }

    void answerWords()
    {
        QFETCH(QString, answer);
        QFETCH(qint32, leds);
        QFETCH(qint32, display);
        QFETCH(qint32, audio);
        CPhoneTestSocket run;
        CPhoneTestSocket::Answers& a = run.m_answers;
        // Ties the names in the table to the members. A name missing here would set nothing, and
        // the row would fail because each one expects a word that is not 0.
        const std::pair<const char*, bool*> fields[] = {
            {"bLed1Red", &a.bLed1Red}, {"bLed1Green", &a.bLed1Green}, {"bLed2Red", &a.bLed2Red},
            {"bLed2Green", &a.bLed2Green}, {"bDisplayBlack", &a.bDisplayBlack}, {"bDisplayMesh", &a.bDisplayMesh},
            {"bDisplayEmpty", &a.bDisplayEmpty}, {"bAudioHandsetSpeaker", &a.bAudioHandsetSpeaker},
            {"bAudioHandsetMic", &a.bAudioHandsetMic}, {"bAudioPhoneSpeaker", &a.bAudioPhoneSpeaker},
            {"bAudioPhoneMic", &a.bAudioPhoneMic}};
        for (const auto& [name, field] : fields)
            if (answer == QLatin1String(name))
                *field = true;
        QCOMPARE(run.LedWord(), leds);
        QCOMPARE(run.DisplayWord(), display);
        QCOMPARE(run.AudioWord(), audio);
    }

    // Mind the three different orders: the labels start with the SN, the references with the
    // phone's MAC and the checks with MAC1.
    void identityChecks_data()
    {
        QTest::addColumn<QStringList>("labels");     // SN, MAC1, MAC2, ASN
        QTest::addColumn<QStringList>("references"); // phone MAC, ref MAC2, ref SN, ref ASN
        QTest::addColumn<QList<int>>("checks");      // MAC1, MAC2, SN, ASN
        QTest::newRow("all equal, case ignored")
            << QStringList{QStringLiteral("sn1"), QStringLiteral("001a2b3c4d5e"), QStringLiteral("AA"), QStringLiteral("e1")}
            << QStringList{QStringLiteral("001A2B3C4D5E"), QStringLiteral("aa"), QStringLiteral("SN1"), QStringLiteral("E1")}
            << QList<int>{1, 1, 1, 1};
        // Empty against empty counts as a match, so a field that was never filled in on either
        // side is reported as 1.
        QTest::newRow("two empty texts are equal") << QStringList{QString(), QString(), QString(), QString()}
                                                   << QStringList{QString(), QString(), QString(), QString()}
                                                   << QList<int>{1, 1, 1, 1};
        // The references are still empty while the labels are not, so all four checks give 0.
        QTest::newRow("an early end: nothing known yet")
            << QStringList{QStringLiteral("SN1"), QStringLiteral("MAC"), QStringLiteral("MAC2"), QStringLiteral("E1")}
            << QStringList{QString(), QString(), QString(), QString()} << QList<int>{0, 0, 0, 0};
        // Traced by column: the MAC with dashes does not equal the one without, giving 0; M equals
        // M and S equals S, giving 1 each; E against X gives 0.
        QTest::newRow("separators are not ignored")
            << QStringList{QStringLiteral("S"), QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("M"), QStringLiteral("E")}
            << QStringList{QStringLiteral("001A2B3C4D5E"), QStringLiteral("M"), QStringLiteral("S"), QStringLiteral("X")}
            << QList<int>{0, 1, 1, 0};
    }

    void identityChecks()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, references);
        QFETCH(QList<int>, checks);
        // Replaces the dialog made by init() and has to come before Run(), since a reference to
        // the old record would be left dangling.
        NewDialog(labels[0], labels[1], labels[2], labels[3]);
        CScriptedBackend db;
        CPhoneTestSocket& run = Run();
        run.m_strPhoneMAC = references[0];
        run.m_strRefMAC2 = references[1];
        run.m_strRefSN = references[2];
        run.m_strRefASN = references[3];
        run.StoreTestResults();
        const QList<CDbParameter>& p = db.m_calls.at(0).parameters;
        // Indexes 11 to 14 are the four check flags at the end of the parameter list of
        // sp_StoreTestResults. A parameter added before them shifts these numbers.
        QCOMPARE((QList<int>{p[11].value.toInt(), p[12].value.toInt(), p[13].value.toInt(), p[14].value.toInt()}),
                 checks);
    }

    // A call that writes is sent a second time only when it is marked safe to
    // repeat and failed after it went out (connection lost, or no answer by
    // its deadline); when the second attempt fails too the operator is told
    // the result may or may not be stored, and the caller can tell.
    void resendOnlyWhenSafe_data()
    {
        QTest::addColumn<QString>("script");   // the replies in order: ok, lost, hang, refused, 3 (an @nError)
        QTest::addColumn<bool>("safe");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("inDoubt");
        QTest::addColumn<QString>("box");      // the box's first line and description, empty for none

        const QString error = QStringLiteral("DB access error.");
        const QString doubt = QStringLiteral("DB access error. The result may or may not be stored in the database.");
        const QString lost = QStringLiteral("connection lost (SQLSTATE 08S01)");
        const QString late = QStringLiteral("The database server (test) did not answer within 0.3 seconds.");
        const QString refused = QStringLiteral("duplicate key (SQLSTATE 23505)");
        QTest::newRow("lost, not marked") << "lost ok" << false << 1 << 1 << false << error + u' ' + lost;
        QTest::newRow("late, not marked") << "hang ok" << false << 1 << 1 << false << error + u' ' + late;
        QTest::newRow("lost, then stored") << "lost ok" << true << 0 << 2 << false << QString();
        QTest::newRow("late, then stored") << "hang ok" << true << 0 << 2 << false << QString();
        QTest::newRow("lost, then refused by the procedure") << "lost 3" << true << 3 << 2 << false << QString();
        QTest::newRow("lost twice") << "lost lost" << true << 1 << 2 << true << doubt + u' ' + lost;
        QTest::newRow("late twice") << "hang hang" << true << 1 << 2 << true << doubt + u' ' + late;
        QTest::newRow("late, then lost") << "hang lost" << true << 1 << 2 << true << doubt + u' ' + lost;
        QTest::newRow("lost, then refused by the server") << "lost refused" << true << 1 << 2 << true
                                                          << doubt + u' ' + refused;
        QTest::newRow("refused by the server") << "refused ok" << true << 1 << 1 << false << error + u' ' + refused;
        QTest::newRow("refused by the procedure") << "3 ok" << true << 3 << 1 << false << QString();
        QTest::newRow("stored at once") << "ok ok" << true << 0 << 1 << false << QString();
    }

    void resendOnlyWhenSafe()
    {
        QFETCH(QString, script);
        QFETCH(bool, safe);
        QFETCH(int, result);
        QFETCH(int, sent);
        QFETCH(bool, inDoubt);
        QFETCH(QString, box);
        CBoxWatcher boxes;
        CScriptedBackend db;
        CDbCall::SetBackendForTests(&db, 300);
        const QString procedure = QStringLiteral("sp_SetPasswordStatus");
        for (const QString& step : script.split(u' ')) {
            CScriptedBackend::Reply reply;
            reply.lost = step == QStringLiteral("lost");
            reply.hang = step == QStringLiteral("hang");
            reply.fail = step == QStringLiteral("refused");
            reply.error = {QStringLiteral("Scripted"), QStringLiteral("duplicate key (SQLSTATE 23505)")};
            bool number = false;
            const int nError = step.toInt(&number);
            reply.nError = number ? nError : 0;
            db.m_sequences[procedure].append(reply);
        }
        CDbCall call(procedure);
        call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, 12, QStringLiteral("001A2B3C4D5E"));
        if (safe)
            call.SetSafeToRepeat();
        QCOMPARE(call.Execute(), result);
        QCOMPARE(call.InDoubt(), inDoubt);
        QCOMPARE(call.Ran(), box.isEmpty());
        db.WaitIdle();
        QCOMPARE(db.m_calls.size(), sent);
        QCOMPARE(Describe(db.m_calls.last().parameters), Describe(db.m_calls.first().parameters));
        QStringList shown;
        for (const CBoxWatcher::Box& b : boxes.m_boxes) {
            const QStringList lines = b.text.split(u'\n');
            shown.append(lines.value(0) + u' ' + lines.value(2).mid(int(std::strlen("Description:"))));
        }
        QCOMPARE(shown, box.isEmpty() ? QStringList() : QStringList{box});
    }

    // While a call waits the windows repaint and timers run, and from the
    // first second a note says how long it has waited; the note is gone
    // before the box that says the call was given up.
    void waitKeepsTheWindowsAlive()
    {
        CBoxWatcher boxes;
        CScriptedBackend db;
        CDbCall::SetBackendForTests(&db, 1500);
        CScriptedBackend::Reply hang;
        hang.hang = true;
        db.m_replies[QStringLiteral("sp_GetHash")] = hang;

        CPaintCounter window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList log;
        int paintsBefore = -1;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            if (paintsBefore < 0)
                paintsBefore = window.m_nPaints;
            else if (window.m_nPaints > paintsBefore && !log.contains(QStringLiteral("repainted")))
                log.append(QStringLiteral("repainted"));
            window.update();
            const QWidget* note = WaitNote();
            const QString seen = note ? QStringLiteral("note: ") + static_cast<const QLabel*>(note)->text() : QString();
            if (note && !log.contains(seen))
                log.append(seen);
        });
        ticks.start(50);
        boxes.SetAnswerer([&](QMessageBox& box) {
            log.append(WaitNote() ? QStringLiteral("box over the note") : QStringLiteral("box"));
            QTimer::singleShot(0, &box, [&box] { CBoxWatcher::Click(box, QMessageBox::Ok); });
        });

        CDbCall call(QStringLiteral("sp_GetHash"));
        call.SetChangesNothing();
        QCOMPARE(call.Execute(), 1);
        log.append(QStringLiteral("returned"));
        QCOMPARE(log, (QStringList{QStringLiteral("repainted"), QStringLiteral("note: Waiting for the database… 1 s"),
                                   QStringLiteral("box"), QStringLiteral("returned")}));
        QVERIFY(!WaitNote());
    }

    // A socket event already posted when a call begins is not delivered
    // inside the call's wait but after it (from the box's loop, as any socket
    // event is), and none is lost.
    void socketEventsWaitForTheCall()
    {
        CBoxWatcher boxes;
        CScriptedBackend db;
        CDbCall::SetBackendForTests(&db, 300);
        CScriptedBackend::Reply hang;
        hang.hang = true;
        db.m_replies[QStringLiteral("sp_GetHash")] = hang;

        QStringList log;
        CLoggingSocket listener(log);
        QVERIFY(listener.Create(0, QStringLiteral("127.0.0.1")));
        QVERIFY(listener.Listen());
        QString address;
        unsigned port = 0;
        QVERIFY(listener.GetSockName(address, port));
        CAsyncSocket client;
        QVERIFY(client.Connect(QStringLiteral("127.0.0.1"), quint16(port)));
        QVERIFY(QTest::qWaitFor([&] { return listener.m_bAcceptable; }));
        CLoggingSocket accepted(log);
        // Taking the connection posts its first send event.
        QVERIFY(listener.Accept(accepted));
        boxes.SetAnswerer([&](QMessageBox& box) {
            log.append(QStringLiteral("box"));
            QTimer::singleShot(0, &box, [&box] { CBoxWatcher::Click(box, QMessageBox::Ok); });
        });
        CDbCall call(QStringLiteral("sp_GetHash"));
        QCOMPARE(call.Execute(), 1);
        log.append(QStringLiteral("call returned"));
        QVERIFY(QTest::qWaitFor([&] { return log.count(QStringLiteral("socket event")) == 1; }));
        QCOMPARE(log.first(), QStringLiteral("box"));
        QCOMPARE(log.size(), 3);
    }

    // The hash the phone is to get is the one storing returns.
    void storingReplacesTheHash()
    {
        CScriptedBackend db;
        // Index 2 is the hash output, the first parameter after the two that all calls share.
        db.m_replies[QStringLiteral("sp_StoreTestResults")] = {false, {}, 0, {{2, QStringLiteral("$6$stored")}}};
        Run().m_strPwdHash = QStringLiteral("$6$fetched");
        QCOMPARE(Run().StoreTestResults(), 0);
        // The hash fetched earlier must be gone: the storing call overwrites the same member that
        // GetPwdHash() fills, so the order of the two calls decides which hash remains.
        QCOMPARE(Run().m_strPwdHash, QStringLiteral("$6$stored"));
    }
};

QTEST_MAIN(TestDbCalls)
#include "tst_dbcalls.moc"
