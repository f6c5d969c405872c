#include "CStationApp.h"

#include "CSettings.h"
#include "CStationDlg.h"
#include "CTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

void CStationApp::SetMetadata()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
}

bool CStationApp::AsksForInformation(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version")
            return true;
    }
    return false;
}

int CStationApp::ShowInformation(int argc, char** argv)
{
    QCoreApplication core(argc, argv);
    SetMetadata();
    Options options;
    int exitCode = 0;
    ParseCommandLine(core.arguments(), options, exitCode);
    return exitCode;
}

bool CStationApp::ParseCommandLine(const QStringList& arguments, Options& options, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The operator's program of the phone test station. It waits for phones on TCP port %1.")
            .arg(CStationDlg::kStationPort));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("Read the settings from <file> instead of %1.").arg(CSettings::FilePath()),
        QStringLiteral("file"));
    parser.addOption(settings);

    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
            ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().join(u' '))
            : parser.errorText();
        std::fprintf(stderr, "morvane: %s\nTry 'morvane --help'.\n", qPrintable(error));
        exitCode = 2;
        return false;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        const QString text = parser.isSet(help)
            ? parser.helpText()
            : QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
        std::fputs(qPrintable(text), stdout);
        exitCode = 0;
        return false;
    }
    options.settingsFile = parser.value(settings);
    return true;
}

CStationApp::CStationApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    SetMetadata();
    setApplicationDisplayName(CTexts::Load(CTexts::IDS_APP_TITLE));
}

bool CStationApp::InitInstance()
{
    // Nothing here needs starting up the way a component runtime or a sockets
    // library would: sockets are the kernel's, and the database drivers load
    // with the first call that uses them (a missing one is reported there).
    // The window system's own options (-platform and the like) are gone by now.
    Options options;
    if (!ParseCommandLine(arguments(), options, m_nExitCode))
        return false;
    CSettings::SetFile(options.settingsFile);

    CStationDlg station;
    station.exec();
    return false;
}
