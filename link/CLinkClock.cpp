/*
 * Reads the machine's monotonic clock as a wrapping millisecond count and turns a deadline on that
 * count into a relative timed wait.
 */
#include "CLinkClock.h"

#include <algorithm>
#include <chrono>

CLinkClock::~CLinkClock() = default;

CLinkClock& CLinkClock::Steady()
{
    static CLinkClock s_steady;
    return s_steady;
}

quint32 CLinkClock::NowMs() const
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits: 4294967297 ms reads as 1.
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool CLinkClock::WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, quint32 deadline,
                           const std::function<bool()>& stop)
{
    // wait_for measures on the steady clock too, and goes on after a spurious wake-up.
    const qint32 left = std::max<qint32>(Until(NowMs(), deadline), 0);
    // With 0 ms left, stop() is still evaluated and its value returned.
    return wake.wait_for(lock, std::chrono::milliseconds(left), stop);
}
