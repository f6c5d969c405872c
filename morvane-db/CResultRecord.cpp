#include "CResultRecord.h"

#include "CCsv.h"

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

constexpr CBit kAnswerBits[CResultRecord::kAnswerCount] = {
    {kLeds, 4, "led1_red"},          {kLeds, 5, "led1_green"},       {kLeds, 1, "led2_red"},
    {kLeds, 2, "led2_green"},        {kDisplay, 1, "display_black"}, {kDisplay, 2, "display_mesh"},
    {kDisplay, 0, "display_empty"},  {kAudio, 1, "handset_speaker"}, {kAudio, 0, "handset_mic"},
    {kAudio, 3, "phone_speaker"},    {kAudio, 2, "phone_mic"},
};

int Number(const QVariant& value)
{
    return value.toInt();
}

QString Text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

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
    return (m_nKeys >> (kKeyCount - 1 - key)) & 1;
}

int CResultRecord::KeysDone() const
{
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

bool CResultRecord::IdentityOk() const
{
    return m_nIsMAC1OK == 1 && m_nIsMAC2OK == 1 && m_nIsSNOK == 1 && m_nIsASNOK == 1;
}

bool CResultRecord::Passed() const
{
    if (KeysDone() != kKeyCount || !IdentityOk())
        return false;
    for (int a = 0; a < kAnswerCount; ++a) {
        if (!Yes(Answer(a)))
            return false;
    }
    return true;
}

QStringList CResultRecord::Columns()
{
    QStringList columns{QStringLiteral("id"),  QStringLiteral("tested_at"), QStringLiteral("mac"),
                        QStringLiteral("mac2"), QStringLiteral("sn"),       QStringLiteral("asn"),
                        QStringLiteral("verdict"), QStringLiteral("keys_done"), QStringLiteral("keys_missing")};
    for (int a = 0; a < kAnswerCount; ++a)
        columns.append(AnswerName(Answer(a)));
    columns += {QStringLiteral("mac1_ok"), QStringLiteral("mac2_ok"), QStringLiteral("sn_ok"),
                QStringLiteral("asn_ok"), QStringLiteral("password_set"), QStringLiteral("run_id")};
    return columns;
}

QVariantList CResultRecord::Values() const
{
    QStringList missing;
    for (int key : KeysMissing())
        missing.append(QString::number(key));
    QVariantList values{m_nId,    m_strTestedAt, m_strMAC, m_strMAC2, m_strSN, m_strASN,
                        Passed() ? QStringLiteral("passed") : QStringLiteral("failed"), KeysDone(),
                        missing.join(u' ')};
    for (int a = 0; a < kAnswerCount; ++a)
        values.append(Yes(Answer(a)));
    values += {m_nIsMAC1OK == 1, m_nIsMAC2OK == 1, m_nIsSNOK == 1, m_nIsASNOK == 1};
    values.append(m_ePassword == Password::NeverReported ? QVariant() : QVariant(m_ePassword == Password::Set));
    // Text always, empty for none: the field has one type in every record.
    values.append(m_strRunID.isNull() ? QStringLiteral("") : m_strRunID);
    return values;
}

void CResultRecord::AppendCsvLine(QByteArray& out) const
{
    const QByteArray testedAt = m_strTestedAt.toUtf8(), mac = m_strMAC.toUtf8(), mac2 = m_strMAC2.toUtf8(),
                     sn = m_strSN.toUtf8(), asn = m_strASN.toUtf8(), runId = m_strRunID.toUtf8();
    AppendCsvLine(out, {testedAt, mac, mac2, sn, asn, runId});
}

void CResultRecord::AppendCsvLine(QByteArray& out, const CUtf8Texts& texts) const
{
    // Straight from the fields: a listing may hold millions of records, and
    // a QVariant per cell was most of its cost. The columns after the texts
    // are made in a buffer of their own and appended at once.
    const auto text = [&](QByteArrayView value) {
        CCsv::AppendSafeUtf8Field(out, value);
        out += ',';
    };
    char number[24];
    const auto id = std::to_chars(number, number + sizeof number, m_nId);
    text(QByteArrayView(number, id.ptr - number));
    text(texts.testedAt);
    text(texts.mac);
    text(texts.mac2);
    text(texts.sn);
    text(texts.asn);

    // "failed," "30," 30 keys missing of up to 3 characters each, 15 answers
    // and checks of up to 4 and the password's 3 with its comma.
    char tail[7 + 3 + kKeyCount * 3 + 1 + 15 * 4 + 3 + 1];
    char* at = tail;
    const auto put = [&](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    };
    const auto yesNo = [&](bool value) { put(value ? std::string_view("yes,") : std::string_view("no,")); };
    put(Passed() ? std::string_view("passed,") : std::string_view("failed,"));
    const int done = KeysDone();
    at = std::to_chars(at, tail + sizeof tail, done).ptr;
    *at++ = ',';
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
    yesNo(m_nIsMAC1OK == 1);
    yesNo(m_nIsMAC2OK == 1);
    yesNo(m_nIsSNOK == 1);
    yesNo(m_nIsASNOK == 1);
    if (m_ePassword != Password::NeverReported)
        put(m_ePassword == Password::Set ? std::string_view("yes") : std::string_view("no"));
    *at++ = ',';
    out.append(tail, at - tail);
    CCsv::AppendSafeUtf8Field(out, texts.runId);
    out += "\r\n";
}
