/*
 * Answers the command line first, then runs the station and returns its exit code.
 */
#include "CStationApp.h"

int main(int argc, char* argv[])
{
    CStationApp::Options options;
    int exitCode = 0;
    if (!CStationApp::ReadCommandLine(argc, argv, options, exitCode))
        return exitCode;
    CStationApp app(argc, argv, options);
    app.InitInstance();
    return app.ExitCode();
}
