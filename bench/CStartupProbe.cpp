/*
 * Reports when a process first got a window on screen and what memory or CPU time it used, then
 * ends it. The event filter reacts to one expose and queues Report, which prints straight away or
 * after the idle time. Output is one line of five space-separated fields in both cases.
 */
#include "CStartupProbe.h"

#include "CBenchStats.h"

#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long StatusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match. A line such as "VmRSS:  5120 kB" is cut to "5120
    // kB" and gives 5120; an unreadable file or absent field gives -1.
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

std::int64_t CpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time together, with microseconds scaled to nanoseconds.
    return (std::int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000
        + (std::int64_t(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

} // namespace

int CStartupProbe::IdleFromEnvironment()
{
    return qEnvironmentVariableIntValue("MORVANE_BENCH_IDLE_MS");
}

bool CStartupProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && !m_bSeen) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window && window->isExposed()) {
            // Set before queueing, so further exposes cannot schedule a second report.
            m_bSeen = true;
            // Queued behind the paint that answers this expose.
            QMetaObject::invokeMethod(this, [this, window] { Report(window); }, Qt::QueuedConnection);
        }
    }
    return false;
}

void CStartupProbe::Report(QObject* object)
{
    // Read first, so the cost of reading the status file stays out of the start-up time.
    const auto shown = CBenchStats::Now();
    auto* window = qobject_cast<QWindow*>(object);
    const int width = window ? window->width() : 0, height = window ? window->height() : 0;
    if (m_nIdleMs <= 0) {
        std::printf("%lld %ld %ld %d %d\n", static_cast<long long>(shown), StatusField("VmHWM"),
                    StatusField("VmRSS"), width, height);
        std::fflush(stdout);
        // _exit does not flush stdio buffers, so the line above must.
        _exit(0);
    }
    // Starting value for the idle figure; CPU time spent on start-up is subtracted with it.
    const auto cpu = CpuNs();
    QTimer::singleShot(m_nIdleMs, [shown, cpu, width, height] {
        std::printf("%lld %lld %ld %d %d\n", static_cast<long long>(shown), static_cast<long long>(CpuNs() - cpu),
                    StatusField("VmRSS"), width, height);
        std::fflush(stdout);
        _exit(0);
    });
}
