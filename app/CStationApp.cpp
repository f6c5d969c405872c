#include "CStationApp.h"

#include "CSettings.h"
#include "CStationDlg.h"
#include "CStationJournal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace {
// The window system's own options, which the GUI takes from the command line
// once it starts; they must not be refused before that.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "display",
                                       "geometry", "style", "stylesheet", "session", "qmljsdebugger"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
}

void CStationApp::SetMetadata()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
}

bool CStationApp::ReadCommandLine(int argc, char** argv, Options& options, int& exitCode)
{
    int count = argc;
    const QCoreApplication core(count, argv); // no window system needed for this
    SetMetadata();
    return ParseCommandLine(QCoreApplication::arguments(), options, exitCode);
}

bool CStationApp::ParseCommandLine(const QStringList& arguments, Options& options, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The operator's program of the phone test station. It waits for phones on TCP port %1.")
            .arg(CStationDlg::kStationPort));
    // "-platform offscreen" is one option, as the window system writes it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("Read the settings from <file> instead of %1.").arg(CSettings::FilePath()),
        QStringLiteral("file"));
    parser.addOption(settings);
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
            ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().join(u' '))
            : parser.errorText();
        std::fprintf(stderr, "morvane: %s\nTry 'morvane --help'.\n", qPrintable(error));
        exitCode = 2;
        return false;
    }
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (parser.isSet(help) || helpAll || parser.isSet(version)) {
        const QString text = parser.isSet(version) && !parser.isSet(help) && !helpAll
            ? QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
            : parser.helpText();
        std::fputs(qPrintable(text), stdout);
        exitCode = 0;
        return false;
    }
    options.settingsFile = parser.value(settings);
    // Without this, the GUI prints several lines about plugins and aborts.
    const QString missing =
        MissingDisplay(parser.value(QStringLiteral("platform")), parser.value(QStringLiteral("display")));
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "morvane: %s\n", qPrintable(missing));
        exitCode = kStartFailure;
        return false;
    }
    return true;
}

QString CStationApp::MissingDisplay(const QString& platform, const QString& display)
{
    // The GUI tries the platforms named, in turn ("wayland;xcb"); with none
    // named, this build of it starts on xcb, or on Wayland in a Wayland session.
    QString named = platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platform;
    QStringList platforms;
    for (const QString& part : named.split(u';', Qt::SkipEmptyParts)) {
        // "xcb:option=value": the plugin's own options follow its name.
        const QString name = part.section(u':', 0, 0).trimmed();
        if (!name.isEmpty())
            platforms += name;
    }
    if (platforms.isEmpty())
        platforms = QStringList{QStringLiteral("xcb"), QStringLiteral("wayland")};
    const bool x11 = !display.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    bool wantX = false;
    bool wantWayland = false;
    for (const QString& name : std::as_const(platforms)) {
        if (name == QStringLiteral("xcb")) {
            if (x11)
                return QString();
            wantX = true;
        } else if (name.startsWith(QStringLiteral("wayland"))) {
            if (wayland)
                return QString();
            wantWayland = true;
        } else {
            // offscreen, minimal, vnc, eglfs, linuxfb...: none of them needs a
            // display server, and an unknown one is for the GUI to report.
            return QString();
        }
    }
    const QString why = wantX && wantWayland ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")
        : wantX                              ? QStringLiteral("DISPLAY is not set")
                                             : QStringLiteral("WAYLAND_DISPLAY is not set");
    return QStringLiteral("no display to show the station on (%1)").arg(why);
}

CStationApp::CStationApp(int& argc, char** argv, const Options& options)
    : QApplication(argc, argv)
    , m_options(options)
{
    SetMetadata();
    // No display name: the window system would append it to every caption.
    // The desktop entry gives the product's name and icon to the window system.
    setDesktopFileName(QStringLiteral("morvane"));
    setWindowIcon(CStationDlg::Icon());
}

bool CStationApp::InitInstance()
{
    // Nothing here needs starting up the way a component runtime or a sockets
    // library would: sockets are the kernel's, and the database drivers load
    // with the first call that uses them (a missing one is reported there).
    CSettings::SetFile(m_options.settingsFile);
    CStationJournal::WriteStart(QCoreApplication::applicationVersion());

    CStationDlg station;
    m_nExitCode = station.exec() == CStationDlg::kStartFailed ? kStartFailure : 0;
    return false;
}
