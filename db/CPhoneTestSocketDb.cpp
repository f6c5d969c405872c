// The test run's four database calls, one stored procedure each.

#include "CDbCall.h"
#include "CDbConnection.h"
#include "CPhoneTestSocket.h"
#include "CTestDlg.h"

namespace {

// Twelve characters hold a MAC written as bare hex digits, without separators; every label text
// below is declared with this size.
constexpr int kLabelSize = 12;
constexpr int kHashSize = 255;

// The result goes straight into an integer parameter, so it is exactly 1 or 0. Case is ignored:
// "00AB" matches "00ab". A null text equals an empty one.
qint32 Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0 ? 1 : 0;
}

} // namespace

QString CPhoneTestSocket::GetConnectionString()
{
    return CDbConnection::FromSettings().m_strConnectionString;
}

// Without a dialog this and the other label getters give a null string, so callers need no check
// of their own.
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

// Parameters are bound by position, so the order of the Add calls must match the procedure's
// declaration; the names do not reorder them.
DbResult CPhoneTestSocket::GetPhoneInfo()
{
    CDbCall call(QStringLiteral("sp_GetPhoneInfo"));
    call.AddOutput(QStringLiteral("@strMAC2"), CDbParameter::VarWChar, kLabelSize);
    call.AddOutput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize);
    call.AddOutput(QStringLiteral("@strSN"), CDbParameter::VarWChar, kLabelSize);
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, LabelMAC1());
    const DbResult result = call.Execute();
    // Positions 0 and 1 are the return value and the error number, so the first parameter added
    // here is 2. If the call did not run, the earlier references stay as they were.
    if (call.Ran()) {
        m_strRefMAC2 = call.Text(2);
        m_strRefASN = call.Text(3);
        m_strRefSN = call.Text(4);
    }
    return result;
}

DbResult CPhoneTestSocket::GetPwdHash()
{
    CDbCall call(QStringLiteral("sp_GetHash"));
    call.AddOutput(QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, kHashSize);
    call.AddInput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize, LabelASN());
    const DbResult result = call.Execute();
    if (call.Ran())
        m_strPwdHash = call.Text(2);
    return result;
}

// The four checks compare the labels with m_strPhoneMAC and the m_strRef members, so GetPhoneInfo
// has to fill the references first. The password hash comes back from the same call.
DbResult CPhoneTestSocket::StoreTestResults()
{
    CDbCall call(QStringLiteral("sp_StoreTestResults"));
    call.AddOutput(QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, kHashSize);
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, LabelMAC1());
    call.AddInput(QStringLiteral("@strMAC2"), CDbParameter::VarWChar, kLabelSize, LabelMAC2());
    call.AddInput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize, LabelASN());
    call.AddInput(QStringLiteral("@strSN"), CDbParameter::VarWChar, kLabelSize, LabelSN());
    call.AddInput(QStringLiteral("@nKeys"), CDbParameter::Integer, 4, KeyboardWord());
    call.AddInput(QStringLiteral("@nLeds"), CDbParameter::Integer, 4, LedWord());
    call.AddInput(QStringLiteral("@nAudio"), CDbParameter::Integer, 4, AudioWord());
    call.AddInput(QStringLiteral("@nDisplay"), CDbParameter::Integer, 4, DisplayWord());
    // The SQLite backend updates its phone record only when all four checks are 1. SN comes before
    // ASN here, the reverse of the label texts above.
    call.AddInput(QStringLiteral("@nIsMAC1OK"), CDbParameter::Integer, 4, Same(LabelMAC1(), m_strPhoneMAC));
    call.AddInput(QStringLiteral("@nIsMAC2OK"), CDbParameter::Integer, 4, Same(LabelMAC2(), m_strRefMAC2));
    call.AddInput(QStringLiteral("@nIsSNOK"), CDbParameter::Integer, 4, Same(LabelSN(), m_strRefSN));
    call.AddInput(QStringLiteral("@nIsASNOK"), CDbParameter::Integer, 4, Same(LabelASN(), m_strRefASN));
    const DbResult result = call.Execute();
    if (call.Ran())
        m_strPwdHash = call.Text(2);
    return result;
}

// The procedure has no output of its own, so m_strPwdHash is left alone.
DbResult CPhoneTestSocket::SetPasswordStatus(bool bIsPwdSet)
{
    CDbCall call(QStringLiteral("sp_SetPasswordStatus"));
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, LabelMAC1());
    call.AddInput(QStringLiteral("@bIsPwdSet"), CDbParameter::Integer, 4, bIsPwdSet ? 1 : 0);
    return call.Execute();
}

qint32 CPhoneTestSocket::KeyboardWord() const
{
    // Key 0 ends in bit 29, key 29 in bit 0.
    quint32 word = 0;
    // Each step shifts the earlier keys up by one: with only the last two of 30 keys done the word
    // is 3, with all done 0x3FFFFFFF, which still fits a positive qint32.
    for (const KeyCount& key : m_aKeys)
        word = (word << 1) | (key.Done() ? 1u : 0u);
    return qint32(word);
}

// Bits 3 and 0 stay clear, so all four answers together give 32 + 16 + 4 + 2 = 54.
qint32 CPhoneTestSocket::LedWord() const
{
    return (m_answers.bLed1Green ? 1 << 5 : 0) | (m_answers.bLed1Red ? 1 << 4 : 0)
        | (m_answers.bLed2Green ? 1 << 2 : 0) | (m_answers.bLed2Red ? 1 << 1 : 0);
}

// Mesh and empty without black give 4 + 1 = 5; all three give 7.
qint32 CPhoneTestSocket::DisplayWord() const
{
    return (m_answers.bDisplayMesh ? 1 << 2 : 0) | (m_answers.bDisplayBlack ? 1 << 1 : 0)
        | (m_answers.bDisplayEmpty ? 1 : 0);
}

// The phone's pair takes the upper two bits and the handset's the lower two: a handset that passes
// alone gives 3, all four give 15.
qint32 CPhoneTestSocket::AudioWord() const
{
    return (m_answers.bAudioPhoneSpeaker ? 1 << 3 : 0) | (m_answers.bAudioPhoneMic ? 1 << 2 : 0)
        | (m_answers.bAudioHandsetSpeaker ? 1 << 1 : 0) | (m_answers.bAudioHandsetMic ? 1 : 0);
}
