#pragma once

#include <QStringList>

class QTextStream;

// The morvane-db command: its command line and its four commands on the
// embedded database the station's settings name.
class CMorvaneDb
{
public:
    enum Exit {
        ExitOk = 0,
        ExitFailed = 1, // the command was refused or failed; nothing was changed
        ExitUsage = 2,  // the command line could not be understood
    };

    // arguments as QCoreApplication has them, the program's name first.
    static int Run(const QStringList& arguments, QTextStream& out, QTextStream& err);

private:
    static int RunCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);
};
