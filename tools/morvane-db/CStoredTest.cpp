/*
 * Works out from a stored result's flags and bit words why a phone failed, and supplies display
 * names for keys and fixed names for causes. Causes() settles the identity flags first, then the
 * key word, then walks the Answers() table, whose rows tie a cause to a word and a bit for
 * AnswerYes() to test. The tables are constant and the methods change no state.
 */
#include "CStoredTest.h"

const QList<CStoredTest::CAnswer>& CStoredTest::Answers()
{
    // The LED word leaves bits 3 and 0 for the two "off" questions, which are not kept.
    static const QList<CAnswer> answers = {
        {CauseLed1Red, WordLeds, 4},
        {CauseLed1Green, WordLeds, 5},
        {CauseLed2Red, WordLeds, 1},
        {CauseLed2Green, WordLeds, 2},
        {CauseDisplayBlack, WordDisplay, 1},
        {CauseDisplayMesh, WordDisplay, 2},
        {CauseDisplayEmpty, WordDisplay, 0},
        {CauseAudioHandsetSpeaker, WordAudio, 1},
        {CauseAudioHandsetMic, WordAudio, 0},
        {CauseAudioPhoneSpeaker, WordAudio, 3},
        {CauseAudioPhoneMic, WordAudio, 2},
    };
    return answers;
}

bool CStoredTest::AnswerYes(quint32 leds, quint32 display, quint32 audio, const CAnswer& answer)
{
    const quint32 word = answer.word == WordLeds ? leds : answer.word == WordDisplay ? display : audio;
    // Bits count from the lowest. A leds word of 0x36 is binary 110110, so bits 1, 2, 4 and 5 are
    // Yes; 0x26 lacks bit 4, which gives CauseLed1Red.
    return (word >> answer.bit) & 1u;
}

QList<CStoredTest::Cause> CStoredTest::Causes() const
{
    // The run stops at the first identity check that fails; the others after
    // it compare values the run never set.
    if (!mac1Ok)
        return {CauseMac1};
    if (!snOk)
        return {CauseSn};
    if (!asnOk)
        return {CauseAsn};
    if (!mac2Ok)
        return {CauseMac2};
    QList<Cause> causes;
    // The mask ignores the two bits above the 30 keys. With 0x3FFFFFFE bit 0 is clear, which
    // KeyDone() reads as key 29, so the keyboard cause is added.
    if ((keys & kAllKeys) != kAllKeys)
        causes.append(CauseKeyboard);
    for (const CAnswer& answer : Answers()) {
        if (!AnswerYes(answer))
            causes.append(answer.cause);
    }
    // A missing password confirmation counts only when nothing else failed, so CausePassword never
    // stands beside another cause.
    if (causes.isEmpty() && !passwordSet)
        causes.append(CausePassword);
    return causes;
}

QString CStoredTest::KeyName(int key, bool slovak)
{
    struct CName {
        const char16_t* english;
        const char16_t* slovak;
    };
    // The row number is the key number KeyDone() takes; moving a row would put a wrong name on a
    // stored bit.
    static const CName names[kKeyCount] = {
        {u"hook switch", u"vidlica"},
        {u"Function", u"Funkcia"},
        {u"Delete", u"Zmazať"},
        {u"Select (left)", u"Výber (vľavo)"},
        {u"Up", u"Hore"},
        {u"Down", u"Dole"},
        {u"Select (right)", u"Výber (vpravo)"},
        {u"book", u"kniha"},
        {u"envelope", u"obálka"},
        {u"Settings", u"Nastavenia"},
        {u"Hold", u"Podržať"},
        {u"Record", u"Nahrávať"},
        {u"Alt", u"Alt"},
        {u"handset", u"slúchadlo"},
        {u"1", u"1"},
        {u"4", u"4"},
        {u"7", u"7"},
        {u"*", u"*"},
        {u"2", u"2"},
        {u"5", u"5"},
        {u"8", u"8"},
        {u"0", u"0"},
        {u"3", u"3"},
        {u"6", u"6"},
        {u"9", u"9"},
        {u"#", u"#"},
        {u"Speaker", u"Reproduktor"},
        {u"Volume +", u"Hlasitosť +"},
        {u"Volume -", u"Hlasitosť -"},
        {u"MIC OFF", u"MIC OFF"},
    };
    if (key < 0 || key >= kKeyCount)
        return {};
    return QString::fromUtf16(slovak ? names[key].slovak : names[key].english);
}

QString CStoredTest::CauseId(Cause cause)
{
    // Indexed by the Cause value, so the order must follow the enum.
    static const char16_t* const ids[CauseCount] = {
        u"mac1",           u"sn",          u"asn",         u"mac2",
        u"keyboard",       u"led1_red",    u"led1_green",  u"led2_red",
        u"led2_green",     u"display_black", u"display_mesh", u"display_empty",
        u"audio_handset_speaker", u"audio_handset_mic", u"audio_phone_speaker", u"audio_phone_mic",
        u"password",
    };
    return cause >= 0 && cause < CauseCount ? QString::fromUtf16(ids[cause]) : QString();
}
