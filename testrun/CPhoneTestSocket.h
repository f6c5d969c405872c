#pragma once

#include "CSocketPhone.h"
#include "CStationJournal.h"
#include "CStationDb.h"

#include <QString>

#include <array>

class ITestRunView;

// The steps of a test run, in order.
enum TestStep : qint32 {
    STEP_KEYBOARD = 0,
    STEP_LED1_RED = 1,
    STEP_LED1_GREEN = 2,
    STEP_LED1_OFF = 3,
    STEP_LED2_RED = 4,
    STEP_LED2_GREEN = 5,
    STEP_LED2_OFF = 6,
    STEP_DISPLAY_BLACK = 7,
    STEP_DISPLAY_MESH = 8,
    STEP_DISPLAY_EMPTY = 9,
    STEP_AUDIO_HANDSET_SPEAKER = 10,
    STEP_AUDIO_HANDSET_MIC = 11,
    STEP_AUDIO_PHONE_SPEAKER = 12,
    STEP_AUDIO_PHONE_MIC = 13,
    STEP_DONE = 14, // the test run is over, or has not started
};

// The MAC address of the IPv4 peer at the dotted address, from the neighbour
// table; false, after saying why, when there is none.
bool GetPeerMAC(const QString& address, std::array<quint8, 6>& mac);

// The key index 0 to 29 of a key code the phone reports; -1 for no key.
int KeyIndex(quint32 code);

// One test run of one phone, and at the same time the station's end of its
// connection. Held by value by the test dialog, so it lives exactly as long;
// it drives the dialog through the view it is given.
class CPhoneTestSocket : public CSocketPhone
{
public:
    static constexpr int kKeys = 30;

    // Key events seen during the keyboard test, per key index.
    struct KeyCount {
        qint32 nRelease = 0;
        qint32 nPress = 0;
        bool Done() const { return nPress != 0 && nPress == nRelease; }
    };

    // The operator's answers at the steps that keep one; true for Yes.
    struct Answers {
        bool bLed1Red = false;
        bool bLed1Green = false;
        bool bLed2Red = false;
        bool bLed2Green = false;
        bool bAudioHandsetSpeaker = false;
        bool bAudioHandsetMic = false;
        bool bAudioPhoneSpeaker = false;
        bool bAudioPhoneMic = false;
        bool bDisplayBlack = false;
        bool bDisplayMesh = false;
        bool bDisplayEmpty = false;
    };

    CPhoneTestSocket();
    ~CPhoneTestSocket() override;

    void SetDialog(ITestRunView* dialog);

    bool OnPhoneConnected() override;
    bool OnPhoneMessage(const QString& text) override;
    bool OnPhoneDisconnected() override;
    // The operator's answer for the current step.
    bool Answer(bool yes);
    // Sends the current step's command and shows its view; false outside 0 to 13.
    bool NextStep();
    void KeyEvent(quint32 code, bool release);
    // The verdict: every key done and every kept answer Yes.
    bool IsPhoneOK() const;

    // The database calls on the run's values: each opens and closes its own connection.
    DbResult GetPhoneInfo();
    DbResult GetPwdHash();
    // inDoubt: the call failed without its outcome being known.
    DbResult StoreTestResults(bool* inDoubt = nullptr);
    DbResult SetPasswordStatus(bool bIsPwdSet, bool* inDoubt = nullptr);
    static QString GetConnectionString();

    // The result words and identity checks that StoreTestResults passes, from
    // the values as they stand now.
    qint32 KeyboardWord() const;
    qint32 LedWord() const;
    qint32 DisplayWord() const;
    qint32 AudioWord() const;

    TestStep m_nStep = STEP_DONE;
    // The step whose view the operator sees: answers count only for it.
    TestStep m_nStepShown = STEP_DONE;
    std::array<KeyCount, kKeys> m_aKeys{};
    Answers m_answers;
    std::array<quint8, 6> m_abPhoneMAC{};
    ITestRunView* m_pDialog = nullptr;
    bool m_bPassed = false;
    // "END1" and the hash went to the phone: only then may its "END0" count.
    bool m_bEndSent = false;
    QString m_strPhoneMAC;
    QString m_strRefMAC2;
    QString m_strRefASN;
    QString m_strRefSN;
    QString m_strPwdHash;
    // The run's identifier, new at each start (a UUID without braces): the
    // result and the password report of one run carry it, so that either,
    // sent a second time, is stored once. Empty until a run starts.
    QString m_strRunID;
    // What the run comes to, written to the station's journal when it ends.
    CStationJournal m_journal;

private:
    // Identification and label checks; false when the run ends there.
    bool Identify();
    // What failed in a finished test: the keyboard, the answers No.
    QString FailureText() const;
    // Stores the results, shows the message, and gives up the start.
    bool StoreAndStop(int id, const QStringList& values = {});
    // Stores a run that ends before its test is through; the journal's
    // course then says when its record is missing or in doubt.
    void StoreEndedRun();
    // While identification runs (its boxes may see the phone go).
    bool m_bIdentifying = false;
    // After a box of identification: when the phone went meanwhile, stores
    // what there is, says so, and gives up the start.
    bool PhoneLeftDuringStart();
    // A database call blocks this thread, so the phone's messages wait unread
    // meanwhile: the watchdog is held for its duration (if it is running and
    // not held already). Returns whether this call holds it.
    bool HoldWatchdog();
    void ReleaseWatchdog(bool held);
    // The labels of the view; empty while no view is attached.
    QString LabelSN() const;
    QString LabelMAC1() const;
    QString LabelMAC2() const;
    QString LabelASN() const;
};
