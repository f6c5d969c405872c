// Start-up: from starting the process to its waiting window shown (first
// expose, first paint over), with the peak RSS at that moment; then idle RSS
// and CPU time per minute of idling. Baseline: a bare Qt Widgets window of
// the station window's size on the same platform plugin, showing the
// station's three texts in its two fonts as plain labels; the B4 figures are
// read against it. Beside it, as extra rows, the same window without text and
// with one line of text. All are the probes beside this program.

#include "CBenchStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

extern char** environ;

namespace {

struct Probe {
    std::int64_t spawned = 0;
    long long values[5] = {};
    bool ok = false;
};

// Starts the program, reads its one line, waits for its end.
Probe Run(const QString& program, const QStringList& arguments)
{
    Probe probe;
    int out[2];
    if (pipe(out) != 0)
        return probe;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    QList<QByteArray> storage = {program.toLocal8Bit()};
    for (const QString& argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    probe.spawned = CBenchStats::Now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return probe;
    }
    QByteArray line;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 5 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return probe;
    for (int i = 0; i < 5; ++i)
        probe.values[i] = fields[i].toLongLong();
    probe.ok = true;
    return probe;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    const QString dir = QCoreApplication::applicationDirPath();
    const QString station = dir + QStringLiteral("/probe_b4_station");
    const QString bare = dir + QStringLiteral("/probe_b4_bare");

    const Probe first = Run(station, {});
    if (!first.ok) {
        CBenchStats::PrintSkipped(QStringLiteral("B4"), QStringLiteral("the station's probe did not report"));
        return 1;
    }
    const QString size = QStringLiteral("%1x%2").arg(first.values[3]).arg(first.values[4]);

    // The baseline: the station's own texts in its two fonts, as plain
    // labels; what is left beyond it is the station's own start-up. The
    // extras: the bare window, and one that shows a line of text (the font
    // system's start is the larger part of what text costs beyond a bare
    // window).
    const QStringList fonts = {QStringLiteral("--size"), size, QStringLiteral("--station-fonts")};
    const QStringList plain = {QStringLiteral("--size"), size};
    const QStringList text = {QStringLiteral("--size"), size, QStringLiteral("--text")};
    CBenchStats startup, vsBare, vsText, peak, peakBare, peakText;
    for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps(); ++i) {
        const Probe s = Run(station, {});
        const Probe f = Run(bare, fonts);
        const Probe s2 = Run(station, {});
        const Probe b = Run(bare, plain);
        const Probe s3 = Run(station, {});
        const Probe t = Run(bare, text);
        if (!s.ok || !f.ok || !s2.ok || !b.ok || !s3.ok || !t.ok) {
            CBenchStats::PrintSkipped(QStringLiteral("B4"), QStringLiteral("a probe did not report"));
            return 1;
        }
        if (i >= CBenchStats::Warmup()) {
            startup.Add(s.values[0] - s.spawned, f.values[0] - f.spawned);
            vsBare.Add(s2.values[0] - s2.spawned, b.values[0] - b.spawned);
            vsText.Add(s3.values[0] - s3.spawned, t.values[0] - t.spawned);
            peak.Add(s.values[1] * 1024, f.values[1] * 1024);
            peakBare.Add(s2.values[1] * 1024, b.values[1] * 1024);
            peakText.Add(s3.values[1] * 1024, t.values[1] * 1024);
        }
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const auto printPeak = [](const QString& figure, const CBenchStats& stats) {
        CBenchStats::PrintPlainRow(figure, CBenchStats::Bytes(stats.StationPercentile(0.5)),
                                   CBenchStats::Bytes(stats.BaselinePercentile(0.5)),
                                   QString::number(stats.PairedRatio(), 'f', 2), QString::number(stats.Count()));
    };
    startup.PrintRow(
        QStringLiteral("B4 start-up → waiting window shown, vs a bare window with the station's texts in its fonts (%1)")
            .arg(platform));
    vsBare.PrintRow(QStringLiteral("B4 start-up, extra: vs a bare window without text (%1)").arg(platform));
    vsText.PrintRow(QStringLiteral("B4 start-up, extra: vs a bare window with one line of text (%1)").arg(platform));
    printPeak(QStringLiteral("B4 peak RSS at the first expose, vs a bare window with the station's texts in its fonts (p50)"),
              peak);
    printPeak(QStringLiteral("B4 peak RSS, extra: vs a bare window without text (p50)"), peakBare);
    printPeak(QStringLiteral("B4 peak RSS, extra: vs a bare window with one line of text (p50)"), peakText);

    // Idle: a few runs of each, in turn, idling for a while after the expose;
    // each run of the station is set beside both windows that follow it.
    const int idleMs = CBenchStats::Scaled(20000, 1000);
    const int idleRuns = CBenchStats::Scaled(3, 1);
    CBenchStats rss, cpu, rssBare, cpuBare;
    qputenv("MORVANE_BENCH_IDLE_MS", QByteArray::number(idleMs));
    const auto cpuPerMinute = [&](long long ms) { return std::max<long long>(1, ms * 60000 / idleMs); };
    for (int i = 0; i < idleRuns; ++i) {
        const Probe s = Run(station, {});
        const Probe f = Run(bare, fonts);
        const Probe b = Run(bare, plain);
        if (!s.ok || !f.ok || !b.ok) {
            CBenchStats::PrintSkipped(QStringLiteral("B4 idle"), QStringLiteral("a probe did not report"));
            return 1;
        }
        rss.Add(s.values[2] * 1024, f.values[2] * 1024);
        cpu.Add(s.values[1] * 60000 / idleMs, cpuPerMinute(f.values[1]));
        rssBare.Add(s.values[2] * 1024, b.values[2] * 1024);
        cpuBare.Add(s.values[1] * 60000 / idleMs, cpuPerMinute(b.values[1]));
    }
    const auto printIdle = [](const QString& rssFigure, const QString& cpuFigure, const CBenchStats& rssStats,
                              const CBenchStats& cpuStats) {
        CBenchStats::PrintPlainRow(rssFigure, CBenchStats::Bytes(rssStats.StationPercentile(0.5)),
                                   CBenchStats::Bytes(rssStats.BaselinePercentile(0.5)),
                                   QString::number(rssStats.PairedRatio(), 'f', 2), QString::number(rssStats.Count()));
        CBenchStats::PrintPlainRow(cpuFigure, CBenchStats::Duration(cpuStats.StationPercentile(0.5)),
                                   CBenchStats::Duration(cpuStats.BaselinePercentile(0.5)), QString(),
                                   QString::number(cpuStats.Count()));
    };
    const QString seconds = QString::number(idleMs / 1000.0);
    printIdle(QStringLiteral("B4 idle RSS after %1 s, vs a bare window with the station's texts in its fonts (p50)")
                  .arg(seconds),
              QStringLiteral("B4 idle CPU per minute, vs a bare window with the station's texts in its fonts (p50)"),
              rss, cpu);
    printIdle(QStringLiteral("B4 idle RSS after %1 s, extra: vs a bare window without text (p50)").arg(seconds),
              QStringLiteral("B4 idle CPU per minute, extra: vs a bare window without text (p50)"), rssBare, cpuBare);
    return 0;
}
