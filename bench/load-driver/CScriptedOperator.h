#pragma once

#include "CLoadPlan.h"
#include "ITestRunView.h"

#include <QObject>

#include <functional>

class CPhoneTestSocket;

// The operator of a load station in place of the test dialog: answers each
// question as the run's script says, clicks Finish once the phone's keys are
// done when the script wants that, and unplugs the phone once a verdict is
// shown. Every action is posted to the event loop, as a click would be.
class CScriptedOperator : public ITestRunView
{
public:
    CScriptedOperator(const CLoadPlan::Run& run, CPhoneTestSocket& socket, std::function<void()> unplug,
                      std::function<void()> ended);

    void ShowKeyboardTest() override;
    void ShowLedTest(int step) override { Question(step); }
    void ShowDisplayTest(int step) override { Question(step); }
    void ShowAudioTest(int step) override { Question(step); }
    void ShowVerdict(bool ok) override;
    void ShowResultsNotStored() override {}
    void ShowTestingFinished() override {}
    void SetHeaderText(const QString&) override {}
    void MarkKey(int index, quint8 mark) override;
    void MarkAllKeys(quint8) override {}
    void EndDialog(int result) override;

    bool VerdictShown() const { return m_bVerdictShown; }
    bool Verdict() const { return m_bVerdict; }

private:
    void Question(int step);
    void Answer(bool yes);

    const CLoadPlan::Run m_run;
    CPhoneTestSocket& m_socket;
    std::function<void()> m_unplug;
    std::function<void()> m_ended;
    QObject m_context; // posted actions die with the operator
    int m_nKeysDone = 0;
    bool m_bKeyboardShown = false;
    bool m_bFinished = false;
    bool m_bVerdictShown = false;
    bool m_bVerdict = false;
    bool m_bEnded = false;
};
