/*
 * Writes a finished report result to a text stream in one of three forms: a plain-text page for
 * people, CSV, and JSON. The text page follows the language of the texts it is given, while CSV
 * and JSON use fixed English names whatever the user's language. All three show moments in the
 * zone passed in and take their figures from the result without counting anything again. Small
 * helpers turn one set of figures into table cells, CSV fields or a JSON object, so a period and
 * the total come out in the same shape.
 */
#include "CReportWriter.h"

#include <cstdlib>

#include "CCsv.h"
#include "CReportTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Whatever is neither shift nor hour reads as "by day".
QString ByText(CReport::By by, const CReportTexts& texts)
{
    return texts.Get(by == CReport::ByShift ? CReportTexts::ByShift
                     : by == CReport::ByHour ? CReportTexts::ByHour
                                             : CReportTexts::ByDay);
}

// Columns padded to their widest cell; the first left-aligned, the others right.
void Table(const QList<QStringList>& rows, QTextStream& out)
{
    // Two passes are needed: a column's width is known only after the last row has been seen. Rows
    // may differ in length, and the list of widths grows to the longest one.
    QList<qsizetype> widths;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i == 0)
                line += row[i].leftJustified(widths[i]);
            else
                line += QStringLiteral("  ") + row[i].rightJustified(widths[i]);
        }
        // Trimming drops the padding left behind a row that ends with its first cell. It works on
        // both ends of the line, so the first cell needs a text for the columns to stay aligned.
        out << line.trimmed() << '\n';
    }
}

// Seven cells in the order of the headings from Tests to First-pass yield in Text(); change both
// together. A yield with nothing to divide by shows as a dash.
QStringList FigureCells(const CReport::CFigures& f, const CReportTexts& texts)
{
    return {QString::number(f.tests),  QString::number(f.phones),   QString::number(f.passed),
            QString::number(f.failed), QString::number(f.retested), texts.Percent(f.Yield()),
            texts.Percent(f.FirstPassYield())};
}

// JSON null keeps "no phones to take a share of" apart from a real yield of 0.
QJsonValue Share(const std::optional<double>& share)
{
    return share ? QJsonValue(*share) : QJsonValue(QJsonValue::Null);
}

// The shares go out as unrounded fractions, unlike the four decimals in CSV.
QJsonObject FigureObject(const CReport::CFigures& f)
{
    return {{QStringLiteral("tests"), f.tests},
            {QStringLiteral("phones"), f.phones},
            {QStringLiteral("passed"), f.passed},
            {QStringLiteral("failed"), f.failed},
            {QStringLiteral("retested"), f.retested},
            {QStringLiteral("first_tested"), f.firstTested},
            {QStringLiteral("first_passed"), f.firstPassed},
            {QStringLiteral("yield"), Share(f.Yield())},
            {QStringLiteral("first_pass_yield"), Share(f.FirstPassYield())}};
}

// A fraction, not a percentage, with a decimal point in any language: 0.875 becomes "0.8750". A
// missing share leaves the field empty.
QString Number(const std::optional<double>& share)
{
    return share ? QString::number(*share, 'f', 4) : QString();
}

// Nine fields in the order of the CSV headings from "tests" to "first_pass_yield". Unlike the text
// table, they include the counts behind the first-pass yield.
QStringList FigureFields(const CReport::CFigures& f)
{
    return {QString::number(f.tests),       QString::number(f.phones),      QString::number(f.passed),
            QString::number(f.failed),      QString::number(f.retested),    QString::number(f.firstTested),
            QString::number(f.firstPassed), Number(f.Yield()),              Number(f.FirstPassYield())};
}

} // namespace

QString CReportWriter::ByName(CReport::By by)
{
    return by == CReport::ByShift ? QStringLiteral("shift") : by == CReport::ByHour ? QStringLiteral("hour")
                                                                                     : QStringLiteral("day");
}

// An invalid time gives an empty string. ISODate carries the zone's offset but no milliseconds.
QString CReportWriter::Iso(const QDateTime& at, const QTimeZone& zone)
{
    return at.isValid() ? at.toTimeZone(zone).toString(Qt::ISODate) : QString();
}

void CReportWriter::Text(const CReport::CResult& result, const QTimeZone& zone, const CReportTexts& texts,
                         QTextStream& out)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    out << texts.Get(CReportTexts::Title) << ", " << ByText(result.by, texts) << '\n';
    if (result.from.isValid()) {
        // With the zone's offset, as in CSV and JSON: the reader may sit in another zone.
        const auto shown = [&](const QDateTime& at) {
            const QDateTime local = at.toTimeZone(zone);
            // In minutes and with its sign; the sign is written separately because the hours alone
            // can lose it. An offset of -30 minutes has 0 whole hours yet must read "UTC-00:30",
            // and -210 gives "UTC-03:30".
            const int offset = local.offsetFromUtc() / 60;
            return local.toString(format) + QStringLiteral(" UTC%1%2:%3")
                                                .arg(QChar(offset < 0 ? u'-' : u'+'))
                                                .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                                .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
        };
        // The range's end is exclusive: with an end at 06:00 the last moment counted is
        // 05:59:59.999, which shows as 05:59. Both ends go into one arg() call, so that the second
        // cannot land in a placeholder within the first.
        out << texts.Get(CReportTexts::Range).arg(shown(result.from), shown(result.to.addMSecs(-1))) // the last minute counted
            << '\n';
    }
    out << '\n';
    if (result.total.tests == 0)
        out << texts.Get(CReportTexts::NoTestsInRange) << "\n\n";

    // The periods are listed even when the whole range is without tests, so the message above may
    // be followed by a table of empty periods.
    if (!result.periods.isEmpty()) {
        QList<QStringList> rows;
        rows.append({texts.Get(CReportTexts::Period), texts.Get(CReportTexts::Tests),
                     texts.Get(CReportTexts::PhonesTested), texts.Get(CReportTexts::Passed),
                     texts.Get(CReportTexts::Failed), texts.Get(CReportTexts::Retested),
                     texts.Get(CReportTexts::Yield), texts.Get(CReportTexts::FirstPassYield)});
        for (const CReport::CPeriod& period : result.periods) {
            // Two cells instead of eight. The words stand in the Tests column and count towards
            // its width: "no tests" widens it from 5 characters to 8.
            if (period.figures.tests == 0)
                rows.append({period.label, texts.Get(CReportTexts::NoTests)});
            else
                rows.append(QStringList{period.label} + FigureCells(period.figures, texts));
        }
        rows.append(QStringList{texts.Get(CReportTexts::Total)} + FigureCells(result.total, texts));
        Table(rows, out);
        out << '\n';
    }

    // Without tests there is nothing to say about failures; past this point an empty list of
    // causes means that the tests passed.
    if (result.total.tests == 0)
        return;
    out << texts.Get(CReportTexts::FailuresByCause) << '\n';
    if (result.causes.isEmpty()) {
        out << texts.Get(CReportTexts::NoFailures) << '\n';
    } else {
        QList<QStringList> rows;
        rows.append({texts.Get(CReportTexts::Cause), texts.Get(CReportTexts::Tests), texts.Get(CReportTexts::Phones),
                     texts.Get(CReportTexts::Cumulative)});
        for (const CReport::CCauseCount& cause : result.causes)
            rows.append({texts.CauseName(cause.cause), QString::number(cause.tests), QString::number(cause.phones),
                         texts.Percent(cause.cumulative)});
        Table(rows, out);
    }
    if (!result.keys.isEmpty()) {
        out << '\n' << texts.Get(CReportTexts::WorstKeys) << '\n';
        QList<QStringList> rows;
        rows.append({texts.Get(CReportTexts::Key), texts.Get(CReportTexts::Tests), texts.Get(CReportTexts::Phones)});
        for (const CReport::CKeyCount& key : result.keys)
            rows.append({texts.KeyName(key.key), QString::number(key.tests), QString::number(key.phones)});
        Table(rows, out);
    }
}

void CReportWriter::Csv(const CReport::CResult& result, const QTimeZone& zone, QTextStream& out)
{
    // Three tables follow one another in the same output, each with its own column headings, and
    // the headings are written even when no rows follow. A reader has to split them at the line
    // breaks written in between.
    out << CCsv::Line({QStringLiteral("period"), QStringLiteral("start"), QStringLiteral("end"),
                       QStringLiteral("tests"), QStringLiteral("phones"), QStringLiteral("passed"),
                       QStringLiteral("failed"), QStringLiteral("retested"), QStringLiteral("first_tested"),
                       QStringLiteral("first_passed"), QStringLiteral("yield"), QStringLiteral("first_pass_yield")});
    for (const CReport::CPeriod& period : result.periods)
        out << CCsv::Line(QStringList{period.label, Iso(period.start, zone), Iso(period.end, zone)}
                          + FigureFields(period.figures));
    // The total has the columns of a period, with the whole range as its start and end. The end is
    // the exclusive one, not the last minute that the text page shows.
    out << CCsv::Line(QStringList{QStringLiteral("total"), Iso(result.from, zone), Iso(result.to, zone)}
                      + FigureFields(result.total));
    out << "\r\n"
        << CCsv::Line({QStringLiteral("cause"), QStringLiteral("tests"), QStringLiteral("phones"),
                       QStringLiteral("cumulative")});
    for (const CReport::CCauseCount& cause : result.causes)
        out << CCsv::Line({CFailureCause::Id(cause.cause), QString::number(cause.tests),
                           QString::number(cause.phones), QString::number(cause.cumulative, 'f', 4)});
    out << "\r\n"
        << CCsv::Line({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("tests"),
                       QStringLiteral("phones")});
    // The number identifies the key; the name beside it is the English one, so that files made
    // under either language agree.
    for (const CReport::CKeyCount& key : result.keys)
        out << CCsv::Line({QString::number(key.key), CReportTexts(false).KeyName(key.key), QString::number(key.tests),
                           QString::number(key.phones)});
}

void CReportWriter::Json(const CReport::CResult& result, const QTimeZone& zone, QTextStream& out)
{
    QJsonArray periods;
    for (const CReport::CPeriod& period : result.periods) {
        QJsonObject object = FigureObject(period.figures);
        // These names must differ from those in FigureObject(), since insert() replaces a value
        // already stored under the same name.
        object.insert(QStringLiteral("period"), period.label);
        object.insert(QStringLiteral("start"), Iso(period.start, zone));
        object.insert(QStringLiteral("end"), Iso(period.end, zone));
        periods.append(object);
    }
    QJsonArray causes;
    for (const CReport::CCauseCount& cause : result.causes)
        causes.append(QJsonObject{{QStringLiteral("cause"), CFailureCause::Id(cause.cause)},
                                  {QStringLiteral("tests"), cause.tests},
                                  {QStringLiteral("phones"), cause.phones},
                                  {QStringLiteral("cumulative"), cause.cumulative}});
    QJsonArray keys;
    for (const CReport::CKeyCount& key : result.keys)
        keys.append(QJsonObject{{QStringLiteral("key"), key.key},
                                {QStringLiteral("name"), CReportTexts(false).KeyName(key.key)},
                                {QStringLiteral("tests"), key.tests},
                                {QStringLiteral("phones"), key.phones}});
    // A range without valid ends gives null for "from" and "to", where Iso() alone would give an
    // empty string. QJsonObject keeps its members sorted by name, so the order here does not show
    // in the output.
    const QJsonObject root{
        {QStringLiteral("by"), ByName(result.by)},
        {QStringLiteral("from"), result.from.isValid() ? QJsonValue(Iso(result.from, zone)) : QJsonValue()},
        {QStringLiteral("to"), result.to.isValid() ? QJsonValue(Iso(result.to, zone)) : QJsonValue()},
        {QStringLiteral("periods"), periods},
        {QStringLiteral("total"), FigureObject(result.total)},
        {QStringLiteral("failures"), causes},
        {QStringLiteral("keys"), keys},
    };
    // toJson() returns UTF-8 bytes; they are decoded here so that the stream applies its own
    // encoding to the text.
    out << QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}
