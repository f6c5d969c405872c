/*
 * Collects the stored tests of one phone in time order and prints them as readable text or as
 * JSON. The caller feeds tests through AddTest, then calls Text or Json, which only read the list.
 * Both take checks and causes from CFailureCause and call a test passed when it has no cause, so
 * the two formats agree on the verdict. A check without a result is a third state beside right and
 * wrong: its own word in Text, null in Json.
 */
#include "CPhoneHistory.h"

#include "CControlChars.h"
#include "CFailureCause.h"
#include "CReportTexts.h"
#include "CReportWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

namespace {

// The language of the names is that of texts: Text passes on the caller's, Json its own fixed one.
QStringList MissingKeys(const CResultRecord& record, const CReportTexts& texts)
{
    QStringList keys;
    for (int key : record.KeysMissing())
        keys.append(texts.KeyName(key));
    return keys;
}

} // namespace

void CPhoneHistory::AddTest(const CResultRecord& record, const QDateTime& testedAt, bool passwordConfirmed)
{
    // In time order, ties in the order stored.
    const CTest test{record, testedAt, passwordConfirmed};
    // upper_bound finds the first test that sorts after the new one, so the list stays sorted
    // whatever order tests arrive in. With tests 7 and 9 at the same moment, 7 comes first even if
    // 9 was added first.
    const auto at = std::upper_bound(m_tests.begin(), m_tests.end(), test, [](const CTest& a, const CTest& b) {
        return a.testedAt != b.testedAt ? a.testedAt < b.testedAt : a.record.m_nId < b.record.m_nId;
    });
    m_tests.insert(at, test);
}

void CPhoneHistory::Text(const QString& phone, const QTimeZone& zone, const CReportTexts& texts,
                         QTextStream& out) const
{
    if (m_tests.isEmpty()) {
        out << texts.Get(CReportTexts::NoPhoneTests).arg(CControlChars::Escaped(phone)) << '\n';
        return;
    }
    out << texts.Get(CReportTexts::PhoneTitle).arg(CControlChars::Escaped(phone)) << "\n\n";
    const QString ok = texts.Get(CReportTexts::VerdictOk);
    const QString wrong = texts.Get(CReportTexts::VerdictWrong);
    const QString notRun = texts.Get(CReportTexts::NotRun);
    // Check may give no value at all, hence three words; held has to be tested before *held, since
    // reading an empty optional is undefined.
    const auto check = [&](const CResultRecord& r, CFailureCause::Label label) {
        const std::optional<bool> held = CFailureCause::Check(r, label);
        return !held ? notRun : *held ? ok : wrong;
    };
    // Labels are escaped before they reach the text, as the phone is above; Json hands them over
    // raw because QJsonDocument does its own escaping.
    const auto shown = [](const QString& label) { return CControlChars::Escaped(label); };
    for (qsizetype i = 0; i < m_tests.size(); ++i) {
        const CResultRecord& r = m_tests[i].record;
        out << i + 1 << ". "
            << m_tests[i].testedAt.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\n';
        out << "   " << texts.Get(CReportTexts::Labels) << ": SN " << shown(r.m_strSN) << ", MAC1 "
            << shown(r.m_strMAC) << ", MAC2 " << shown(r.m_strMAC2) << ", ASN " << shown(r.m_strASN) << '\n';
        out << "   " << texts.Get(CReportTexts::Checks) << ": MAC1 " << check(r, CFailureCause::LabelMac1) << ", MAC2 "
            << check(r, CFailureCause::LabelMac2) << ", SN " << check(r, CFailureCause::LabelSn) << ", ASN "
            << check(r, CFailureCause::LabelAsn) << '\n';
        // These causes, not the four checks above, decide the verdict line: an empty list gives
        // the OK word. The password state goes into Of as well as being printed on its own.
        const QList<CFailureCause::Cause> causes = CFailureCause::Of(r, m_tests[i].passwordConfirmed);
        if (!causes.isEmpty()) {
            QStringList names;
            for (CFailureCause::Cause cause : causes) {
                QString name = texts.CauseName(cause);
                if (cause == CFailureCause::Keyboard)
                    name += QStringLiteral(" (") + MissingKeys(r, texts).join(QStringLiteral(", "))
                        + QStringLiteral(")");
                names.append(name);
            }
            out << "   " << texts.Get(CReportTexts::Failures) << ": " << names.join(QStringLiteral(", ")) << '\n';
        }
        out << "   " << texts.Get(CReportTexts::Verdict) << ": " << (causes.isEmpty() ? ok : wrong) << ", "
            << texts.Get(CReportTexts::Password) << ": "
            << texts.Get(m_tests[i].passwordConfirmed ? CReportTexts::PasswordSet : CReportTexts::PasswordNotSet)
            << '\n';
        // A test stored before runs had identifiers has none to show.
        if (!r.m_strRunID.isEmpty())
            out << "   " << texts.Get(CReportTexts::TestRun) << ": " << shown(r.m_strRunID) << '\n';
    }
}

void CPhoneHistory::Json(const QString& phone, const QTimeZone& zone, QTextStream& out) const
{
    // Fixed texts keep the key names in the JSON the same whatever language Text is printed in.
    const CReportTexts english(false);
    QJsonArray tests;
    for (const CTest& test : m_tests) {
        const CResultRecord& r = test.record;
        QJsonArray causes;
        for (CFailureCause::Cause cause : CFailureCause::Of(r, test.passwordConfirmed))
            causes.append(CFailureCause::Id(cause));
        // Checks the run never reached are null.
        const bool reached = CFailureCause::Reached(r);
        QJsonObject answers;
        for (int a = 0; a < CResultRecord::kAnswerCount; ++a)
            answers.insert(CResultRecord::AnswerName(CResultRecord::Answer(a)),
                           reached ? QJsonValue(r.Yes(CResultRecord::Answer(a))) : QJsonValue());
        const auto check = [&](CFailureCause::Label label) {
            const std::optional<bool> held = CFailureCause::Check(r, label);
            return held ? QJsonValue(*held) : QJsonValue();
        };
        // Where the run did not get that far, keys_missing and answers are null as a whole; a run
        // that did, with no key missing, gives an empty array, so a reader can tell the two apart.
        tests.append(QJsonObject{
            {QStringLiteral("id"), r.m_nId},
            {QStringLiteral("tested_at"), CReportWriter::Iso(test.testedAt, zone)},
            {QStringLiteral("sn"), r.m_strSN},
            {QStringLiteral("mac1"), r.m_strMAC},
            {QStringLiteral("mac2"), r.m_strMAC2},
            {QStringLiteral("asn"), r.m_strASN},
            {QStringLiteral("mac1_ok"), check(CFailureCause::LabelMac1)},
            {QStringLiteral("mac2_ok"), check(CFailureCause::LabelMac2)},
            {QStringLiteral("sn_ok"), check(CFailureCause::LabelSn)},
            {QStringLiteral("asn_ok"), check(CFailureCause::LabelAsn)},
            {QStringLiteral("keys_missing"),
             reached ? QJsonValue(QJsonArray::fromStringList(MissingKeys(r, english))) : QJsonValue()},
            {QStringLiteral("answers"), reached ? QJsonValue(answers) : QJsonValue()},
            {QStringLiteral("failures"), causes},
            {QStringLiteral("passed"), causes.isEmpty()},
            {QStringLiteral("password_set"), test.passwordConfirmed},
            {QStringLiteral("run_id"), r.m_strRunID.isNull() ? QStringLiteral("") : r.m_strRunID},
        });
    }
    // With no tests this is still a complete document, with an empty tests array. Indented output
    // ends in a newline of its own, so none is added.
    const QJsonObject root{{QStringLiteral("phone"), phone}, {QStringLiteral("tests"), tests}};
    out << QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}
