#include "CStationApp.h"

int main(int argc, char* argv[])
{
    if (CStationApp::AsksForInformation(argc, argv))
        return CStationApp::ShowInformation(argc, argv);
    CStationApp app(argc, argv);
    app.InitInstance();
    return app.m_nExitCode;
}
