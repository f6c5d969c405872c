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

    // Reads the command line before any window system is needed, so --help,
    // --version and a bad option are answered anywhere. Returns false when the
    // program is to end here; exitCode then says how.
    static bool ReadCommandLine(int argc, char** argv, Options& options, int& exitCode);
    // The same on arguments already split (the program's name first).
    static bool ParseCommandLine(const QStringList& arguments, Options& options, int& exitCode);

    // What stands in the way of a window, in one line for the operator:
    // empty when the window system the GUI would start on has what it needs
    // (a display for xcb or Wayland, nothing for offscreen and the like).
    // platform and display are the -platform and -display of the command line.
    static QString MissingDisplay(const QString& platform, const QString& display);

    CStationApp(int& argc, char** argv, const Options& options);

    // Runs the station; returns false in every case, once there is nothing
    // more to run. ExitCode() then says whether the station could start.
    bool InitInstance();
    // 0 after a station that ran; kStartFailure when it could not start.
    int ExitCode() const { return m_nExitCode; }
    static constexpr int kStartFailure = 1;

private:
    static void SetMetadata();

    Options m_options;
    int m_nExitCode = 0;
};
