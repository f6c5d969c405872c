#include "CScriptedOperator.h"

#include "CPhoneTestSocket.h"

#include <QTimer>

CScriptedOperator::CScriptedOperator(const CLoadPlan::Run& run, CPhoneTestSocket& socket,
                                     std::function<void()> unplug, std::function<void()> ended)
    : ITestRunView(run.sn, run.mac1, run.mac2, run.asn)
    , m_run(run)
    , m_socket(socket)
    , m_unplug(std::move(unplug))
    , m_ended(std::move(ended))
{
}

void CScriptedOperator::Answer(bool yes)
{
    QTimer::singleShot(0, &m_context, [this, yes] { m_socket.Answer(yes); });
}

void CScriptedOperator::ShowKeyboardTest()
{
    m_bKeyboardShown = true;
    if (m_run.stopStep == 0)
        return;
    if (m_run.finishKeyboard && m_nKeysDone >= m_run.phoneKeys.size()) {
        m_bFinished = true;
        Answer(true);
    }
}

void CScriptedOperator::MarkKey(int, quint8 mark)
{
    // A release that evens the key's count marks it done; the phone presses
    // each of its keys once.
    if (mark == 0)
        return;
    ++m_nKeysDone;
    if (m_run.finishKeyboard && m_bKeyboardShown && !m_bFinished && m_nKeysDone >= m_run.phoneKeys.size()) {
        m_bFinished = true;
        Answer(true); // Finish
    }
}

void CScriptedOperator::Question(int step)
{
    if (step == m_run.stopStep)
        return; // the phone has gone; nobody answers any more
    Answer(step != m_run.noStep);
}

void CScriptedOperator::ShowVerdict(bool ok)
{
    m_bVerdictShown = true;
    m_bVerdict = ok;
    // The operator reads the verdict and unplugs the phone.
    QTimer::singleShot(0, &m_context, [this] { m_unplug(); });
}

void CScriptedOperator::EndDialog(int)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_ended(); // the station takes the run down later, outside the run's own handlers

}
