/*
 * Works out the time periods of a report and puts its counted causes and keys in order. Periods
 * checks the range, has Boundaries lay out candidate starts in local time and cut them to the
 * range, then turns neighbouring bounds into labelled periods. Rank belongs after the counting,
 * since it drops, sorts and sums what was counted. The functions share no state and work through
 * their arguments.
 */
#include "CReport.h"

#include <algorithm>

namespace {

QString Label(const CReport::COptions& options, const QDateTime& start, const QDateTime& end);

} // namespace

// The range as periods: each boundary the first moment of a period, in order.
// Days are walked in local time, so that a period starts where the clock on
// the wall says it does, across daylight-saving changes too.
bool CReport::Boundaries(const COptions& options, const QDateTime& from, const QDateTime& to,
                         std::vector<qint64>& bounds, QString& error)
{
    // One day is added at each end because a period can cross midnight: with the default shifts, a
    // range from 03:00 starts in the shift begun at 22:00 the day before, and one ending at 23:00
    // needs the next day's 06:00 as its last bound.
    const QDate first = from.toTimeZone(options.zone).date().addDays(-1);
    const QDate last = to.toTimeZone(options.zone).date().addDays(1);
    const qint64 days = first.daysTo(last) + 1;
    const int perDay = options.by == CReport::ByHour ? 24
        : options.by == CReport::ByShift             ? int(options.shifts.size())
                                                     : 1;
    // A rough check before memory is reserved, with slack for the added days; the exact count is
    // checked at the end.
    if (days * perDay > CReport::kMaxPeriods + 3 * 24) {
        error = QStringLiteral("The range holds more than %1 periods; choose a shorter one or longer periods.")
                    .arg(CReport::kMaxPeriods);
        return false;
    }
    std::vector<qint64> all;
    all.reserve(size_t(days * perDay));
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        if (options.by == CReport::ByDay) {
            all.push_back(QDateTime(day, QTime(0, 0), options.zone).toMSecsSinceEpoch());
        } else if (options.by == CReport::ByHour) {
            // Whole hours from the day's start: 23 of them when the clock springs
            // forward, 25 (the repeated hour twice) when it falls back.
            const qint64 end = QDateTime(day.addDays(1), QTime(0, 0), options.zone).toMSecsSinceEpoch();
            for (qint64 at = QDateTime(day, QTime(0, 0), options.zone).toMSecsSinceEpoch(); at < end; at += 3600000)
                all.push_back(at);
        } else {
            for (const QTime& start : options.shifts)
                all.push_back(QDateTime(day, start, options.zone).toMSecsSinceEpoch());
        }
    }
    // A start that the clock skips (spring forward) lands on the next one.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    // From the period holding "from" to the one holding the last moment before "to".
    const qint64 begin = from.toMSecsSinceEpoch();
    const qint64 end = to.toMSecsSinceEpoch();
    // By the hour, 08:30 to 10:00 gives the bounds 08:00, 09:00 and 10:00, so two periods. The
    // first may start before "from", and an end that is itself a boundary opens no further period.
    auto firstBound = std::upper_bound(all.begin(), all.end(), begin);
    if (firstBound != all.begin())
        --firstBound;
    auto lastBound = std::lower_bound(all.begin(), all.end(), end);
    bounds.assign(firstBound, lastBound == all.end() ? all.end() : lastBound + 1);
    if (bounds.size() - 1 > size_t(CReport::kMaxPeriods)) {
        error = QStringLiteral("The range holds more than %1 periods; choose a shorter one or longer periods.")
                    .arg(CReport::kMaxPeriods);
        return false;
    }
    return true;
}

namespace {

QString Label(const CReport::COptions& options, const QDateTime& start, const QDateTime& end)
{
    const QDateTime local = start.toTimeZone(options.zone);
    switch (options.by) {
    case CReport::ByDay:
        return local.toString(QStringLiteral("yyyy-MM-dd"));
    case CReport::ByHour:
        return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case CReport::ByShift:
        break;
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QChar(0x2013)
        + end.toTimeZone(options.zone).toString(QStringLiteral("HH:mm"));
}

} // namespace

QList<QTime> CReport::DefaultShifts()
{
    return {QTime(6, 0), QTime(14, 0), QTime(22, 0)};
}

std::optional<double> CReport::CFigures::Yield() const
{
    if (phones == 0)
        return std::nullopt;
    return double(passed) / phones;
}

std::optional<double> CReport::CFigures::FirstPassYield() const
{
    if (firstTested == 0)
        return std::nullopt;
    // Phones first tested earlier are left out of the divisor: with 50 phones here, 40 of them new
    // and 30 of those passed, this is 0.75.
    return double(firstPassed) / firstTested;
}

QString CReport::PhoneKey(const QString& mac, const QString& sn)
{
    if (!mac.isEmpty())
        return mac.toUpper();
    // The prefix keeps a serial apart from an equal MAC: ab12 becomes "AB12" as a MAC and "SN
    // AB12" as a serial. With both empty the key is empty.
    if (!sn.isEmpty())
        return QStringLiteral("SN ") + sn.toUpper();
    return {};
}

bool CReport::Periods(const COptions& options, const QDateTime& from, const QDateTime& to, QList<CPeriod>& periods,
                      QString& error)
{
    periods.clear();
    // This check has to come before Boundaries: without shift starts there would be no bounds, and
    // size() - 1 would wrap around.
    if (options.by == ByShift && options.shifts.isEmpty()) {
        error = QStringLiteral("No shift starts given.");
        return false;
    }
    if (to <= from) {
        error = QStringLiteral("The end of the range is not after its start.");
        return false;
    }
    std::vector<qint64> bounds;
    if (!Boundaries(options, from, to, bounds, error))
        return false;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        CPeriod period;
        period.start = QDateTime::fromMSecsSinceEpoch(bounds[i], Qt::UTC);
        period.end = QDateTime::fromMSecsSinceEpoch(bounds[i + 1], Qt::UTC);
        period.label = Label(options, period.start, period.end);
        periods.append(period);
    }
    return true;
}

void CReport::Rank(CResult& result)
{
    // Zero counts go first, so a cause list that is not empty has a total above zero to divide by.
    result.causes.removeIf([](const CCauseCount& cause) { return cause.tests <= 0; });
    result.keys.removeIf([](const CKeyCount& key) { return key.tests <= 0; });
    // Stable, so that equal counts keep the order they came in.
    std::stable_sort(result.causes.begin(), result.causes.end(),
                     [](const CCauseCount& a, const CCauseCount& b) { return a.tests > b.tests; });
    std::stable_sort(result.keys.begin(), result.keys.end(),
                     [](const CKeyCount& a, const CKeyCount& b) { return a.tests > b.tests; });
    result.causeTotal = 0;
    for (const CCauseCount& cause : std::as_const(result.causes))
        result.causeTotal += cause.tests;
    int running = 0;
    // Needs the sorted order: counts of 6, 3 and 1 give 0.6, 0.9 and 1.
    for (CCauseCount& cause : result.causes) {
        running += cause.tests;
        cause.cumulative = double(running) / result.causeTotal;
    }
}
