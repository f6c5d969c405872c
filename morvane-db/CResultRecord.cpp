/*
 * Turns a raw database row into a result record, reads keys and answers out of its packed
 * integers, and writes the decoded record as variants or as a CSV line. FromRow fills the fields
 * by position, and the bit readers work on those integers whenever they are asked. Verdict,
 * failure causes and label checks come from CFailureCause. Columns, Values and AppendCsvLine
 * describe the same 28 columns in the same order, so a change to one has to be made in all three.
 */
#include "CResultRecord.h"

#include "CCsv.h"
#include "CControlChars.h"
#include "CFailureCause.h"

#include <QtAlgorithms>

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

// Where each answer's Yes sits: which word and which bit.
enum Word { kLeds, kDisplay, kAudio };

struct CBit {
    Word word;
    int bit;
    const char* name;
};

// Indexed directly by Answer, so the rows must stay in the order of that enum. The bits don't
// follow the same order: HandsetSpeaker comes before HandsetMic but sits in bit 1, the mic in bit
// 0.
constexpr CBit kAnswerBits[CResultRecord::kAnswerCount] = {
    {kLeds, 4, "led1_red"},          {kLeds, 5, "led1_green"},       {kLeds, 1, "led2_red"},
    {kLeds, 2, "led2_green"},        {kDisplay, 1, "display_black"}, {kDisplay, 2, "display_mesh"},
    {kDisplay, 0, "display_empty"},  {kAudio, 1, "handset_speaker"}, {kAudio, 0, "handset_mic"},
    {kAudio, 3, "phone_speaker"},    {kAudio, 2, "phone_mic"},
};

// A null converts to 0, so a missing word reads as no key done and no answer Yes, and a missing
// check flag as not held.
int Number(const QVariant& value)
{
    return value.toInt();
}

QString Text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

// FromRow reads these by index, so a column moved here has to move there too. Here asn comes
// before sn, while Columns puts sn first.
QStringList CResultRecord::RawColumns()
{
    return {QStringLiteral("id"),      QStringLiteral("tested_at"), QStringLiteral("mac"),
            QStringLiteral("mac2"),    QStringLiteral("asn"),       QStringLiteral("sn"),
            QStringLiteral("keys"),    QStringLiteral("leds"),      QStringLiteral("audio"),
            QStringLiteral("display"), QStringLiteral("mac1_ok"),   QStringLiteral("mac2_ok"),
            QStringLiteral("sn_ok"),   QStringLiteral("asn_ok"),    QStringLiteral("password_set"),
            QStringLiteral("run_id")};
}

CResultRecord CResultRecord::FromRow(const QVariantList& row)
{
    // A row shorter than expected yields null variants for its missing tail, which leaves those
    // fields at 0, empty or NeverReported instead of reading past the end.
    const auto at = [&](int i) { return i < row.size() ? row.at(i) : QVariant(); };
    CResultRecord r;
    r.m_nId = at(0).toLongLong();
    r.m_strTestedAt = Text(at(1));
    r.m_strMAC = Text(at(2));
    r.m_strMAC2 = Text(at(3));
    r.m_strASN = Text(at(4));
    r.m_strSN = Text(at(5));
    r.m_nKeys = Number(at(6));
    r.m_nLeds = Number(at(7));
    r.m_nAudio = Number(at(8));
    r.m_nDisplay = Number(at(9));
    r.m_nIsMAC1OK = Number(at(10));
    r.m_nIsMAC2OK = Number(at(11));
    r.m_nIsSNOK = Number(at(12));
    r.m_nIsASNOK = Number(at(13));
    const QVariant password = at(14);
    // Null has to be tested before the conversion: toInt would make it 0, and a phone that never
    // reported would look like NotSet.
    if (password.isNull())
        r.m_ePassword = Password::NeverReported;
    else
        r.m_ePassword = password.toInt() != 0 ? Password::Set : Password::NotSet;
    r.m_strRunID = Text(at(15));
    return r;
}

bool CResultRecord::KeyDone(int key) const
{
    // Key 0 was shifted in first, so it ends in bit 29.
    if (key < 0 || key >= kKeyCount)
        return false;
    // With 30 keys, key 0 is shifted down by 29 and key 29 by 0.
    return (m_nKeys >> (kKeyCount - 1 - key)) & 1;
}

int CResultRecord::KeysDone() const
{
    // The mask keeps bits 0 to 29, the same ones KeyDone reads, so stray higher bits can't push
    // the count above 30.
    return qPopulationCount(quint32(m_nKeys) & ((1u << kKeyCount) - 1));
}

QList<int> CResultRecord::KeysMissing() const
{
    QList<int> missing;
    for (int key = 0; key < kKeyCount; ++key) {
        if (!KeyDone(key))
            missing.append(key);
    }
    return missing;
}

// An answer outside the enum's range counts as No. With m_nAudio at 2, HandsetSpeaker (bit 1) is
// Yes and HandsetMic (bit 0) is No.
bool CResultRecord::Yes(Answer answer) const
{
    if (answer < 0 || answer >= kAnswerCount)
        return false;
    const CBit& where = kAnswerBits[answer];
    const int word = where.word == kLeds ? m_nLeds : where.word == kDisplay ? m_nDisplay : m_nAudio;
    return (word >> where.bit) & 1;
}

QString CResultRecord::AnswerName(Answer answer)
{
    if (answer < 0 || answer >= kAnswerCount)
        return {};
    return QString::fromLatin1(kAnswerBits[answer].name);
}

// Only an exact 1 counts as held, so a flag stored as null, which became 0, fails the whole
// identity.
bool CResultRecord::IdentityOk() const
{
    return m_nIsMAC1OK == 1 && m_nIsMAC2OK == 1 && m_nIsSNOK == 1 && m_nIsASNOK == 1;
}

QStringList CResultRecord::Columns()
{
    QStringList columns{QStringLiteral("id"),  QStringLiteral("tested_at"), QStringLiteral("mac"),
                        QStringLiteral("mac2"), QStringLiteral("sn"),       QStringLiteral("asn"),
                        QStringLiteral("verdict"), QStringLiteral("failures"), QStringLiteral("keys_done"),
                        QStringLiteral("keys_missing")};
    for (int a = 0; a < kAnswerCount; ++a)
        columns.append(AnswerName(Answer(a)));
    columns += {QStringLiteral("mac1_ok"), QStringLiteral("mac2_ok"), QStringLiteral("sn_ok"),
                QStringLiteral("asn_ok"), QStringLiteral("password_set"), QStringLiteral("password_confirmed"),
                QStringLiteral("run_id")};
    return columns;
}

namespace {

// Ids joined by blanks; an empty text means no cause was found, and Values takes its verdict from
// that.
QString FailureIds(const CResultRecord& record, bool passwordConfirmed)
{
    QStringList ids;
    for (CFailureCause::Cause cause : CFailureCause::Of(record, passwordConfirmed))
        ids.append(CFailureCause::Id(cause));
    return ids.join(u' ');
}

QVariant Optional(const std::optional<bool>& value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

QVariantList CResultRecord::Values(bool passwordConfirmed) const
{
    // When this is false, the key columns and answers go out as null, since zeros in the words
    // would otherwise read as 30 missing keys and a row of No answers.
    const bool reached = CFailureCause::Reached(*this);
    QStringList missing;
    for (int key : KeysMissing())
        missing.append(QString::number(key));
    const QString failures = FailureIds(*this, passwordConfirmed);
    QVariantList values{m_nId,
                        m_strTestedAt,
                        m_strMAC,
                        m_strMAC2,
                        m_strSN,
                        m_strASN,
                        failures.isEmpty() ? QStringLiteral("passed") : QStringLiteral("failed"),
                        failures,
                        reached ? QVariant(KeysDone()) : QVariant(),
                        reached ? QVariant(missing.join(u' ')) : QVariant()};
    for (int a = 0; a < kAnswerCount; ++a)
        values.append(reached ? QVariant(Yes(Answer(a))) : QVariant());
    values += {Optional(CFailureCause::Check(*this, CFailureCause::LabelMac1)),
               Optional(CFailureCause::Check(*this, CFailureCause::LabelMac2)),
               Optional(CFailureCause::Check(*this, CFailureCause::LabelSn)),
               Optional(CFailureCause::Check(*this, CFailureCause::LabelAsn))};
    // Three states in one nullable boolean: null for never reported, otherwise whether it was set.
    values.append(m_ePassword == Password::NeverReported ? QVariant() : QVariant(m_ePassword == Password::Set));
    values.append(passwordConfirmed);
    // Text always, empty for none: the field has one type in every record.
    values.append(m_strRunID.isNull() ? QStringLiteral("") : m_strRunID);
    return values;
}

void CResultRecord::AppendCsvLine(QByteArray& out, bool passwordConfirmed) const
{
    // CUtf8Texts holds only views, so these arrays must be named locals that outlive the call
    // below.
    const QByteArray testedAt = m_strTestedAt.toUtf8(), mac = m_strMAC.toUtf8(), mac2 = m_strMAC2.toUtf8(),
                     sn = m_strSN.toUtf8(), asn = m_strASN.toUtf8(), runId = m_strRunID.toUtf8();
    AppendCsvLine(out, {testedAt, mac, mac2, sn, asn, runId}, passwordConfirmed);
}

void CResultRecord::AppendCsvLine(QByteArray& out, const CUtf8Texts& texts, bool passwordConfirmed) const
{
    // Straight from the fields: a listing may hold millions of records, and
    // a QVariant per cell was most of its cost. The columns after the texts
    // are made in a buffer of their own and appended at once.
    const auto label = [&](QByteArrayView value) {
        // Only a label that needs escaping pays for the trip through QString; the others are
        // appended from the bytes as given.
        if (CControlChars::NeedEscaping(value))
            CCsv::AppendSafeUtf8Field(out, CControlChars::Escaped(QString::fromUtf8(value)).toUtf8());
        else
            CCsv::AppendSafeUtf8Field(out, value);
    };
    const auto text = [&](QByteArrayView value) {
        label(value);
        out += ',';
    };
    char number[24];
    // to_chars writes no terminating zero, so the length comes from the returned pointer. A 64-bit
    // id takes at most 20 characters, sign included.
    const auto id = std::to_chars(number, number + sizeof number, m_nId);
    text(QByteArrayView(number, id.ptr - number));
    CCsv::AppendSafeUtf8Field(out, texts.testedAt);
    out += ',';
    text(texts.mac);
    text(texts.mac2);
    text(texts.sn);
    text(texts.asn);

    // The failures' ids are few and short; the rest is made in a buffer of
    // its own: "failed," "30," 30 keys missing of up to 3 characters each,
    // 15 answers and checks of up to 4 and the two password columns' 7.
    const bool reached = CFailureCause::Reached(*this);
    const QList<CFailureCause::Cause> causes = CFailureCause::Of(*this, passwordConfirmed);
    out += causes.isEmpty() ? "passed," : "failed,";
    for (qsizetype i = 0; i < causes.size(); ++i) {
        if (i > 0)
            out += ' ';
        // Appended without the CSV quoting the labels get, so an id must not contain a comma, a
        // quote or a line break.
        out += CFailureCause::Id(causes[i]).toLatin1();
    }
    out += ',';
    char tail[3 + kKeyCount * 3 + 1 + 15 * 4 + 7 + 1];
    char* at = tail;
    // Copies without a bounds check: a column added to the tail, or a longer word in it, needs the
    // size of the buffer raised as well.
    const auto put = [&](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    };
    const auto yesNo = [&](bool value) { put(value ? std::string_view("yes,") : std::string_view("no,")); };
    // A check without a result leaves just its comma, the empty field that stands for null; yesNo
    // brings its own comma.
    const auto check = [&](CFailureCause::Label which) {
        const std::optional<bool> held = CFailureCause::Check(*this, which);
        if (held)
            yesNo(*held);
        else
            *at++ = ',';
    };
    if (reached) {
        const int done = KeysDone();
        at = std::to_chars(at, tail + sizeof tail, done).ptr;
        *at++ = ',';
        // With keys 3 and 12 missing this part reads "28,3 12,"; with all 30 done the list stays
        // empty and gives "30,,".
        if (done != kKeyCount) {
            bool first = true;
            for (int key = 0; key < kKeyCount; ++key) {
                if (KeyDone(key))
                    continue;
                if (!first)
                    *at++ = ' ';
                at = std::to_chars(at, tail + sizeof tail, key).ptr;
                first = false;
            }
        }
        *at++ = ',';
        for (int a = 0; a < kAnswerCount; ++a)
            yesNo(Yes(Answer(a)));
    } else {
        // One comma for each column skipped: keys_done, keys_missing and the 11 answers make 13.
        // Without them the checks would slide into the wrong columns.
        for (int i = 0; i < 2 + kAnswerCount; ++i)
            *at++ = ',';
    }
    check(CFailureCause::LabelMac1);
    check(CFailureCause::LabelMac2);
    check(CFailureCause::LabelSn);
    check(CFailureCause::LabelAsn);
    // The word is put without a comma because the next line adds one in every case, including
    // never reported.
    if (m_ePassword != Password::NeverReported)
        put(m_ePassword == Password::Set ? std::string_view("yes") : std::string_view("no"));
    *at++ = ',';
    yesNo(passwordConfirmed);
    out.append(tail, at - tail);
    // The last column, so it goes through label and not text, which would leave a trailing comma
    // and one field too many.
    label(texts.runId);
    out += "\r\n";
}
