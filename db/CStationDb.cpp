/*
 * Turns each station operation into one stored-procedure call: a CDbCall is given the parameters
 * in the order the procedure declares them and executed, and its status is handed back unchanged.
 * Outputs reach the caller only when Ran() says the procedure ran. The two lookups are marked as
 * changing nothing; the two writes are marked safe to repeat only when they carry a run
 * identifier, and report through inDoubt whether their outcome is unknown. No state is kept
 * between calls.
 */
#include "CStationDb.h"

#include "CDbCall.h"
#include "CDbConnection.h"

namespace {

// Counts characters, not bytes, and is shared by MACs and the other labels: a MAC written with
// colons takes 17 and does not fit, one without them takes 12.
constexpr int kLabelSize = 12;
constexpr int kHashSize = 255;

} // namespace

QString CStationDb::GetConnectionString()
{
    return CDbConnection::FromSettings().m_strConnectionString;
}

DbResult CStationDb::GetPhoneInfo(const QString& strMAC, PhoneInfo& info)
{
    CDbCall call(QStringLiteral("sp_GetPhoneInfo"));
    call.SetChangesNothing();
    call.AddOutput(QStringLiteral("@strMAC2"), CDbParameter::VarWChar, kLabelSize);
    call.AddOutput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize);
    call.AddOutput(QStringLiteral("@strSN"), CDbParameter::VarWChar, kLabelSize);
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, strMAC);
    const DbResult result = call.Execute();
    // Tests Ran(), not a zero status: a procedure that ran and answered -1 still writes info.
    // Outputs are read by position, the three added first above being 2, 3 and 4, so a parameter
    // added before them shifts these numbers.
    if (call.Ran()) {
        info.strMAC2 = call.Text(2);
        info.strASN = call.Text(3);
        info.strSN = call.Text(4);
    }
    return result;
}

DbResult CStationDb::GetPwdHash(const QString& strASN, QString& strPwdHash)
{
    CDbCall call(QStringLiteral("sp_GetHash"));
    call.SetChangesNothing();
    call.AddOutput(QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, kHashSize);
    call.AddInput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize, strASN);
    const DbResult result = call.Execute();
    if (call.Ran())
        strPwdHash = call.Text(2);
    return result;
}

DbResult CStationDb::StoreTestResults(const TestResults& r, QString& strPwdHash, bool* inDoubt)
{
    CDbCall call(QStringLiteral("sp_StoreTestResults"));
    call.AddOutput(QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, kHashSize);
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, r.strMAC);
    call.AddInput(QStringLiteral("@strMAC2"), CDbParameter::VarWChar, kLabelSize, r.strMAC2);
    call.AddInput(QStringLiteral("@strASN"), CDbParameter::VarWChar, kLabelSize, r.strASN);
    call.AddInput(QStringLiteral("@strSN"), CDbParameter::VarWChar, kLabelSize, r.strSN);
    call.AddInput(QStringLiteral("@nKeys"), CDbParameter::Integer, 4, r.nKeys);
    call.AddInput(QStringLiteral("@nLeds"), CDbParameter::Integer, 4, r.nLeds);
    call.AddInput(QStringLiteral("@nAudio"), CDbParameter::Integer, 4, r.nAudio);
    call.AddInput(QStringLiteral("@nDisplay"), CDbParameter::Integer, 4, r.nDisplay);
    call.AddInput(QStringLiteral("@nIsMAC1OK"), CDbParameter::Integer, 4, r.nIsMAC1OK);
    call.AddInput(QStringLiteral("@nIsMAC2OK"), CDbParameter::Integer, 4, r.nIsMAC2OK);
    call.AddInput(QStringLiteral("@nIsSNOK"), CDbParameter::Integer, 4, r.nIsSNOK);
    call.AddInput(QStringLiteral("@nIsASNOK"), CDbParameter::Integer, 4, r.nIsASNOK);
    call.AddInput(QStringLiteral("@strRunID"), CDbParameter::VarWChar, kRunIdSize, r.strRunID);
    // Without an identifier the procedure cannot recognise a repeated record, and sending it again
    // would store the result twice.
    if (!r.strRunID.isEmpty())
        call.SetSafeToRepeat();
    const DbResult result = call.Execute();
    if (call.Ran())
        strPwdHash = call.Text(2);
    if (inDoubt)
        *inDoubt = call.InDoubt();
    return result;
}

DbResult CStationDb::SetPasswordStatus(const QString& strMAC, bool bIsPwdSet, const QString& strRunID, bool* inDoubt)
{
    CDbCall call(QStringLiteral("sp_SetPasswordStatus"));
    call.AddInput(QStringLiteral("@strMAC"), CDbParameter::VarWChar, kLabelSize, strMAC);
    // CDbParameter carries only integers and text, so the flag travels as 1 or 0.
    call.AddInput(QStringLiteral("@bIsPwdSet"), CDbParameter::Integer, 4, bIsPwdSet ? 1 : 0);
    call.AddInput(QStringLiteral("@strRunID"), CDbParameter::VarWChar, kRunIdSize, strRunID);
    if (!strRunID.isEmpty())
        call.SetSafeToRepeat();
    const DbResult result = call.Execute();
    if (inDoubt)
        *inDoubt = call.InDoubt();
    return result;
}
