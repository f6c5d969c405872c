#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

// The program: prepares what the station needs, then runs the station window
// as its main window. When that window closes, the program ends.
class CStationApp : public QApplication
{
    Q_OBJECT

public:
    struct Options {
        QString settingsFile; // empty: the user's own settings file
    };

    // --help and --version are answered without a window system.
    static bool AsksForInformation(int argc, char** argv);
    static int ShowInformation(int argc, char** argv);

    CStationApp(int& argc, char** argv);

    // Runs the station; returns false in every case, once there is nothing
    // more to run. m_nExitCode is then the program's exit status.
    bool InitInstance();

    int m_nExitCode = 0;

    // Returns false when the program is to end here (help, version or a bad
    // option, after saying so); exitCode then says how.
    static bool ParseCommandLine(const QStringList& arguments, Options& options, int& exitCode);

private:
    static void SetMetadata();
};
