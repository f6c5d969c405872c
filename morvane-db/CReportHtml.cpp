/*
 * Turns counted report figures into the text of one HTML page, built by appending to a string from
 * the doctype to the closing tag. Page drives the work: it writes the head and style, asks
 * YieldChart and ParetoChart for finished SVG elements, then writes the tables through Header, Row
 * and FigureCells. The charts place everything by arithmetic on TextWidth's estimates, so their
 * labels' font size and the style's font list have to agree with it. Wording comes from the
 * CReportTexts handed in and is escaped once, where it enters the markup. No state is kept between
 * calls.
 */
#include "CReportHtml.h"

#include "CReportTexts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Escapes the two angle brackets, the ampersand and the double quote, so the result fits both
// element text and a double-quoted attribute. Use it once for each text: a second pass would show
// the entities themselves.
QString E(const QString& text)
{
    return text.toHtmlEscaped();
}

QString C(const char* colour)
{
    return QString::fromLatin1(colour);
}

// One decimal and a decimal point, whatever the locale: a decimal comma would be read as a
// separator in the SVG's coordinates.
QString Num(double value)
{
    return QString::number(value, 'f', 1);
}

// The page's whole style. Browsers tend to drop background colours in print, hence the
// colour-adjust rule for the table heads. DejaVu Sans stands first because TextWidth measures in
// it. Page reads this as Latin-1, so keep it to those characters.
const char kStyle[] = R"(
@page { size: A4; margin: 14mm; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt; color: #202020;
       margin: 16px; max-width: 940px; }
h1 { font-size: 16pt; margin: 0 0 4px 0; color: #0080c0; }
h2 { font-size: 12pt; margin: 18px 0 6px 0; }
p.range { margin: 0 0 12px 0; }
figure { margin: 0 0 14px 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 4px; }
svg { display: block; }
table { border-collapse: collapse; margin-bottom: 6px; }
th, td { border: 1px solid #b8c8d4; padding: 2px 8px; }
th { background: #0080c0; color: white; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.total td { font-weight: bold; border-top: 2px solid #0080c0; }
tr.empty td { color: #808080; font-style: italic; }
tr { break-inside: avoid; page-break-inside: avoid; }
p.note { color: #505050; font-size: 9pt; max-width: 900px; }
)";

// The charts' width in px and in SVG units alike, as ChartStart gives the viewBox the same size.
// It stays under the body's max-width of 940px.
constexpr int kWidth = 900;
// The SVG texts write this size out as font-size 11; change them together, or the measured widths
// no longer fit what is drawn.
constexpr double kLabelSize = 11;  // px, the charts' labels
constexpr double kEdge = 4;        // labels keep this far inside the chart
constexpr double kLabelGap = 12;   // between two period labels side by side
// DejaVu Sans, the widest of the page's fonts, per em: above and below the baseline.
constexpr double kAscent = 0.95, kDescent = 0.25;

// The width a label takes in DejaVu Sans: the SVG's size has to be known
// before any browser lays it out, so the glyphs' advances are summed here,
// rounded up; accented letters take their base letter's.
double TextWidth(const QString& text, double size)
{
    // Advances of a to z in em, indexed by the letter's distance from a.
    static constexpr double kLower[26] = {0.62, 0.64, 0.55, 0.64, 0.62, 0.36, 0.64, 0.64, 0.28, 0.28, 0.58, 0.28, 0.98,
                                          0.64, 0.62, 0.64, 0.64, 0.42, 0.53, 0.40, 0.64, 0.60, 0.82, 0.60, 0.60, 0.53};
    static constexpr double kUpper[26] = {0.69, 0.69, 0.70, 0.77, 0.64, 0.58, 0.78, 0.76, 0.30, 0.30, 0.66, 0.56, 0.87,
                                          0.75, 0.79, 0.61, 0.79, 0.70, 0.64, 0.62, 0.74, 0.69, 0.99, 0.69, 0.62, 0.69};
    // An example: "10:00" is four digits of 0.64 and a colon of 0.40, so 2.96 em; at 11 px that
    // makes 2.96 * 11 * 1.04 + 1 = 34.9, returned as 35.
    double em = 0;
    for (const QChar c : text) {
        QChar base = c;
        // Only canonical decompositions, a letter plus its accent, are taken apart. A
        // compatibility character such as a ligature keeps its own code and falls to the 1 em
        // default below.
        if (c.decompositionTag() == QChar::Canonical)
            base = c.decomposition().at(0);
        const char16_t u = base.unicode();
        if (u >= u'a' && u <= u'z')
            em += kLower[u - u'a'];
        else if (u >= u'A' && u <= u'Z')
            em += kUpper[u - u'A'];
        else if (u >= u'0' && u <= u'9')
            em += 0.64;
        else if (u == u' ' || u == u'.' || u == u',' || u == u':' || u == u'\'' || u == u'(' || u == u')')
            em += 0.40;
        else if (u == u'-' || u == 0x2013)
            em += 0.50;
        else if (u == u'%')
            em += 0.95;
        else
            em += 1.0;
        // A caron written as an apostrophe beside the letter (ď, ť, ľ, Ľ) widens it.
        if (c != base && (u == u'd' || u == u't' || u == u'l' || u == u'L')
            && c.decomposition().endsWith(QChar(0x030C)))
            em += 0.12;
    }
    // A little to spare: a label too wide costs some room, one too narrow is cut.
    return std::ceil(em * size * 1.04 + 1);
}

// A message centred in a chart of this height. It is only the text element: the caller has opened
// the svg and still has to close it.
QString NoData(int height, const QString& text)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" fill=\"#606060\">%3</text>")
        .arg(kWidth / 2)
        .arg(height / 2)
        .arg(E(text));
}

// An SVG chart of the page's width on its own background.
QString ChartStart(const QString& id, int height)
{
    // The element is left open, and each caller appends the closing tag on every way out. The id
    // goes in unescaped, so it has to be a plain fixed name.
    return QStringLiteral("<svg id=\"%1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%2\" height=\"%3\" "
                          "viewBox=\"0 0 %2 %3\" role=\"img\"><rect x=\"0\" y=\"0\" width=\"%2\" height=\"%3\" "
                          "fill=\"%4\"/>")
        .arg(id)
        .arg(kWidth)
        .arg(height)
        .arg(C(CReportHtml::kChartBackground));
}

QString YieldChart(const CReport::CResult& result, const CReportTexts& texts)
{
    // The plot runs from 56 to 888 across and from 16 to 224 down, 832 by 208. The 56 px under it
    // hold the period labels and the key.
    const int height = 280;
    const double left = 56, right = kWidth - 12, top = 16, bottom = height - 56;
    QString svg = ChartStart(QStringLiteral("yield-chart"), height);
    // SVG's y grows downwards, so shares are subtracted from the bottom: 25 % lies at 224 - 208 *
    // 0.25 = 172. The labels' baseline is 4 px lower to centre the digits on their line.
    for (int pct = 0; pct <= 100; pct += 25) {
        const double y = bottom - (bottom - top) * pct / 100.0;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#c8d4dc\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\" font-size=\"11\">%6 %</text>")
                   .arg(Num(left), Num(y), Num(right), Num(left - 6), Num(y + 4))
                   .arg(pct);
    }
    const qsizetype count = result.periods.size();
    // Leaves before the division by count below. Periods without a single test end here too, with
    // one message instead of a note in every slot.
    if (count == 0 || result.total.tests == 0) {
        svg += NoData(height, texts.Get(CReportTexts::NoTestsInRange));
        return svg + QStringLiteral("</svg>");
    }
    // Two bars of at most 0.38 of a slot leave room between neighbouring periods. With 8 periods a
    // slot is 104 and the bar stops at 28; with 31 it is 26.8 and the bar 10.2.
    const double slot = (right - left) / double(count);
    const double bar = std::min(28.0, slot * 0.38);
    // Each period's label is centred under its slot but kept inside the
    // chart, and set low enough to pass under the axis's "0 %".
    std::vector<double> half(static_cast<size_t>(count)), at(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const size_t k = size_t(i);
        half[k] = TextWidth(result.periods[i].label, kLabelSize) / 2;
        // Clamped on both sides, the left edge winning for a label wider than the chart. The last
        // of 31 slots has its centre at 874.6; a label 80 wide is moved to 900 - 4 - 40 = 856.
        at[k] = std::max(kEdge + half[k], std::min(left + slot * (double(i) + 0.5), kWidth - kEdge - half[k]));
    }
    // Every period keeps its slot; labels thin out evenly, every labelEvery-th
    // shown, so that none overlaps the next one shown.
    const auto apart = [&](qsizetype every) {
        // Compares each shown label with the one shown before it, from the clamped positions,
        // since a label moved inwards at the edge comes closer to its neighbour.
        for (qsizetype i = every; i < count; i += every) {
            const size_t k = size_t(i), j = size_t(i - every);
            if (at[k] - half[k] - at[j] - half[j] < kLabelGap)
                return false;
        }
        return true;
    };
    qsizetype labelEvery = 1;
    // Ends at count at the latest, where only the first label is shown. With 24 periods a slot is
    // 34.7: labels 35 wide overlap at 1, while at 2 they have 69.3 - 35 = 34.3 between them, so
    // every second one is drawn.
    while (labelEvery < count && !apart(labelEvery))
        ++labelEvery;
    // An empty period's note stands upright in its slot; where slots are
    // narrower than a line the notes would run together, and the table says it.
    constexpr double kNoteSize = 10;
    // The limit is 1.2 * 10 + 2 = 14 px, so notes are drawn for up to 59 periods.
    const bool notes = slot >= (kAscent + kDescent) * kNoteSize + 2;
    for (qsizetype i = 0; i < count; ++i) {
        const CReport::CPeriod& period = result.periods[i];
        const double centre = left + slot * (double(i) + 0.5);
        // A share without a value draws nothing, unlike a share of 0, which still gets a rect of
        // no height. The title element is the bar's tooltip and carries the exact percentage.
        const auto drawBar = [&](double x, const std::optional<double>& share, const char* colour) {
            if (!share)
                return;
            const double h = (bottom - top) * *share;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6</title></rect>")
                       .arg(Num(x), Num(bottom - h), Num(bar), Num(std::max(h, 0.0)), C(colour),
                            E(period.label + QStringLiteral(": ") + texts.Percent(*share)));
        };
        // The note turns about its own starting point, so it reads upwards; the 3 px to the right
        // bring the turned letters roughly to the slot's middle.
        if (period.figures.tests == 0) {
            // Upwards from the axis, clear of the period's label under it.
            if (notes)
                svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"start\" font-size=\"%3\" "
                                      "fill=\"#808080\" transform=\"rotate(-90 %1 %2)\">%4</text>")
                           .arg(Num(centre + 3), Num(bottom - 6), Num(kNoteSize), E(texts.Get(CReportTexts::NoTests)));
        } else {
            // The two bars stand 1 px to either side of the slot's centre, yield left and
            // first-pass yield right, in the order of the key.
            drawBar(centre - bar - 1, period.figures.Yield(), CReportHtml::kYieldColour);
            drawBar(centre + 1, period.figures.FirstPassYield(), CReportHtml::kFirstPassColour);
        }
        // Uses the clamped position, not the slot's centre, because labelEvery was worked out from
        // it.
        if (i % labelEvery == 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" font-size=\"11\">%3</text>")
                       .arg(Num(at[size_t(i)]), Num(bottom + 18), E(period.label));
    }
    // Drawn after the bars so that the axis stays visible over their feet.
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#404040\"/>")
               .arg(Num(left), Num(bottom), Num(right));
    // The key under the axis.
    const double ky = height - 14;
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                          "<text x=\"%4\" y=\"%5\" font-size=\"11\">%6</text>")
               .arg(Num(left), Num(ky - 10), C(CReportHtml::kYieldColour), Num(left + 16), Num(ky),
                    E(texts.Get(CReportTexts::Yield)));
    // The second entry starts a fixed 200 px after the first, which is the room the first one's
    // text has.
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                          "<text x=\"%4\" y=\"%5\" font-size=\"11\">%6</text>")
               .arg(Num(left + 200), Num(ky - 10), C(CReportHtml::kFirstPassColour), Num(left + 216), Num(ky),
                    E(texts.Get(CReportTexts::FirstPassYield)));
    return svg + QStringLiteral("</svg>");
}

// Bars for the causes against the left axis and the cumulative share against the right one. The
// causes have to come ranked, the most frequent first: the scale is taken from the first alone.
QString ParetoChart(const CReport::CResult& result, const CReportTexts& texts)
{
    const double top = 16, bottom = 220, right = kWidth - 56;
    // Also keeps first() and the divisions by the number of causes from meeting an empty list.
    if (result.causes.isEmpty()) {
        const int height = 340;
        return ChartStart(QStringLiteral("pareto-chart"), height)
            + NoData(height, texts.Get(result.total.tests == 0 ? CReportTexts::NoTestsInRange
                                                                : CReportTexts::NoFailures))
            + QStringLiteral("</svg>");
    }
    const int most = result.causes.first().tests;
    // Whole numbers on the left axis: a step of 1, 2, 5, 10, 20, 50 ...
    int step = 1;
    // Takes the first step with most / step, in whole numbers, at 5 or less. For 37 the steps 1, 2
    // and 5 give 37, 18 and 7, then 10 gives 3 and is kept.
    for (int base = 1; most / step > 5; base *= 10) {
        for (int m : {1, 2, 5}) {
            step = base * m;
            if (most / step <= 5)
                break;
        }
    }
    // Rounded up to a whole step, 37 with step 10 to 40, so the tallest bar stays under the top
    // line. It divides the bar heights below, so the first cause needs at least one test.
    const int scaleTop = ((most + step - 1) / step) * step;

    // The causes' names slant down to the left from under their bars, each
    // ending beside its bar's centre. The chart grows downwards to hold the
    // longest, and its bars move right until the first ones' names, which
    // reach furthest to the left, stay inside: a slot's centre is
    // left * (1 - share) + right * share.
    constexpr int kSlant = 40; // degrees
    const double slant = kSlant * std::numbers::pi / 180, cosine = std::cos(slant), sine = std::sin(slant);
    const double ascent = kAscent * kLabelSize, descent = kDescent * kLabelSize;
    const qsizetype n = result.causes.size();
    QStringList names;
    // The starting margin: 56, or more where the largest axis number with its 6 px gap needs it.
    // The loop below can only move it further right.
    double left = std::max(56.0, kEdge + TextWidth(QString::number(scaleTop), kLabelSize) + 6);
    double longest = 0;
    for (qsizetype i = 0; i < n; ++i) {
        names.append(texts.CauseName(result.causes[i].cause));
        const double width = TextWidth(names.last(), kLabelSize);
        longest = std::max(longest, width);
        // The 4 is taken off because the name's end is drawn 4 px right of the centre; the sine
        // term adds the slanted letters' own height.
        const double reach = width * cosine + ascent * sine - 4; // left of the slot's centre
        const double share = (double(i) + 0.5) / double(n);
        // Solves centre - reach >= kEdge for left; share stays below 1, so the divisor is
        // positive. With 5 causes and a first name 200 wide, reach is 155.9 and share 0.1, giving
        // (4 + 155.9 - 84.4) / 0.9 = 83.9, and left becomes 84 if no other name asks for more.
        left = std::max(left, (kEdge + reach - right * share) / (1 - share));
    }
    left = std::ceil(left);
    // The names' baseline starts 14 under the axis. A longest name of 200 needs 234 + 128.6 + 2.1
    // + 4, so 369; shorter ones keep the usual 340.
    const int height = std::max(340, int(std::ceil(bottom + 14 + longest * sine + descent * cosine + kEdge)));
    // The svg can only be opened now, as its height depends on every name.
    QString svg = ChartStart(QStringLiteral("pareto-chart"), height);
    for (int v = 0; v <= scaleTop; v += step) {
        const double y = bottom - (bottom - top) * v / double(scaleTop);
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#c8d4dc\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\" font-size=\"11\">%6</text>")
                   .arg(Num(left), Num(y), Num(right), Num(left - 6), Num(y + 4))
                   .arg(v);
    }
    // The right axis gets labels without lines of their own, as its quarters need not meet the
    // left axis's steps.
    for (int pct = 0; pct <= 100; pct += 25) {
        const double y = bottom - (bottom - top) * pct / 100.0;
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\">%3 %</text>")
                   .arg(Num(right + 6), Num(y + 4))
                   .arg(pct);
    }
    // Worked out from the final left, the same geometry the loop above assumed for each slot's
    // centre.
    const double slot = (right - left) / double(result.causes.size());
    const double bar = std::min(44.0, slot * 0.7);
    QString line;
    for (qsizetype i = 0; i < result.causes.size(); ++i) {
        const CReport::CCauseCount& cause = result.causes[i];
        const double centre = left + slot * (double(i) + 0.5);
        // Scaled by scaleTop, while the cumulative point further down uses the full plot height
        // for 1.0: the two share the plot but not the scale.
        const double h = (bottom - top) * cause.tests / double(scaleTop);
        const QString& name = names[i];
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6: %7</title></rect>")
                   .arg(Num(centre - bar / 2), Num(bottom - h), Num(bar), Num(h), C(CReportHtml::kFailureColour),
                        E(name))
                   .arg(cause.tests);
        // The text is anchored at its end and turned about that point, so it runs down to the
        // left. These offsets of 4 and 14 are the ones counted in left and height above.
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"11\" "
                              "transform=\"rotate(-%3 %1 %2)\">%4</text>")
                   .arg(Num(centre + 4), Num(bottom + 14))
                   .arg(kSlant)
                   .arg(E(name));
        const double y = bottom - (bottom - top) * cause.cumulative;
        // Collects the points as "x,y" pairs parted by spaces; the polyline can be written only
        // after the last cause.
        line += QStringLiteral("%1%2,%3").arg(line.isEmpty() ? QString() : QStringLiteral(" "), Num(centre), Num(y));
        svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"3.5\" fill=\"%3\"/>")
                   .arg(Num(centre), Num(y), C(CReportHtml::kCumulativeColour));
    }
    // Comes after the bars and so lies over them. With a single cause there is no segment to draw,
    // and its circle alone shows the share.
    svg += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"2\"/>")
               .arg(line, C(CReportHtml::kCumulativeColour));
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#404040\"/>")
               .arg(Num(left), Num(bottom), Num(right));
    return svg + QStringLiteral("</svg>");
}

// Cells are handed over as plain text and escaped here. The first is the row's name and stays
// left-aligned; the others get class n, which aligns figures to the right.
QString Row(const QStringList& cells, const QString& rowClass = QString())
{
    QString row = rowClass.isEmpty() ? QStringLiteral("<tr>") : QStringLiteral("<tr class=\"%1\">").arg(rowClass);
    for (qsizetype i = 0; i < cells.size(); ++i)
        row += (i == 0 ? QStringLiteral("<td>") : QStringLiteral("<td class=\"n\">")) + E(cells[i])
            + QStringLiteral("</td>");
    return row + QStringLiteral("</tr>\n");
}

QString Header(const QStringList& cells)
{
    QString row = QStringLiteral("<tr>");
    for (const QString& cell : cells)
        row += QStringLiteral("<th>") + E(cell) + QStringLiteral("</th>");
    return row + QStringLiteral("</tr>\n");
}

// Seven cells in the order of the periods table's header after its first column. A figure added
// here needs a heading in Page and a wider colspan in the empty rows.
QStringList FigureCells(const CReport::CFigures& f, const CReportTexts& texts)
{
    return {QString::number(f.tests),  QString::number(f.phones),   QString::number(f.passed),
            QString::number(f.failed), QString::number(f.retested), texts.Percent(f.Yield()),
            texts.Percent(f.FirstPassYield())};
}

} // namespace

QString CReportHtml::Page(const CReport::CResult& result, const QTimeZone& zone, const CReportTexts& texts,
                          const QDateTime& made)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    // Whatever is neither by shift nor by hour is titled as by day.
    const QString by = texts.Get(result.by == CReport::ByShift ? CReportTexts::ByShift
                                 : result.by == CReport::ByHour ? CReportTexts::ByHour
                                                                : CReportTexts::ByDay);
    const QString title = texts.Get(CReportTexts::Title) + QStringLiteral(", ") + by;
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n")
                       .arg(texts.Slovak() ? QStringLiteral("sk") : QStringLiteral("en"));
    // Nothing may be fetched or run, whoever opens the file.
    html += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                           "style-src 'unsafe-inline'\">\n");
    // The style goes in unescaped, since a style element's text is taken literally and entities
    // would not be decoded there.
    html += QStringLiteral("<title>") + E(title) + QStringLiteral("</title>\n<style>")
        + QString::fromLatin1(kStyle) + QStringLiteral("</style>\n</head>\n<body>\n");
    html += QStringLiteral("<h1>") + E(title) + QStringLiteral("</h1>\n<p class=\"range\">");
    // A result without a start, from an empty store with no range given, shows no range. The end
    // is exclusive, so the last millisecond inside is shown: a range up to 06:00 reads 05:59.
    if (result.from.isValid())
        html += E(texts.Get(CReportTexts::Range)
                      .arg(result.from.toTimeZone(zone).toString(format),
                           result.to.addMSecs(-1).toTimeZone(zone).toString(format)))
            + QStringLiteral(". ");
    // Escaped after the time is filled in, so the whole sentence passes through once.
    html += E(texts.Get(CReportTexts::Generated).arg(made.toTimeZone(zone).toString(format)))
        + QStringLiteral("</p>\n");
    if (result.total.tests == 0)
        html += QStringLiteral("<p><b>") + E(texts.Get(CReportTexts::NoTestsInRange)) + QStringLiteral("</b></p>\n");

    // The chart is finished markup with its own texts already escaped, so it must not go through
    // E.
    html += QStringLiteral("<figure><figcaption>") + E(texts.Get(CReportTexts::YieldChart))
        + QStringLiteral("</figcaption>") + YieldChart(result, texts) + QStringLiteral("</figure>\n");
    html += QStringLiteral("<figure><figcaption>") + E(texts.Get(CReportTexts::ParetoChart))
        + QStringLiteral("</figcaption>") + ParetoChart(result, texts) + QStringLiteral("</figure>\n");

    html += QStringLiteral("<table id=\"periods\">\n")
        + Header({texts.Get(CReportTexts::Period), texts.Get(CReportTexts::Tests),
                  texts.Get(CReportTexts::PhonesTested), texts.Get(CReportTexts::Passed),
                  texts.Get(CReportTexts::Failed), texts.Get(CReportTexts::Retested), texts.Get(CReportTexts::Yield),
                  texts.Get(CReportTexts::FirstPassYield)});
    // Periods without tests keep their row, so gaps in production stay visible. The note spans the
    // seven figure columns beside the label.
    for (const CReport::CPeriod& period : result.periods) {
        if (period.figures.tests == 0)
            html += QStringLiteral("<tr class=\"empty\"><td>%1</td><td colspan=\"7\">%2</td></tr>\n")
                        .arg(E(period.label), E(texts.Get(CReportTexts::NoTests)));
        else
            html += Row(QStringList{period.label} + FigureCells(period.figures, texts));
    }
    // Taken from the result's own total, not added up from the rows: a phone tested in three
    // periods counts as one phone in each of them but as one in the total.
    html += Row(QStringList{texts.Get(CReportTexts::Total)} + FigureCells(result.total, texts),
                QStringLiteral("total"));
    html += QStringLiteral("</table>\n");

    // Without tests this part is left out, since "no failures" would read as a good result.
    if (result.total.tests > 0) {
        html += QStringLiteral("<h2>") + E(texts.Get(CReportTexts::FailuresByCause)) + QStringLiteral("</h2>\n");
        if (result.causes.isEmpty()) {
            html += QStringLiteral("<p>") + E(texts.Get(CReportTexts::NoFailures)) + QStringLiteral("</p>\n");
        } else {
            html += QStringLiteral("<table id=\"failures\">\n")
                + Header({texts.Get(CReportTexts::Cause), texts.Get(CReportTexts::Tests),
                          texts.Get(CReportTexts::Phones), texts.Get(CReportTexts::Cumulative)});
            for (const CReport::CCauseCount& cause : result.causes)
                html += Row({texts.CauseName(cause.cause), QString::number(cause.tests),
                             QString::number(cause.phones), texts.Percent(cause.cumulative)});
            html += QStringLiteral("</table>\n");
        }
        // The heading is tied to the keys, so a report without failed keys has no empty table.
        if (!result.keys.isEmpty()) {
            html += QStringLiteral("<h2>") + E(texts.Get(CReportTexts::WorstKeys)) + QStringLiteral("</h2>\n");
            html += QStringLiteral("<table id=\"keys\">\n")
                + Header({texts.Get(CReportTexts::Key), texts.Get(CReportTexts::Tests),
                          texts.Get(CReportTexts::Phones)});
            for (const CReport::CKeyCount& key : result.keys)
                html += Row({texts.KeyName(key.key), QString::number(key.tests), QString::number(key.phones)});
            html += QStringLiteral("</table>\n");
        }
    }
    // Closes the body and the document, so whatever is added to the page belongs before this.
    html += QStringLiteral("<p class=\"note\">") + E(texts.Get(CReportTexts::Explanation))
        + QStringLiteral("</p>\n</body>\n</html>\n");
    return html;
}
