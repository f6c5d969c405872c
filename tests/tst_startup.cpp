// The program under its own application object: the captions its windows
// hand to the window system, a start on a port that cannot be used to wait
// for phones, and a start where there is no display to show the station on.

#include "CAsyncSocket.h"
#include "CBarCodeDlg.h"
#include "CBoxWatcher.h"
#include "CMessageBox.h"
#include "CScenario.h"
#include "CStationApp.h"
#include "CStationDlg.h"
#include "CTexts.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformwindow.h>

namespace {

// The caption a window manager shows for a window: what the window gives
// the window system, in the form the desktop platforms put it there.
struct CDesktopCaption : QPlatformWindow {
    // Deriving from QPlatformWindow only opens the way to formatWindowTitle, which is a protected
    // static member there; the struct is never instantiated.
    static QString Of(const QWidget& window)
    {
        // A widget has no window handle until its native window is made, so callers show the
        // window first. If that did not happen, the placeholder text makes the caption comparison
        // fail readably instead of dereferencing null.
        if (!window.windowHandle())
            return QStringLiteral("(no window)");
        // Qt appends the separator and the application's display name unless the title already
        // ends with that name. With "Morvane" as display name, a box titled "Error" would come out
        // as "Error — Morvane", which is what the rows expecting plain "Error" or "BAR codes"
        // would catch.
        return formatWindowTitle(window.windowHandle()->title(), QStringLiteral(u" \u2014 "));
    }
};

QString Caption(const QWidget& window)
{
    return CDesktopCaption::Of(window);
}

// Returns 0 when the socket's name cannot be read; a listening socket has a real port, so 0 is
// free to mean failure.
quint16 PortOf(const CAsyncSocket& socket)
{
    QString address;
    unsigned port = 0;
    return socket.GetSockName(address, port) ? quint16(port) : 0;
}

// Any language other than "sk" gives US English, so a mistyped row name would not be noticed here.
QLocale LocaleOf(const QString& language)
{
    return language == QStringLiteral("sk") ? QLocale(QLocale::Slovak, QLocale::Slovakia)
                                            : QLocale(QLocale::English, QLocale::UnitedStates);
}

// Sets the window system's variables for as long as it lives; a null value unsets one.
class CDisplayEnvironment
{
public:
    // The old value is saved before the variable is touched, name by name, and the destructor puts
    // it back.
    explicit CDisplayEnvironment(const QHash<QByteArray, QByteArray>& values)
    {
        // The loop runs over all the known names, not over the given values. A name the row leaves
        // out is looked up as a null value and gets unset, so the tester's own DISPLAY cannot
        // change a result.
        for (const char* name : kNames) {
            // Only variables that were set are recorded, which lets the destructor tell "was
            // empty" (put back) from "was not there" (unset).
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(name, qgetenv(name));
            const QByteArray value = values.value(name);
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~CDisplayEnvironment()
    {
        for (const char* name : kNames) {
            if (m_saved.contains(name))
                qputenv(name, m_saved.value(name));
            else
                qunsetenv(name);
        }
    }
    // A copy would restore the saved values a second time, at the end of its own life, so copying
    // is ruled out.
    CDisplayEnvironment(const CDisplayEnvironment&) = delete;
    CDisplayEnvironment& operator=(const CDisplayEnvironment&) = delete;

private:
    // A variable outside this list is neither set nor restored, even if a row names it; a new one
    // used by the missingDisplay rows has to be added here.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QHash<QByteArray, QByteArray> m_saved;
};

// "NAME=value NAME=value" of a table row, as the variables to set.
QHash<QByteArray, QByteArray> VariablesOf(const QString& text)
{
    // Blanks separate the pairs, so a value cannot contain one. The name ends at the first '=' and
    // the rest is the value: "A=b=c" gives A the value "b=c". A name given twice keeps its last
    // value, and an empty text gives no variables.
    QHash<QByteArray, QByteArray> values;
    for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts))
        values.insert(pair.section(u'=', 0, 0).toUtf8(), pair.section(u'=', 1).toUtf8());
    return values;
}

} // namespace

// All tests share the one application object, and two of them run its InitInstance. The default
// locale, the listen port and the count of shown stations therefore outlive a test, and init and
// cleanup reset them around each data row.
class TstStartup : public QObject
{
    Q_OBJECT

    CStationApp& m_app;
    QLocale m_savedLocale;
    int m_nStationsShown = 0;

    // Installed on the application, the filter sees the events of all its objects. The cast lets
    // only station windows count, and returning false passes the event on so that the window still
    // opens normally.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<CStationDlg*>(watched))
            ++m_nStationsShown;
        return false;
    }

public:
    explicit TstStartup(CStationApp& app)
        : m_app(app)
    {
    }

private slots:
    void init()
    {
        m_savedLocale = QLocale();
        m_nStationsShown = 0;
        qApp->installEventFilter(this);
    }

    // Qt Test calls this after a failed row too, where QVERIFY or QCOMPARE has left the test
    // early. That is why the locale and the port are put back here and not at the end of each
    // test.
    void cleanup()
    {
        qApp->removeEventFilter(this);
        QLocale::setDefault(m_savedLocale);
        CStationDlg::SetListenPort(CStationDlg::kStationPort);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("caption");
        QTest::newRow("bar codes en") << QStringLiteral("en") << QStringLiteral("bar codes")
                                      << QStringLiteral("BAR codes");
        QTest::newRow("bar codes sk") << QStringLiteral("sk") << QStringLiteral("bar codes")
                                      << QStringLiteral(u"BAR kódy");
        // "Error box" is the row that hands a caption to the message box; the two "box" rows hand
        // over an empty one and expect the program's name in both languages.
        QTest::newRow("box of its own caption") << QStringLiteral("en") << QStringLiteral("Error box")
                                                << QStringLiteral("Error");
        QTest::newRow("box en") << QStringLiteral("en") << QStringLiteral("box") << QStringLiteral("Morvane");
        QTest::newRow("box sk") << QStringLiteral("sk") << QStringLiteral("box") << QStringLiteral("Morvane");
        QTest::newRow("station window") << QStringLiteral("en") << QStringLiteral("station")
                                        << QStringLiteral("Morvane");
    }

    // Each window's caption is its text and nothing more.
    void captions()
    {
        QFETCH(QString, language);
        QFETCH(QString, window);
        QFETCH(QString, caption);
        // The language is chosen before any window is built, because the window's texts are
        // expected to follow the default locale.
        QLocale::setDefault(LocaleOf(language));
        QString shown;
        if (window == QStringLiteral("bar codes")) {
            CBarCodeDlg dlg;
            dlg.show();
            shown = Caption(dlg);
        } else if (window == QStringLiteral("station")) {
            CStationDlg dlg;
            dlg.show();
            shown = Caption(dlg);
        } else {
            CBoxWatcher boxes;
            boxes.SetAnswerer([&shown](QMessageBox& box) {
                QPointer<QMessageBox> open(&box);
                // The zero timer puts the work off until the event loop runs again, when the box
                // is up and has a window to read. The box is the timer's context, so the call is
                // dropped if the box is destroyed first.
                QTimer::singleShot(0, &box, [open, &shown] {
                    if (!open)
                        return;
                    // The caption is read before the click, since the click closes the box.
                    shown = Caption(*open);
                    CBoxWatcher::Click(*open, QMessageBox::Ok);
                });
            });
            // The answerer above fills in the caption while this call is showing the box. If it
            // never ran, the caption would stay empty and the comparison below would fail.
            CMessageBox::Show(QStringLiteral("text"), CMessageBox::Information, CMessageBox::Ok,
                              window == QStringLiteral("Error box") ? QStringLiteral("Error") : QString());
        }
        QCOMPARE(shown, caption);
    }

    void portTaken_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cause");
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringLiteral("Another station or another program already uses this port.");
        QTest::newRow("sk") << QStringLiteral("sk")
                            << QStringLiteral(u"Tento port už používa iná stanica alebo iný program.");
    }

    // A port another program (or another station) listens on: a box names
    // the port and the cause, no waiting window opens, and the program ends
    // with a failure status.
    void portTaken()
    {
        QFETCH(QString, language);
        QFETCH(QString, cause);
        QLocale::setDefault(LocaleOf(language));
        // The socket is created on port 0, so the system picks a free port, and it stays open
        // until the test returns. The port is thus surely taken while InitInstance runs, whatever
        // else the machine is doing.
        CAsyncSocket holder;
        QVERIFY(holder.Create(0) && holder.Listen(5));
        const quint16 port = PortOf(holder);
        // A 0 must not go on to SetListenPort: freePortEndsWell uses it to ask for a free port, so
        // there would be no conflict to test.
        QVERIFY(port);
        CStationDlg::SetListenPort(port);
        CBoxWatcher boxes;

        // False alone does not mean failure, as freePortEndsWell gets it after a good run as well.
        // The box and the exit code checked below make the difference.
        QVERIFY(!m_app.InitInstance());

        QCOMPARE(boxes.m_boxes.size(), 1);
        const CBoxWatcher::Box& box = boxes.m_boxes.first();
        const QString expected = language == QStringLiteral("sk")
            ? QStringLiteral(u"Stanicu nie je možné spustiť: TCP port %1 nie je možné použiť na čakanie na telefóny.\n%2")
            : QStringLiteral("The station cannot start: TCP port %1 cannot be used to wait for phones.\n%2");
        // The first arg fills %1 with the port, the second %2 with the cause. A plain %1 ignores
        // the default locale, so a port such as 40001 appears without a group separator in Slovak
        // too.
        QCOMPARE(box.text, expected.arg(port).arg(cause));
        QCOMPARE(box.caption, QStringLiteral("Morvane"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // No station window was shown, not even for a moment: the event filter would have counted
        // it.
        QCOMPARE(m_nStationsShown, 0);
        QVERIFY(m_app.ExitCode() != 0);
    }

    // The rows cover how the platform is chosen (-platform before QT_QPA_PLATFORM), which display
    // that platform needs, and which of the three messages results when it is absent.
    void missingDisplay_data()
    {
        QTest::addColumn<QString>("environment"); // NAME=value, separated by blanks
        QTest::addColumn<QString>("platform");    // -platform
        QTest::addColumn<QString>("display");     // -display
        QTest::addColumn<QString>("missing");     // empty: the GUI may start

        const QString neither = QStringLiteral("no display to show the station on (neither DISPLAY nor "
                                               "WAYLAND_DISPLAY is set)");
        const QString noX = QStringLiteral("no display to show the station on (DISPLAY is not set)");
        const QString noWayland = QStringLiteral("no display to show the station on (WAYLAND_DISPLAY is not set)");
        const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        row("nothing at all") << QString() << QString() << QString() << neither;
        row("empty DISPLAY counts as none") << QStringLiteral("DISPLAY=") << QString() << QString() << neither;
        row("DISPLAY") << QStringLiteral("DISPLAY=:0") << QString() << QString() << QString();
        row("WAYLAND_DISPLAY") << QStringLiteral("WAYLAND_DISPLAY=wayland-0") << QString() << QString() << QString();
        row("-display instead of DISPLAY") << QString() << QString() << QStringLiteral(":1") << QString();
        row("QT_QPA_PLATFORM offscreen") << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QString() << QString()
                                         << QString();
        row("QT_QPA_PLATFORM minimal") << QStringLiteral("QT_QPA_PLATFORM=minimal") << QString() << QString()
                                       << QString();
        row("QT_QPA_PLATFORM xcb") << QStringLiteral("QT_QPA_PLATFORM=xcb") << QString() << QString() << noX;
        // What follows the colon is options for the platform, so "xcb:nograb" needs DISPLAY just
        // as "xcb" does.
        row("xcb with its options") << QStringLiteral("QT_QPA_PLATFORM=xcb:nograb") << QString() << QString() << noX;
        row("xcb, but only Wayland's display")
            << QStringLiteral("QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0") << QString() << QString() << noX;
        // The other system's display does not help: DISPLAY is set, but wayland alone was asked
        // for.
        row("wayland") << QStringLiteral("QT_QPA_PLATFORM=wayland DISPLAY=:0") << QString() << QString()
                       << noWayland;
        row("wayland-egl") << QStringLiteral("QT_QPA_PLATFORM=wayland-egl") << QString() << QString() << noWayland;
        // In a list separated by semicolons one usable entry is enough. Here wayland has no
        // display but xcb has, so nothing is missing; with neither there, as in the next row, the
        // message names both variables.
        row("wayland then xcb, X there") << QStringLiteral("QT_QPA_PLATFORM=wayland;xcb DISPLAY=:0") << QString()
                                         << QString() << QString();
        row("wayland then xcb, neither there")
            << QStringLiteral("QT_QPA_PLATFORM=wayland;xcb") << QString() << QString() << neither;
        // The offscreen entry needs no display, so the list can still be served although xcb
        // cannot.
        row("xcb then offscreen") << QStringLiteral("QT_QPA_PLATFORM=xcb;offscreen") << QString() << QString()
                                  << QString();
        row("-platform offscreen") << QString() << QStringLiteral("offscreen") << QString() << QString();
        // The option wins over the variable: offscreen alone would start, yet the xcb given by
        // -platform lacks its display.
        row("-platform xcb over QT_QPA_PLATFORM offscreen")
            << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("xcb") << QString() << noX;
        row("-platform xcb -display") << QString() << QStringLiteral("xcb") << QStringLiteral(":0") << QString();
        row("unknown platform: the GUI's to report") << QStringLiteral("QT_QPA_PLATFORM=nosuch") << QString()
                                                     << QString() << QString();
    }

    void missingDisplay()
    {
        QFETCH(QString, environment);
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, missing);
        // The object needs a name to live to the end of the test; an unnamed temporary would put
        // the old variables back before MissingDisplay is called.
        const CDisplayEnvironment set(VariablesOf(environment));
        QCOMPARE(CStationApp::MissingDisplay(platform, display), missing);
    }

    void programWithoutDisplay_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err"); // all of stderr

        QTest::newRow("nothing set") << QString() << QStringList()
                                     << QStringLiteral("morvane: no display to show the station on (neither DISPLAY "
                                                       "nor WAYLAND_DISPLAY is set)\n");
        // The relative settings name would resolve inside the temporary home folder, so a file
        // made from it would show up in the last check of the test.
        QTest::newRow("-platform xcb, settings given")
            << QString()
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--settings"),
                           QStringLiteral("station.ini")}
            << QStringLiteral("morvane: no display to show the station on (DISPLAY is not set)\n");
        QTest::newRow("QT_QPA_PLATFORM wayland") << QStringLiteral("QT_QPA_PLATFORM=wayland") << QStringList()
                                                 << QStringLiteral("morvane: no display to show the station on "
                                                                   "(WAYLAND_DISPLAY is not set)\n");
    }

    // The built program, started with nothing but what the row gives: one
    // plain line and a failure status, not the GUI's plugin report and an abort.
    void programWithoutDisplay()
    {
        QFETCH(QString, environment);
        QFETCH(QStringList, args);
        QFETCH(QString, err);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        // It starts empty rather than as a copy of the system environment, so the DISPLAY of the
        // session running the tests does not reach the program.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        // A sanitizer build reads its options from here.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        // These variables go into the child's environment only; this process keeps its own, so no
        // CDisplayEnvironment is needed.
        const QHash<QByteArray, QByteArray> values = VariablesOf(environment);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            env.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));

        QProcess program;
        program.setProcessEnvironment(env);
        // Files written under a relative name land in the home folder too, where the check at the
        // end looks for them.
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(MORVANE_PATH), args);
        QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
        // A program that opened its GUI after all would wait for a user and never end, so after 60
        // seconds it is killed and the test fails.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(10000);
            QFAIL("the program did not end");
        }
        // Reading drains the channel, so the text is kept for both the failure message and the
        // comparison.
        const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
        // This comes before the exit code, which means something only after a normal exit; an
        // abort counts as a crash and fails here, with stderr as the message.
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(stdErr));
        QCOMPARE(program.exitCode(), CStationApp::kStartFailure);
        QCOMPARE(stdErr, err);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        // Nothing was started: no journal, no settings, nothing else in the home folder.
        QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // A free port: the window waits for phones, and closing it ends the
    // program with success.
    void freePortEndsWell()
    {
        // Port 0 leaves the choice to the system, so a station already running on the usual port
        // does not disturb the test.
        CStationDlg::SetListenPort(0);
        CBoxWatcher boxes;
        CScenario scenario;
        // The step is registered before the start because InitInstance does not return while the
        // waiting window is open. It reports false when no station window is up, and true once the
        // click on its close button is posted.
        scenario.Then(QStringLiteral("close the waiting window"), [] {
            auto* station = CScenario::Modal<CStationDlg>();
            if (!station)
                return false;
            CScenario::PostClick(&station->m_btnClose);
            return true;
        });
        // A QVERIFY inside the lambda returns from the lambda only. The checks after it still run,
        // but the test is already marked as failed.
        QVERIFY2(scenario.Run([this] { QVERIFY(!m_app.InitInstance()); }), qPrintable(scenario.Failure()));
        QCOMPARE(boxes.Texts(), QStringList());
        QCOMPARE(m_nStationsShown, 1);
        QCOMPARE(m_app.ExitCode(), 0);
    }
};

// The usual Qt Test main macros would create a plain application object, while these tests need a
// CStationApp. It is built before the test object, which keeps a reference to it, and so is
// destroyed after it.
int main(int argc, char** argv)
{
    CStationApp::Options options;
    CStationApp app(argc, argv, options);
    TstStartup test(app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
