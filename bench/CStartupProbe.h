#pragma once

#include <QObject>

// Installed on the application before its first window: at the first expose
// of a window, once that window's first paint is over, it prints one line
// "<monotonic ns> <peak RSS kB> <RSS kB> <width> <height>" and ends the
// process at once. With an idle time it waits that long first and prints
// "<CPU ns used while idle> <RSS kB after it>" in place of the RSS figures.
class CStartupProbe : public QObject
{
public:
    explicit CStartupProbe(int idleMs = 0) : m_nIdleMs(idleMs) {}
    // The idle time in MORVANE_BENCH_IDLE_MS (the station's command line
    // takes no options of the benchmark's); 0 without it.
    static int IdleFromEnvironment();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Report(QObject* window);
    int m_nIdleMs;
    bool m_bSeen = false;
};
