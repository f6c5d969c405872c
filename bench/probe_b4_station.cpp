// The station's own start-up (as its main() runs it), with a probe that ends
// the process at the first expose of its waiting window.

#include "CStartupProbe.h"
#include "CStationApp.h"
#include "CStationDlg.h"

int main(int argc, char* argv[])
{
    CStationApp::Options options;
    int exitCode = 0;
    if (!CStationApp::ReadCommandLine(argc, argv, options, exitCode))
        return exitCode;
    CStationApp app(argc, argv, options);
    CStartupProbe probe(CStartupProbe::IdleFromEnvironment());
    app.installEventFilter(&probe);
    // Any free port: the probe may run beside a station.
    CStationDlg::SetListenPort(0);
    app.InitInstance();
    return app.ExitCode();
}
