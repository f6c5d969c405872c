#include "CStationApp.h"

#include "CSettings.h"
#include "CStationDlg.h"
#include "CStationJournal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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
    return true;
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
