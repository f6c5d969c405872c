/*
 * Turns a record's check words into a list of failure causes, and a cause into its short name. The
 * first label check that did not hold ends the reading; past them the keys and all answers are
 * looked at, so several causes can come back together.
 */
#include "CFailureCause.h"

QList<CFailureCause::Cause> CFailureCause::Of(const CResultRecord& record, bool passwordConfirmed)
{
    // The run stops at the first label check that fails; the ones after it
    // compare values the run never set.
    if (record.m_nIsMAC1OK != 1)
        return {Mac1};
    if (record.m_nIsSNOK != 1)
        return {Sn};
    if (record.m_nIsASNOK != 1)
        return {Asn};
    if (record.m_nIsMAC2OK != 1)
        return {Mac2};
    QList<Cause> causes;
    if (record.KeysDone() != CResultRecord::kKeyCount)
        causes.append(Keyboard);
    for (int a = 0; a < CResultRecord::kAnswerCount; ++a) {
        if (!record.Yes(CResultRecord::Answer(a)))
            causes.append(OfAnswer(CResultRecord::Answer(a)));
    }
    // The password is named only when nothing else failed, even if a phone with another fault was
    // never confirmed either.
    if (causes.isEmpty() && !passwordConfirmed)
        causes.append(Password);
    return causes;
}

std::optional<bool> CFailureCause::Check(const CResultRecord& record, Label label)
{
    const int values[] = {record.m_nIsMAC1OK, record.m_nIsSNOK, record.m_nIsASNOK, record.m_nIsMAC2OK};
    // With the words 1, 0, 0, 0, LabelMac1 gives true, LabelSn gives false, and LabelAsn and
    // LabelMac2 give none.
    for (int before = 0; before < int(label); ++before) {
        if (values[before] != 1)
            return std::nullopt;
    }
    return values[int(label)] == 1;
}

QString CFailureCause::Id(Cause cause)
{
    switch (cause) {
    case Mac1:
        return QStringLiteral("mac1");
    case Sn:
        return QStringLiteral("sn");
    case Asn:
        return QStringLiteral("asn");
    case Mac2:
        return QStringLiteral("mac2");
    case Keyboard:
        return QStringLiteral("keyboard");
    case Password:
        return QStringLiteral("password");
    case Count:
        break;
    default:
        return CResultRecord::AnswerName(CResultRecord::Answer(int(cause) - int(FirstAnswer)));
    }
    return {};
}
