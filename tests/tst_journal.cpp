// The station's journal: one line per test run, caught as the logging system
// delivers it, for runs that end in different ways, driven through the test
// dialog over loopback against a real embedded database; and the start line
// for the settings a station can have. No line may hold the envelope's
// password hash, nor the database password.

#include "CBoxWatcher.h"
#include "CEmbeddedRecords.h"
#include "CLoopbackRun.h"
#include "CLoopbackNeighbours.h"
#include "CManualLinkClock.h"
#include "CReadOnlyPath.h"
#include "CSettings.h"
#include "CStationJournal.h"
#include "TestLabels.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

const QString kHash = QStringLiteral("$6$journal$Qx7/k0.vZ");

const quint32 kAllCodes[] = {0x23,   0x2A,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
                             0x38,   0x39,   0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007,
                             0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF010, 0xF011};

// The journal's lines, with their level; every other message goes on as before.
struct CCaught {
    QtMsgType type;
    QString text;
};
QList<CCaught> s_caught;
QtMessageHandler s_previous = nullptr;

void Catch(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::strcmp(context.category, "morvane.journal") == 0)
        s_caught.append({type, text});
    else if (s_previous)
        s_previous(type, context, text);
}

enum Course { Passed, WrongMac1, KeyboardAndLed, SilentAtLed2Green, GoneBeforeMac2, NotStored, PasswordNotStored, WrongMac1NotStored };

} // namespace

Q_DECLARE_METATYPE(Course)

class TestJournal : public QObject
{
    Q_OBJECT

    CLoopbackNeighbours m_neighbours;

private slots:
    void initTestCase()
    {
        QVERIFY(m_neighbours.Install());
        s_previous = qInstallMessageHandler(Catch);
    }

    void init() { s_caught.clear(); }

    void runLine_data()
    {
        QTest::addColumn<Course>("course");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("mac1");
        QTest::addColumn<QString>("shownSN"); // as the line writes the label
        QTest::addColumn<QString>("ended");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("passed") << Passed << kSN << kMac1 << kSN << QStringLiteral("passed") << QStringLiteral("OK");
        QTest::newRow("wrong MAC1 label") << WrongMac1 << kSN << QStringLiteral("001A2B3C4D00") << kSN
                                          << QStringLiteral("wrong MAC1 label") << QStringLiteral("Wrong");
        // A label is the operator's text: it cannot break the line or its quotes.
        QTest::newRow("label with a quote and a line break")
            << WrongMac1 << QStringLiteral("SN\"1\n2\\") << QStringLiteral("001A2B3C4D00")
            << QStringLiteral("SN\\\"1\\x0a2\\\\") << QStringLiteral("wrong MAC1 label") << QStringLiteral("Wrong");
        QTest::newRow("Finish after one key, No to LED 1 red")
            << KeyboardAndLed << kSN << kMac1 << kSN
            << QStringLiteral("keyboard not complete (29 of 30 keys not done), LED 1 red answered No")
            << QStringLiteral("Wrong");
        QTest::newRow("phone silent") << SilentAtLed2Green << kSN << kMac1 << kSN
                                      << QStringLiteral("phone silent at LED 2 green") << QStringLiteral("Wrong");
        QTest::newRow("phone gone before MAC2") << GoneBeforeMac2 << kSN << kMac1 << kSN
                                                << QStringLiteral("phone disconnected before its MAC2 report")
                                                << QStringLiteral("Wrong");
        // Every answer Yes, but the file turned read-only before the last one.
        QTest::newRow("results not stored") << NotStored << kSN << kMac1 << kSN
                                            << QStringLiteral("results not stored: database error")
                                            << QStringLiteral("Wrong");
        // A run that ends at its labels is stored too; the file read-only, it is not.
        QTest::newRow("wrong MAC1 label, not stored")
            << WrongMac1NotStored << kSN << QStringLiteral("001A2B3C4D00") << kSN
            << QStringLiteral("wrong MAC1 label; results not stored: database error") << QStringLiteral("Wrong");
        // The phone set its password, but the file turned read-only before its
        // status could be stored: the phone passed, the database does not know.
        QTest::newRow("password status not stored")
            << PasswordNotStored << kSN << kMac1 << kSN
            << QStringLiteral("passed; password status not stored: database error") << QStringLiteral("OK");
    }

    // A run from the phone's connection to its departure leaves one line with
    // the time it began, the phone, the labels, the course, the verdict and
    // how long it took.
    void runLine()
    {
        QFETCH(Course, course);
        QFETCH(QString, sn);
        QFETCH(QString, mac1);
        QFETCH(QString, shownSN);
        QFETCH(QString, ended);
        QFETCH(QString, verdict);

        QTemporaryDir dir;
        QString dbFile;
        QVERIFY(CEmbeddedRecords::Prepare(dir.path(), kAsn, kHash, dbFile));
        CBoxWatcher boxes;
        // The run's clock moves only when the test moves it, so the line's
        // duration is known to the millisecond: 1.234 s while the phone is
        // tested, and the watchdog's silence on top for a phone that falls
        // silent. It starts just before its wrap, which the duration spans.
        // It outlives the run, whose watchdog waits on it.
        CManualLinkClock linkClock(0xFFFFFC00u);
        CLoopbackRun loopback(sn, mac1, kMac2, kAsn);
        QVERIFY(loopback.Connected());
        CPhoneTestSocket& run = loopback.Run();
        CTestPeer& phone = loopback.m_phone;
        const auto commands = [&loopback] { return loopback.Received(); };
        const auto send = [&phone](const QString& text) { QVERIFY(phone.Write(CTestPeer::Frame(text.toLatin1()))); };
        const auto press = [&](quint32 code) {
            const QString hex = QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
            send(QStringLiteral("KBDD") + hex);
            send(QStringLiteral("KBDU") + hex);
        };

        run.SetClock(linkClock);
        constexpr quint32 kTestedMs = 1234;
        quint32 wantedMs = 0;

        // Whole seconds, as the line writes its time.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        std::unique_ptr<CReadOnlyPath> readOnly;
        if (course == WrongMac1NotStored) {
            readOnly = std::make_unique<CReadOnlyPath>(dbFile);
            QVERIFY2(readOnly->Ok(), qPrintable(readOnly->Why()));
        }
        const bool started = run.OnPhoneConnected();
        QCOMPARE(started, course != WrongMac1 && course != WrongMac1NotStored);
        if (started) {
            linkClock.Advance(kTestedMs);
            wantedMs += kTestedMs;
            QTRY_COMPARE(commands(), QStringList{QStringLiteral("START")});
            if (course == GoneBeforeMac2) {
                phone.Close();
            } else {
                send(QStringLiteral("MAC2") + kMac2);
                QTRY_COMPARE(commands().size(), 2);
                if (course == KeyboardAndLed) {
                    press(kAllCodes[0]);
                    QTRY_VERIFY(run.m_aKeys[size_t(KeyIndex(kAllCodes[0]))].Done());
                    run.Answer(false); // Finish
                } else {
                    for (quint32 code : kAllCodes)
                        press(code);
                }
                QTRY_COMPARE(run.m_nStep, STEP_LED1_RED);
                for (int step = STEP_LED1_RED; step <= STEP_AUDIO_PHONE_MIC; ++step) {
                    if (course == NotStored && step == STEP_AUDIO_PHONE_MIC) {
                        readOnly = std::make_unique<CReadOnlyPath>(dbFile);
                        QVERIFY2(readOnly->Ok(), qPrintable(readOnly->Why()));
                    }
                    if (course == SilentAtLed2Green && step == STEP_LED2_GREEN) {
                        // The phone says nothing more: one look of the watchdog
                        // past its silence takes it for gone, once it waits on the clock.
                        QTRY_VERIFY(linkClock.Waiting() > 0);
                        linkClock.Advance(CSocketPhone::kWatchdogMs + 1);
                        wantedMs += CSocketPhone::kWatchdogMs + 1;
                        break;
                    }
                    QVERIFY(run.Answer(!(course == KeyboardAndLed && step == STEP_LED1_RED)));
                }
                if (course == Passed || course == PasswordNotStored) {
                    QTRY_COMPARE(commands().size(), 17);
                    QCOMPARE(commands().last(), QStringLiteral("END1") + kHash);
                    if (course == PasswordNotStored) {
                        readOnly = std::make_unique<CReadOnlyPath>(dbFile);
                        QVERIFY2(readOnly->Ok(), qPrintable(readOnly->Why()));
                    }
                    send(QStringLiteral("END0"));
                    QTRY_VERIFY(run.m_bPassed);
                }
                if (course != SilentAtLed2Green)
                    phone.Close();
            }
            // The run ends when the phone has gone, by its own close or the watchdog's.
            QTRY_VERIFY_WITH_TIMEOUT(!s_caught.isEmpty(), 15000);
        }
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(s_caught.size(), 1);
        const QString line = s_caught[0].text;
        QCOMPARE(s_caught[0].type, QtInfoMsg);
        static const QRegularExpression format(QStringLiteral(
            R"re(^Test run (\S+) phone (\S+) SN "(.*)" MAC1 "(.*)" MAC2 "(.*)" ASN "(.*)": (.*); verdict (\S+); (\d+\.\d) s$)re"));
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODate);
        QVERIFY2(time.isValid() && match.captured(1).contains(QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"))),
                 qPrintable(match.captured(1)));
        QVERIFY2(time >= before && time <= after, qPrintable(match.captured(1)));
        QCOMPARE(match.captured(2), kMac1);
        QCOMPARE(match.captured(3), shownSN);
        QCOMPARE(match.captured(4), mac1);
        QCOMPARE(match.captured(5), kMac2);
        QCOMPARE(match.captured(6), kAsn);
        QCOMPARE(match.captured(7), ended);
        QCOMPARE(match.captured(8), verdict);
        QCOMPARE(match.captured(9), QString::number(double(wantedMs) / 1000.0, 'f', 1));
        QVERIFY2(!line.contains(kHash) && !line.contains(QStringLiteral("$6$")), qPrintable(line));

        // The run ends once: the phone's connection closing later adds no line.
        run.OnPhoneDisconnected();
        QCOMPARE(s_caught.size(), 1);
    }

    void startLine_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("unwanted");
        QTest::newRow("no settings file")
            << QByteArray() << QStringList{QStringLiteral("(not there: every setting empty)"),
                                           QStringLiteral("database: none chosen")}
            << QStringList{QStringLiteral("server"), QStringLiteral("embedded")};
        QTest::newRow("embedded file named")
            << QByteArray("[DB]\nName=/srv/line1/station.sqlite\n")
            << QStringList{QStringLiteral("database: embedded file \"/srv/line1/station.sqlite\"")}
            << QStringList{QStringLiteral("not there")};
        QTest::newRow("database server")
            << QByteArray("[DB]\nServer=sqlhost\\LINE,1433\nName=Production\nUser=station\n"
                          "Password=s3cret;pw\nDriver=FreeTDS\n")
            << QStringList{QStringLiteral("database: server \"sqlhost\\\\LINE,1433\", database \"Production\"")}
            << QStringList{QStringLiteral("s3cret"), QStringLiteral("PWD"), QStringLiteral("embedded")};
    }

    // The version, the settings file, the database; never the password.
    void startLine()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, unwanted);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Brenic.ini"));
        if (!settings.isEmpty()) {
            QFile ini(file);
            QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write(settings) == settings.size());
        }
        CSettings::SetFile(file);
        CStationJournal::WriteStart(QStringLiteral("1.2.3.4"));
        QCOMPARE(s_caught.size(), 1);
        QCOMPARE(s_caught[0].type, QtInfoMsg);
        const QString line = s_caught[0].text;
        QVERIFY2(line.startsWith(QStringLiteral("Morvane 1.2.3.4 started; settings \"") + file + u'"'),
                 qPrintable(line));
        for (const QString& text : wanted)
            QVERIFY2(line.contains(text), qPrintable(line + QStringLiteral(" lacks ") + text));
        for (const QString& text : unwanted)
            QVERIFY2(!line.contains(text), qPrintable(line + QStringLiteral(" holds ") + text));
        QVERIFY(!line.contains(u'\n'));
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(s_previous);
        CSettings::SetFile(QString());
    }
};

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
