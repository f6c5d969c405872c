#include "CManualLinkClock.h"

#include <algorithm>

CManualLinkClock::~CManualLinkClock() = default;

bool CManualLinkClock::WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, quint32 deadline,
                                 const std::function<bool()>& stop)
{
    const Waiter self{&wake, lock.mutex(), deadline};
    // In and out of the list without the caller's lock: Advance holds the
    // list's mutex while it takes the caller's.
    lock.unlock();
    {
        const std::lock_guard<std::mutex> list(m_mutex);
        m_waiters.push_back(&self);
    }
    lock.lock();
    // Advance stores the time before it takes this lock to wake us, so a
    // move made between the look and the wait is not missed.
    while (!stop() && Until(NowMs(), deadline) > 0)
        wake.wait(lock);
    lock.unlock();
    {
        const std::lock_guard<std::mutex> list(m_mutex);
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &self));
    }
    lock.lock();
    return stop();
}

void CManualLinkClock::Advance(quint32 ms)
{
    const std::lock_guard<std::mutex> list(m_mutex);
    m_now.fetch_add(ms);
    for (const Waiter* waiter : m_waiters) {
        // Passing through the waiter's mutex: it is either before its look at
        // the time, and sees the new one, or waiting, and is woken.
        { const std::lock_guard<std::mutex> passing(*waiter->mutex); }
        waiter->wake->notify_all();
    }
}

int CManualLinkClock::Waiting() const
{
    const std::lock_guard<std::mutex> list(m_mutex);
    return int(m_waiters.size());
}

quint32 CManualLinkClock::NextDeadline() const
{
    const std::lock_guard<std::mutex> list(m_mutex);
    const quint32 now = NowMs();
    qint32 soonest = 0;
    bool any = false;
    for (const Waiter* waiter : m_waiters) {
        const qint32 left = Until(now, waiter->deadline);
        if (!any || left < soonest)
            soonest = left;
        any = true;
    }
    return now + quint32(soonest);
}
