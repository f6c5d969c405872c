/*
 * Tries a list of named steps from a repeating timer while the caller's body sits in a modal loop.
 * Run starts the timer and a deadline around the body, Tick moves through the steps, and Unwind
 * closes the dialogs once the deadline has passed, so that the body can return.
 */
#include "CScenario.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>

void CScenario::Then(const QString& name, Step step)
{
    m_steps.append({name, std::move(step)});
}

bool CScenario::Run(const std::function<void()>& body, int timeoutMs)
{
    m_nNext = 0;
    m_strFailure.clear();
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        m_strFailure = QStringLiteral("timed out at step '%1'")
                           .arg(m_nNext < m_steps.size() ? m_steps[m_nNext].name : QStringLiteral("(after the last)"));
        m_timer.stop();
        Unwind();
    });
    // UniqueConnection keeps a second Run on the same object from ticking twice per interval.
    connect(&m_timer, &QTimer::timeout, this, &CScenario::Tick, Qt::UniqueConnection);
    m_timer.start(5);
    deadline.start(timeoutMs);
    body();
    m_timer.stop();
    deadline.stop();
    if (m_strFailure.isEmpty() && m_nNext < m_steps.size())
        m_strFailure = QStringLiteral("the loop ended before step '%1'").arg(m_steps[m_nNext].name);
    return m_strFailure.isEmpty();
}

void CScenario::Tick()
{
    // A step that runs an event loop lets the timer fire again, which must not start the same step
    // twice.
    if (m_bInStep)
        return;
    m_bInStep = true;
    while (m_nNext < m_steps.size() && m_steps[m_nNext].step())
        ++m_nNext;
    m_bInStep = false;
    if (m_nNext >= m_steps.size())
        m_timer.stop();
}

void CScenario::Unwind()
{
    // Innermost first; each close lets the loop below it return later.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
        else if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    }
    // Closing one dialog may uncover or open another, so this repeats until none is modal.
    QTimer::singleShot(200, this, [this] {
        if (QApplication::activeModalWidget())
            Unwind();
    });
}

void CScenario::PostClick(QObject* button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}
