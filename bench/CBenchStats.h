#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <random>
#include <utility>

// Timing and reporting shared by the benchmark programs. Every figure is a
// set of paired samples: one of the station's, then one of its baseline's,
// taken alternately in the same run so that the machine's drift hits both.
// Each program prints its rows of the one table tools/run-benchmarks.sh
// shows, as Markdown table lines.
class CBenchStats
{
public:
    // Monotonic clock in nanoseconds.
    static std::int64_t Now();

    // The options every program takes: --quick (a few repetitions only, for CI)
    // and --reps N; Reps() is the number of measured pairs, Warmup() the
    // number of unmeasured ones before them.
    static void ReadOptions(const QStringList& arguments, int defaultReps = 1000);
    static bool Quick();
    static int Reps();
    static int Warmup();
    // A number of repetitions scaled like Reps(): full when not quick.
    static int Scaled(int full, int quick);

    // Adds one pair, in nanoseconds.
    void Add(std::int64_t station, std::int64_t baseline);
    // The same, except that the first Warmup() pairs offered are dropped.
    void Offer(std::int64_t station, std::int64_t baseline);
    // Takes one sample of each side and returns them as {station, baseline}.
    // Which side goes first is drawn for each pair (from a fixed seed, so
    // that a run can be repeated): neither always finds the caches and the
    // scheduler as the other just left them, nor always takes the slot that
    // follows other work (the first pair after a test run's set-up, say),
    // however the pairs fall into the runs.
    template <typename Station, typename Baseline>
    auto Pair(Station station, Baseline baseline)
    {
        if (m_order() & 1) {
            auto first = station();
            return std::pair{first, baseline()};
        }
        auto first = baseline();
        return std::pair{station(), first};
    }
    // Whether Reps() pairs are in.
    bool Full() const { return m_station.size() >= Reps(); }
    qsizetype Count() const { return m_station.size(); }

    static double Percentile(QList<double> values, double fraction);
    // The median of the per-pair ratios station/baseline.
    double PairedRatio() const;
    double StationPercentile(double fraction) const { return Percentile(m_station, fraction); }
    double BaselinePercentile(double fraction) const { return Percentile(m_baseline, fraction); }

    // One table row: figure | station p50 | p99 | baseline p50 | p99 | paired
    // ratio p50 | p99/p99 | n.
    void PrintRow(const QString& figure) const;
    // A row of a figure that is not a timing (memory, CPU): the values as
    // they are to be shown, empty cells where nothing applies.
    static void PrintPlainRow(const QString& figure, const QString& station, const QString& baseline,
                              const QString& ratio, const QString& n);
    // A row that only says why a figure is missing from this run.
    static void PrintSkipped(const QString& figure, const QString& why);
    static QString Duration(double nanoseconds);
    static QString Bytes(double bytes);

private:
    QList<double> m_station;
    QList<double> m_baseline;
    int m_nOffered = 0;
    std::minstd_rand m_order{20261219};
};
