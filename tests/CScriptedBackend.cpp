/*
 * Puts itself in as the backend for its lifetime and answers each call from the procedure's queue,
 * or from its standing reply once the queue is empty. One mutex guards the script, the record and
 * the counters; one condition variable wakes hanging calls and WaitIdle.
 */
#include "CScriptedBackend.h"

#include "CDbCall.h"

CScriptedBackend::CScriptedBackend()
{
    CDbCall::SetBackendForTests(this);
}

CScriptedBackend::~CScriptedBackend()
{
    // Detaching comes first, then the hanging calls are released and waited for, as they still use
    // the members.
    CDbCall::SetBackendForTests(nullptr);
    {
        const std::lock_guard lock(m_mutex);
        m_bClosing = true;
        m_changed.notify_all();
    }
    WaitIdle();
}

void CScriptedBackend::Cancel()
{
    const std::lock_guard lock(m_mutex);
    ++m_nCancels;
    m_changed.notify_all();
}

void CScriptedBackend::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_nRunning == 0; });
}

bool CScriptedBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    std::unique_lock lock(m_mutex);
    m_calls.append({procedure, parameters});
    QList<Reply>& next = m_sequences[procedure];
    const Reply reply = next.isEmpty() ? m_replies.value(procedure) : next.takeFirst();
    if (reply.hang) {
        ++m_nRunning;
        const int ticket = ++m_nHangs;
        // Of two hanging calls with tickets 1 and 2, the first Cancel() frees only ticket 1.
        m_changed.wait(lock, [&] { return m_nCancels >= ticket || m_bClosing; });
        --m_nRunning;
        m_changed.notify_all();
        error = {QStringLiteral("Scripted"), QStringLiteral("cancelled")};
        return false;
    }
    lock.unlock();
    if (reply.lost) {
        error = {QStringLiteral("Scripted"), QStringLiteral("connection lost (SQLSTATE 08S01)"), true};
        return false;
    }
    if (reply.fail) {
        error = reply.error;
        return false;
    }
    // Positions 0 and 1 must exist. Scripted outputs are set afterwards, so they can replace both
    // values.
    parameters[0].value = 0;
    parameters[1].value = reply.nError;
    for (auto it = reply.outputs.cbegin(); it != reply.outputs.cend(); ++it)
        parameters[it.key()].value = it.value();
    return true;
}
