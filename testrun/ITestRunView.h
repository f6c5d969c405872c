#pragma once

#include <QString>

// What a test run shows and whom it asks: the view it drives (the test
// dialog in the station, a recording view in tests) and the phone's four
// labels as the operator entered them. Everything is called on the
// user-interface thread.
class ITestRunView
{
public:
    ITestRunView(const QString& sn, const QString& mac1, const QString& mac2, const QString& asn)
        : m_strSN(sn), m_strMAC1(mac1), m_strMAC2(mac2), m_strASN(asn)
    {
    }
    virtual ~ITestRunView() = default;
    ITestRunView(const ITestRunView&) = delete;
    ITestRunView& operator=(const ITestRunView&) = delete;

    // The keyboard test: every key boxed, only the Finish button.
    virtual void ShowKeyboardTest() = 0;
    // The question of a step: LEDs 1 to 6, display 7 to 9, audio 10 to 13.
    virtual void ShowLedTest(int step) = 0;
    virtual void ShowDisplayTest(int step) = 0;
    virtual void ShowAudioTest(int step) = 0;
    virtual void ShowVerdict(bool ok) = 0;
    // Under the verdict: the run's results could not be stored.
    virtual void ShowResultsNotStored() = 0;
    virtual void ShowTestingFinished() = 0;
    // The header line, in rich text (RTF).
    virtual void SetHeaderText(const QString& text) = 0;
    // Key index 0 to 29; mark 0 shows the key's box, any other mark removes it.
    virtual void MarkKey(int index, quint8 mark) = 0;
    virtual void MarkAllKeys(quint8 mark) = 0;
    // Ends the view; the test run passes 0.
    virtual void EndDialog(int result) = 0;

    // The phone's labels, fixed for the view's life.
    const QString m_strSN;
    const QString m_strMAC1;
    const QString m_strMAC2;
    const QString m_strASN;
};
