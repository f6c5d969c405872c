// Start-up: from starting the process to its waiting window shown (first
// expose, first paint over), with the peak RSS at that moment; then idle RSS
// and CPU time per minute of idling. Baseline: a bare Qt Widgets window of
// the station window's size on the same platform plugin. Both are the
// probes beside this program.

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

    // Beside the bare window, one that also shows a line of text: the
    // station's window has text, and the font system's start is the larger
    // part of what it costs beyond a bare window.
    // And one with the station's own texts in its two fonts, as plain labels:
    // what is left beyond it is the station's own start-up.
    CBenchStats startup, withText, withFonts, peak, peakText, peakFonts;
    for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps(); ++i) {
        const Probe s = Run(station, {});
        const Probe b = Run(bare, {QStringLiteral("--size"), size});
        const Probe s2 = Run(station, {});
        const Probe t = Run(bare, {QStringLiteral("--size"), size, QStringLiteral("--text")});
        const Probe s3 = Run(station, {});
        const Probe f = Run(bare, {QStringLiteral("--size"), size, QStringLiteral("--station-fonts")});
        if (!s.ok || !b.ok || !s2.ok || !t.ok || !s3.ok || !f.ok) {
            CBenchStats::PrintSkipped(QStringLiteral("B4"), QStringLiteral("a probe did not report"));
            return 1;
        }
        if (i >= CBenchStats::Warmup()) {
            startup.Add(s.values[0] - s.spawned, b.values[0] - b.spawned);
            withText.Add(s2.values[0] - s2.spawned, t.values[0] - t.spawned);
            withFonts.Add(s3.values[0] - s3.spawned, f.values[0] - f.spawned);
            peak.Add(s.values[1] * 1024, b.values[1] * 1024);
            peakText.Add(s2.values[1] * 1024, t.values[1] * 1024);
            peakFonts.Add(s3.values[1] * 1024, f.values[1] * 1024);
        }
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    startup.PrintRow(QStringLiteral("B4 start-up → waiting window shown (%1)").arg(platform));
    withText.PrintRow(QStringLiteral("B4 start-up, vs a bare window with one line of text (%1)").arg(platform));
    withFonts.PrintRow(
        QStringLiteral("B4 start-up, vs a bare window with the station's texts in its fonts (%1)").arg(platform));
    CBenchStats::PrintPlainRow(QStringLiteral("B4 peak RSS at the first expose (p50)"),
                               CBenchStats::Bytes(peak.StationPercentile(0.5)),
                               CBenchStats::Bytes(peak.BaselinePercentile(0.5)),
                               QString::number(peak.PairedRatio(), 'f', 2), QString::number(peak.Count()));
    CBenchStats::PrintPlainRow(QStringLiteral("B4 peak RSS, vs a bare window with one line of text (p50)"),
                               CBenchStats::Bytes(peakText.StationPercentile(0.5)),
                               CBenchStats::Bytes(peakText.BaselinePercentile(0.5)),
                               QString::number(peakText.PairedRatio(), 'f', 2), QString::number(peakText.Count()));
    CBenchStats::PrintPlainRow(QStringLiteral("B4 peak RSS, vs a bare window with the station's texts in its fonts (p50)"),
                               CBenchStats::Bytes(peakFonts.StationPercentile(0.5)),
                               CBenchStats::Bytes(peakFonts.BaselinePercentile(0.5)),
                               QString::number(peakFonts.PairedRatio(), 'f', 2), QString::number(peakFonts.Count()));

    // Idle: a few runs of each, alternately, idling for a while after the expose.
    const int idleMs = CBenchStats::Scaled(20000, 1000);
    const int idleRuns = CBenchStats::Scaled(3, 1);
    CBenchStats rss, cpu;
    qputenv("MORVANE_BENCH_IDLE_MS", QByteArray::number(idleMs));
    for (int i = 0; i < idleRuns; ++i) {
        const Probe s = Run(station, {});
        const Probe b = Run(bare, {QStringLiteral("--size"), size});
        if (!s.ok || !b.ok) {
            CBenchStats::PrintSkipped(QStringLiteral("B4 idle"), QStringLiteral("a probe did not report"));
            return 1;
        }
        rss.Add(s.values[2] * 1024, b.values[2] * 1024);
        cpu.Add(s.values[1] * 60000 / idleMs, std::max<long long>(1, b.values[1] * 60000 / idleMs));
    }
    CBenchStats::PrintPlainRow(QStringLiteral("B4 idle RSS after %1 s (p50)").arg(idleMs / 1000.0),
                               CBenchStats::Bytes(rss.StationPercentile(0.5)),
                               CBenchStats::Bytes(rss.BaselinePercentile(0.5)),
                               QString::number(rss.PairedRatio(), 'f', 2), QString::number(rss.Count()));
    CBenchStats::PrintPlainRow(QStringLiteral("B4 idle CPU per minute (p50)"),
                               CBenchStats::Duration(cpu.StationPercentile(0.5)),
                               CBenchStats::Duration(cpu.BaselinePercentile(0.5)), QString(),
                               QString::number(cpu.Count()));
    return 0;
}
