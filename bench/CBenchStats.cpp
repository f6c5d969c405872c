/*
 * Collects paired timings of two sides and prints their medians, 99th percentiles and ratios as
 * Markdown table rows. ReadOptions sets values that all CBenchStats objects share, so it has to
 * run before pairs are offered, or the built-in defaults decide how many are dropped. Add keeps
 * both sample lists equally long and in the same order, and PairedRatio relies on that to divide
 * them index by index. PrintRow takes its figures from Percentile, whose NaN for an empty list
 * Duration shows as a dash.
 */
#include "CBenchStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
bool s_bQuick = false;
int s_nReps = 1000;
int s_nWarmup = 100;
}

std::int64_t CBenchStats::Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void CBenchStats::ReadOptions(const QStringList& arguments, int defaultReps)
{
    s_nReps = defaultReps;
    // Argument 0 is the program itself. A --reps value that is no number reads as 0 and is raised
    // to 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--quick"))
            s_bQuick = true;
        else if (arguments[i] == QStringLiteral("--reps") && i + 1 < arguments.size())
            s_nReps = std::max(1, arguments[++i].toInt());
    }
    // Applied after the loop, so the order of the options does not matter: --reps 50 with --quick
    // gives 5, --reps 3 stays 3.
    if (s_bQuick)
        s_nReps = std::min(s_nReps, 5);
    // A tenth of the run, at least a few, warms caches, allocators and the
    // lazily loaded parts of the libraries.
    s_nWarmup = s_bQuick ? 2 : std::max(10, s_nReps / 10);
}

bool CBenchStats::Quick()
{
    return s_bQuick;
}

int CBenchStats::Reps()
{
    return s_nReps;
}

int CBenchStats::Warmup()
{
    return s_nWarmup;
}

int CBenchStats::Scaled(int full, int quick)
{
    return s_bQuick ? quick : full;
}

void CBenchStats::Add(std::int64_t station, std::int64_t baseline)
{
    m_station.append(double(station));
    m_baseline.append(double(baseline));
}

void CBenchStats::Offer(std::int64_t station, std::int64_t baseline)
{
    // The counter is compared before it goes up: with a warm-up of 100, calls 0 to 99 are dropped
    // and the 101st pair is the first one stored.
    if (m_nOffered++ >= Warmup())
        Add(station, baseline);
}

double CBenchStats::Percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return std::nan("");
    // Sorts the by-value copy; sorting the member lists themselves would break their pairing.
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least this fraction at or below it.
    const qsizetype rank = qsizetype(std::ceil(fraction * double(values.size())));
    // For four values and 0.5 the rank is 2, so index 1, the lower of the middle two, is returned
    // without averaging. The clamp keeps a fraction of 0 at index 0.
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

double CBenchStats::PairedRatio() const
{
    QList<double> ratios;
    for (qsizetype i = 0; i < m_station.size(); ++i) {
        // Pairs without a positive baseline are left out, so the median can rest on fewer pairs
        // than Count() reports.
        if (m_baseline[i] > 0)
            ratios.append(m_station[i] / m_baseline[i]);
    }
    return Percentile(ratios, 0.5);
}

QString CBenchStats::Duration(double ns)
{
    if (std::isnan(ns))
        return QStringLiteral("-");
    if (ns < 1e4)
        return QStringLiteral("%1 µs").arg(ns / 1e3, 0, 'f', 2);
    if (ns < 1e6)
        return QStringLiteral("%1 µs").arg(ns / 1e3, 0, 'f', 0);
    if (ns < 1e9)
        return QStringLiteral("%1 ms").arg(ns / 1e6, 0, 'f', 2);
    return QStringLiteral("%1 s").arg(ns / 1e9, 0, 'f', 2);
}

QString CBenchStats::Bytes(double bytes)
{
    // The absolute value lets negative amounts pick their unit by size too: 10239 prints as bytes,
    // 10240 as 10 KiB.
    if (std::fabs(bytes) < 10 * 1024)
        return QStringLiteral("%1 B").arg(bytes, 0, 'f', 0);
    if (std::fabs(bytes) < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024, 0, 'f', 0);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024), 0, 'f', 1);
}

void CBenchStats::PrintRow(const QString& figure) const
{
    const double s99 = StationPercentile(0.99), b99 = BaselinePercentile(0.99);
    std::printf("| %s | %s | %s | %s | %s | %.2f | %.2f | %lld |\n", qPrintable(figure),
                qPrintable(Duration(StationPercentile(0.5))), qPrintable(Duration(s99)),
                qPrintable(Duration(BaselinePercentile(0.5))), qPrintable(Duration(b99)), PairedRatio(),
                b99 > 0 ? s99 / b99 : std::nan(""), static_cast<long long>(Count()));
    // Flushed per row, so finished rows survive if a later alarm() kills the program.
    std::fflush(stdout);
}

void CBenchStats::PrintPlainRow(const QString& figure, const QString& station, const QString& baseline,
                                const QString& ratio, const QString& n)
{
    std::printf("| %s | %s | | %s | | %s | | %s |\n", qPrintable(figure), qPrintable(station), qPrintable(baseline),
                qPrintable(ratio), qPrintable(n));
    std::fflush(stdout);
}

void CBenchStats::PrintSkipped(const QString& figure, const QString& why)
{
    std::printf("| %s | not measured: %s | | | | | | 0 |\n", qPrintable(figure), qPrintable(why));
    std::fflush(stdout);
}
