/*
 * Turns the stored tests of one phone into a readable or a JSON history. The constructor does the
 * work that depends on order: it sorts its own copy of the tests by time, groups them by phone and
 * marks the tests that a password confirmation belongs to. Text and Json then only read that list,
 * so both show the same tests in the same order, and both take a test's outcome from whether
 * Causes() is empty.
 */
#include "CPhoneHistory.h"

#include "CReport.h"
#include "CReportTexts.h"
#include "CReportWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

namespace {

// Key 0 sits in bit 29 of the key word and key 29 in bit 0, so a word of 0x3FFFFFFE gives just key
// 29, and a word of 0 gives all 30 names. Text passes its report texts for the names; Json passes
// null and gets the fixed non-Slovak ones.
QStringList MissingKeys(const CStoredTest& test, const CReportTexts* texts)
{
    QStringList keys;
    for (int key = 0; key < CStoredTest::kKeyCount; ++key) {
        if (!test.KeyDone(key))
            keys.append(texts ? texts->KeyName(key) : CStoredTest::KeyName(key, false));
    }
    return keys;
}

} // namespace

CPhoneHistory::CPhoneHistory(const QList<CStoredTest>& tests, const QHash<QString, std::vector<qint64>>& passwordSets)
    : m_tests(tests)
{
    // The id decides between tests of the same moment, so the result does not depend on the order
    // in which they were read.
    std::stable_sort(m_tests.begin(), m_tests.end(), [](const CStoredTest& a, const CStoredTest& b) {
        return a.testedAt != b.testedAt ? a.testedAt < b.testedAt : a.id < b.id;
    });
    // A confirmation belongs to the test of the same phone before it.
    QHash<QString, QList<qsizetype>> byPhone;
    // The lists hold positions in the sorted m_tests, so each phone's times come out ascending;
    // m_tests must not be reordered until the flags are written back.
    for (qsizetype i = 0; i < m_tests.size(); ++i)
        byPhone[CReport::PhoneKey(m_tests[i].mac, m_tests[i].sn)].append(i);
    for (auto it = byPhone.cbegin(); it != byPhone.cend(); ++it) {
        std::vector<qint64> times;
        for (qsizetype i : it.value())
            times.push_back(m_tests[i].testedAt.toMSecsSinceEpoch());
        // The label is upper-cased for the lookup, so the map's keys have to be in upper case. A
        // phone without an entry gets an empty list, and sorting works on a copy, not on the
        // caller's map.
        std::vector<qint64> sets = passwordSets.value(m_tests[it.value().first()].mac.toUpper());
        std::sort(sets.begin(), sets.end());
        const std::vector<bool> confirmed = CReport::Confirmed(times, sets);
        // Answer k belongs to the k-th index of this phone: with indices 0, 2 and 5, confirmed[1]
        // goes to m_tests[2].
        for (size_t k = 0; k < confirmed.size(); ++k)
            m_tests[it.value()[qsizetype(k)]].passwordSet = confirmed[k];
    }
}

void CPhoneHistory::Text(const QString& phone, const QTimeZone& zone, const CReportTexts& texts,
                         QTextStream& out) const
{
    if (m_tests.isEmpty()) {
        out << texts.Get(CReportTexts::NoPhoneTests).arg(phone) << '\n';
        return;
    }
    out << texts.Get(CReportTexts::PhoneTitle).arg(phone) << "\n\n";
    const QString ok = texts.Get(CReportTexts::VerdictOk);
    const QString wrong = texts.Get(CReportTexts::VerdictWrong);
    for (qsizetype i = 0; i < m_tests.size(); ++i) {
        const CStoredTest& test = m_tests[i];
        out << i + 1 << ". " << test.testedAt.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            << '\n';
        out << "   " << texts.Get(CReportTexts::Labels) << ": SN " << test.sn << ", MAC1 " << test.mac << ", MAC2 "
            << test.mac2 << ", ASN " << test.asn << '\n';
        out << "   " << texts.Get(CReportTexts::Checks) << ": MAC1 " << (test.mac1Ok ? ok : wrong) << ", MAC2 "
            << (test.mac2Ok ? ok : wrong) << ", SN " << (test.snOk ? ok : wrong) << ", ASN "
            << (test.asnOk ? ok : wrong) << '\n';
        const QList<CStoredTest::Cause> causes = test.Causes();
        if (!causes.isEmpty()) {
            QStringList names;
            for (CStoredTest::Cause cause : causes) {
                QString name = texts.CauseName(cause);
                // The keyboard cause covers many keys, so the ones not done follow it in brackets.
                if (cause == CStoredTest::CauseKeyboard)
                    name += QStringLiteral(" (") + MissingKeys(test, &texts).join(QStringLiteral(", "))
                        + QStringLiteral(")");
                names.append(name);
            }
            out << "   " << texts.Get(CReportTexts::Failures) << ": " << names.join(QStringLiteral(", ")) << '\n';
        }
        out << "   " << texts.Get(CReportTexts::Verdict) << ": " << (causes.isEmpty() ? ok : wrong) << ", "
            << texts.Get(CReportTexts::Password) << ": "
            << texts.Get(test.passwordSet ? CReportTexts::PasswordSet : CReportTexts::PasswordNotSet) << '\n';
    }
}

void CPhoneHistory::Json(const QString& phone, const QTimeZone& zone, QTextStream& out) const
{
    QJsonArray tests;
    for (const CStoredTest& test : m_tests) {
        QJsonArray causes;
        for (CStoredTest::Cause cause : test.Causes())
            causes.append(CStoredTest::CauseId(cause));
        QJsonObject answers;
        for (const CStoredTest::CAnswer& answer : CStoredTest::Answers())
            answers.insert(CStoredTest::CauseId(answer.cause), test.AnswerYes(answer));
        // QJsonObject sorts its members by name, so their order here does not show in the output.
        tests.append(QJsonObject{
            {QStringLiteral("id"), test.id},
            {QStringLiteral("tested_at"), CReportWriter::Iso(test.testedAt, zone)},
            {QStringLiteral("sn"), test.sn},
            {QStringLiteral("mac1"), test.mac},
            {QStringLiteral("mac2"), test.mac2},
            {QStringLiteral("asn"), test.asn},
            {QStringLiteral("mac1_ok"), test.mac1Ok},
            {QStringLiteral("mac2_ok"), test.mac2Ok},
            {QStringLiteral("sn_ok"), test.snOk},
            {QStringLiteral("asn_ok"), test.asnOk},
            {QStringLiteral("keys_missing"), QJsonArray::fromStringList(MissingKeys(test, nullptr))},
            {QStringLiteral("answers"), answers},
            {QStringLiteral("failures"), causes},
            {QStringLiteral("passed"), causes.isEmpty()},
            {QStringLiteral("password_set"), test.passwordSet},
        });
    }
    const QJsonObject root{{QStringLiteral("phone"), phone}, {QStringLiteral("tests"), tests}};
    // Indented JSON already ends in a line break. Without tests the array is simply empty, where
    // Text prints a message instead.
    out << QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}
