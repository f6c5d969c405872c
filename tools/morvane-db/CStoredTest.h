#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One stored test result as the station wrote it, and what its bit words and
// identity checks mean: which keys were done, which answers were Yes, and why
// the phone failed.
class CStoredTest
{
public:
    // Why a test failed, in the order the test run meets them. The identity
    // checks come first: a run that stops at one of them never reaches the
    // keyboard, and its words are 0 for "not reached", not for "No".
    enum Cause {
        CauseMac1,
        CauseSn,
        CauseAsn,
        CauseMac2,
        CauseKeyboard,
        CauseLed1Red,
        CauseLed1Green,
        CauseLed2Red,
        CauseLed2Green,
        CauseDisplayBlack,
        CauseDisplayMesh,
        CauseDisplayEmpty,
        CauseAudioHandsetSpeaker,
        CauseAudioHandsetMic,
        CauseAudioPhoneSpeaker,
        CauseAudioPhoneMic,
        CausePassword, // everything passed, but the phone never confirmed its new root password
        CauseCount
    };

    // The answers the station keeps, each with its bit in its word.
    enum Word { WordLeds, WordDisplay, WordAudio };
    struct CAnswer {
        Cause cause; // the cause a No gives
        Word word;
        int bit;
    };
    static const QList<CAnswer>& Answers();

    static constexpr int kKeyCount = 30;
    static constexpr quint32 kAllKeys = 0x3FFFFFFF;

    qint64 id = 0;
    QDateTime testedAt; // UTC
    QString mac, mac2, asn, sn; // the labels as scanned
    quint32 keys = 0, leds = 0, audio = 0, display = 0;
    bool mac1Ok = false, mac2Ok = false, snOk = false, asnOk = false;
    bool passwordSet = false; // the phone confirmed its root password after this test

    // Key i (0 to 29) was pressed and released.
    static bool KeyDone(quint32 keys, int key) { return (keys >> (29 - key)) & 1u; }
    bool KeyDone(int key) const { return KeyDone(keys, key); }
    static bool AnswerYes(quint32 leds, quint32 display, quint32 audio, const CAnswer& answer);
    bool AnswerYes(const CAnswer& answer) const { return AnswerYes(leds, display, audio, answer); }

    // Every cause of this test's failure; empty for a phone that passed.
    QList<Cause> Causes() const;
    bool Passed() const { return Causes().isEmpty(); }
    // A test that got past the identity checks, so its words are answers.
    bool IdentityOk() const { return mac1Ok && snOk && asnOk && mac2Ok; }

    // The key's name on the phone (English, or Slovak where the key has a word on it).
    static QString KeyName(int key, bool slovak);
    // Short stable name for CSV and JSON ("keyboard", "led1_red", "mac1", ...).
    static QString CauseId(Cause cause);
};
