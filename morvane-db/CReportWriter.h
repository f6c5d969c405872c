#pragma once

#include "CReport.h"

class CReportTexts;
class QTextStream;

// The report as text for the terminal (in the user's language), and as CSV
// and JSON for other tools (fixed English names, ISO times, shares from 0 to 1).
class CReportWriter
{
public:
    static void Text(const CReport::CResult& result, const QTimeZone& zone, const CReportTexts& texts,
                     QTextStream& out);
    // Three tables, each with its header, separated by an empty line:
    // the periods (and the total), the failures by cause, the keys.
    static void Csv(const CReport::CResult& result, const QTimeZone& zone, QTextStream& out);
    static void Json(const CReport::CResult& result, const QTimeZone& zone, QTextStream& out);

    static QString ByName(CReport::By by); // "day", "shift", "hour"
    // A moment as ISO 8601 with the zone's offset.
    static QString Iso(const QDateTime& at, const QTimeZone& zone);
};
