#pragma once

#include "CReport.h"

class CReportTexts;

// The report as one self-contained HTML page: the tables and two charts drawn
// as inline SVG (the yield per period with the first-pass yield beside it, and
// the failures by cause with their cumulative share), no script, nothing
// fetched, laid out to print on A4.
class CReportHtml
{
public:
    static QString Page(const CReport::CResult& result, const QTimeZone& zone, const CReportTexts& texts,
                        const QDateTime& made);

    // The charts' colours, which a look at the page can search for.
    static constexpr const char* kChartBackground = "#f2f7fb";
    static constexpr const char* kYieldColour = "#0080c0";
    static constexpr const char* kFirstPassColour = "#6cbf3c";
    static constexpr const char* kFailureColour = "#d2452d";
    static constexpr const char* kCumulativeColour = "#303030";
};
