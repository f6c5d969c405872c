#pragma once

#include <QStringList>

class QTextStream;

// The commands "report" and "phone" of morvane-db: production figures and one
// phone's history, read from whichever database the station's settings name.
class CReportCommand
{
public:
    // Runs the command line when its command is one of these two; -1 when it is another.
    static int TryRun(const QStringList& arguments, QTextStream& out, QTextStream& err);
    // Their lines for morvane-db's help.
    static QString HelpText();
};
