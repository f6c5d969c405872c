#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Drives a test through the station's modal loops: the steps are tried one
// after the other from a timer, which runs in whichever loop is current, so a
// step can answer a dialog that another step's click opened. A step returns
// true when it is done; it should not block (clicks are posted, not made
// inline). When the steps do not finish in time, every open modal window is
// closed so the test can unwind, and the stuck step is reported.
class CScenario : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<bool()>;

    void Then(const QString& name, Step step);
    // Runs body (which enters a modal loop, the station's say) while the steps go on.
    // True when every step was done.
    bool Run(const std::function<void()>& body, int timeoutMs = 15000);
    QString Failure() const { return m_strFailure; }

    // Clicks a button from the event loop, not from inside the step.
    static void PostClick(QObject* button);
    // The open modal window of the given class, or null.
    template <class T> static T* Modal();

private:
    void Tick();
    void Unwind();

    struct Named {
        QString name;
        Step step;
    };
    QList<Named> m_steps;
    qsizetype m_nNext = 0;
    QTimer m_timer;
    QString m_strFailure;
    bool m_bInStep = false;
};

#include <QApplication>

template <class T> T* CScenario::Modal()
{
    return qobject_cast<T*>(QApplication::activeModalWidget());
}
