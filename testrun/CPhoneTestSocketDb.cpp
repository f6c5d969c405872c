// The test run's four database calls: each hands the run's values to its
// stored procedure and takes back what the procedure gives.

#include "CPhoneTestSocket.h"
#include "CStationDb.h"
#include "ITestRunView.h"

namespace {

// Gives 1 when the texts are equal apart from letter case, otherwise 0. "0a7e" and "0A7E" give 1,
// but "0A:7E" and "0A7E" give 0, since separators count.
qint32 Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0 ? 1 : 0;
}

} // namespace

QString CPhoneTestSocket::GetConnectionString()
{
    return CStationDb::GetConnectionString();
}

QString CPhoneTestSocket::LabelSN() const
{
    return m_pDialog ? m_pDialog->m_strSN : QString();
}

QString CPhoneTestSocket::LabelMAC1() const
{
    return m_pDialog ? m_pDialog->m_strMAC1 : QString();
}

QString CPhoneTestSocket::LabelMAC2() const
{
    return m_pDialog ? m_pDialog->m_strMAC2 : QString();
}

QString CPhoneTestSocket::LabelASN() const
{
    return m_pDialog ? m_pDialog->m_strASN : QString();
}

// Pauses the watchdog only when it runs and is not paused yet. A call made inside an earlier pause
// gets false, so its ReleaseWatchdog does nothing and the outer pause stays in force.
bool CPhoneTestSocket::HoldWatchdog()
{
    if (!m_bWatchdogRun || m_bWatchdogPause)
        return false;
    PauseWatchdog();
    return true;
}

void CPhoneTestSocket::ReleaseWatchdog(bool held)
{
    if (held)
        ResumeWatchdog();
}

DbResult CPhoneTestSocket::GetPhoneInfo()
{
    // Filled by position, so MAC2, ASN and SN must keep this order.
    CStationDb::PhoneInfo info{m_strRefMAC2, m_strRefASN, m_strRefSN};
    const bool held = HoldWatchdog();
    const DbResult result = CStationDb::GetPhoneInfo(LabelMAC1(), info);
    ReleaseWatchdog(held);
    // Copied back whatever the result is. A field the call leaves alone keeps its earlier value,
    // because info started from it.
    m_strRefMAC2 = info.strMAC2;
    m_strRefASN = info.strASN;
    m_strRefSN = info.strSN;
    return result;
}

// Looks the hash up by the ASN label and has it written straight into m_strPwdHash, which
// StoreTestResults passes on.
DbResult CPhoneTestSocket::GetPwdHash()
{
    const bool held = HoldWatchdog();
    const DbResult result = CStationDb::GetPwdHash(LabelASN(), m_strPwdHash);
    ReleaseWatchdog(held);
    return result;
}

DbResult CPhoneTestSocket::StoreTestResults(bool* inDoubt)
{
    CStationDb::TestResults results;
    results.strMAC = LabelMAC1();
    results.strMAC2 = LabelMAC2();
    results.strASN = LabelASN();
    results.strSN = LabelSN();
    results.nKeys = KeyboardWord();
    results.nLeds = LedWord();
    results.nAudio = AudioWord();
    results.nDisplay = DisplayWord();
    results.nIsMAC1OK = Same(LabelMAC1(), m_strPhoneMAC);
    results.nIsMAC2OK = Same(LabelMAC2(), m_strRefMAC2);
    results.nIsSNOK = Same(LabelSN(), m_strRefSN);
    results.nIsASNOK = Same(LabelASN(), m_strRefASN);
    results.strRunID = m_strRunID;
    const bool held = HoldWatchdog();
    const DbResult result = CStationDb::StoreTestResults(results, m_strPwdHash, inDoubt);
    ReleaseWatchdog(held);
    return result;
}

DbResult CPhoneTestSocket::SetPasswordStatus(bool bIsPwdSet, bool* inDoubt)
{
    const bool held = HoldWatchdog();
    const DbResult result = CStationDb::SetPasswordStatus(LabelMAC1(), bIsPwdSet, m_strRunID, inDoubt);
    ReleaseWatchdog(held);
    return result;
}

qint32 CPhoneTestSocket::KeyboardWord() const
{
    // Key 0 ends in bit 29, key 29 in bit 0.
    quint32 word = 0;
    // All thirty keys done give 0x3FFFFFFF, key 0 alone 0x20000000. Thirty bits never reach the
    // sign bit.
    for (const KeyCount& key : m_aKeys)
        word = (word << 1) | (key.Done() ? 1u : 0u);
    return qint32(word);
}

// LED1 has bits 5 and 4, LED2 bits 2 and 1, so four times Yes is 0x36. Bits 3 and 0 stay 0, as no
// answer is kept for the two off steps.
qint32 CPhoneTestSocket::LedWord() const
{
    return (m_answers.bLed1Green ? 1 << 5 : 0) | (m_answers.bLed1Red ? 1 << 4 : 0)
        | (m_answers.bLed2Green ? 1 << 2 : 0) | (m_answers.bLed2Red ? 1 << 1 : 0);
}

// The bits do not follow the step order: mesh is 4, black 2, empty 1. Black answered No and the
// others Yes gives 5.
qint32 CPhoneTestSocket::DisplayWord() const
{
    return (m_answers.bDisplayMesh ? 1 << 2 : 0) | (m_answers.bDisplayBlack ? 1 << 1 : 0)
        | (m_answers.bDisplayEmpty ? 1 : 0);
}

// The phone's pair lies above the handset's, each with the speaker above the microphone. Only the
// handset microphone answered No gives 14.
qint32 CPhoneTestSocket::AudioWord() const
{
    return (m_answers.bAudioPhoneSpeaker ? 1 << 3 : 0) | (m_answers.bAudioPhoneMic ? 1 << 2 : 0)
        | (m_answers.bAudioHandsetSpeaker ? 1 << 1 : 0) | (m_answers.bAudioHandsetMic ? 1 : 0);
}
