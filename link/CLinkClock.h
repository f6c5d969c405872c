#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>

// The link's clock: milliseconds that wrap like a 32-bit tick count, and a
// wait on a condition variable until a time of this clock. This one is the
// monotonic clock of the machine, which every link uses unless it is given
// another (tests give one that they move on by hand).
class CLinkClock
{
public:
    CLinkClock() = default;
    virtual ~CLinkClock();
    CLinkClock(const CLinkClock&) = delete;
    CLinkClock& operator=(const CLinkClock&) = delete;

    // The one every link starts with.
    static CLinkClock& Steady();

    virtual quint32 NowMs() const;
    // Waits on wake, with lock held on entry and on return, until stop()
    // holds or this clock reaches deadline (compared across the wrap, so a
    // deadline up to 2^31 ms ahead). Returns stop(). As with any wait on a
    // condition variable the lock is let go of meanwhile: what stop() reads
    // must be written under it.
    virtual bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, quint32 deadline,
                           const std::function<bool()>& stop);

    // Milliseconds from now to deadline, negative once it has passed.
    static qint32 Until(quint32 now, quint32 deadline) { return qint32(deadline - now); }
};
