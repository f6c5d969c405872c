#pragma once

#include "CLinkClock.h"

#include <atomic>
#include <vector>

// A link clock that stands still until it is moved on, for tests of what the
// link does as time passes: the time is whatever the test has made it, the
// wrap past 0xFFFFFFFF included. Safe to move on from one thread while others
// read it and wait on it.
class CManualLinkClock : public CLinkClock
{
public:
    explicit CManualLinkClock(quint32 startMs = 0) : m_now(startMs) {}
    ~CManualLinkClock() override;

    quint32 NowMs() const override { return m_now.load(); }
    bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, quint32 deadline,
                   const std::function<bool()>& stop) override;

    // Moves the clock on by ms (wrapping as a tick count does) and wakes
    // every wait on it, which then looks at its deadline again.
    void Advance(quint32 ms);

    // How many waits are on this clock now, and the soonest of their
    // deadlines (the time now when there are none).
    int Waiting() const;
    quint32 NextDeadline() const;

private:
    struct Waiter {
        std::condition_variable* wake;
        std::mutex* mutex;
        quint32 deadline;
    };

    std::atomic<quint32> m_now;
    // Held while waiters come and go, and all through Advance's wake-ups, so
    // that no waiter is woken after its wait has ended. Taken before a
    // waiter's own mutex, never while a waiter holds that.
    mutable std::mutex m_mutex;
    std::vector<const Waiter*> m_waiters;
};
