#pragma once

#include "CReport.h"

class IAdminStore;
class QTextStream;

// The commands "report" and "phone" of morvane-db, on the store its command
// line chose: production figures and one phone's history.
class CReportCommand
{
public:
    // format: text, csv, json or html; output: a file, or empty for standard output.
    static int Report(IAdminStore& store, const CReport::COptions& options, const QString& format,
                      const QString& output, QTextStream& out, QTextStream& err);
    // phone: MAC1 or SN label (any case); format: text or json.
    static int Phone(IAdminStore& store, const QString& phone, const QString& format, const QString& output,
                     const QTimeZone& zone, QTextStream& out, QTextStream& err);
    // Their lines for morvane-db's help.
    static QString HelpText();
};
