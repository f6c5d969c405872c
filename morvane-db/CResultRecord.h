#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// One stored test result, decoded: the result words and identity checks the
// station stored, turned into the answers and checks they stand for. Every
// backend lists its results in the same raw columns (RawColumns), so this is
// the one place that knows the bits.
class CResultRecord
{
public:
    // The operator's answers that the result words keep (the two "LED off"
    // answers are not stored).
    enum Answer {
        Led1Red,
        Led1Green,
        Led2Red,
        Led2Green,
        DisplayBlack,
        DisplayMesh,
        DisplayEmpty,
        HandsetSpeaker,
        HandsetMic,
        PhoneSpeaker,
        PhoneMic,
        kAnswerCount
    };
    enum class Password { NeverReported, NotSet, Set };

    static constexpr int kKeyCount = 30;

    qint64 m_nId = 0;
    QString m_strTestedAt; // ISO 8601 as the backend gives it
    QString m_strMAC;      // label MAC1
    QString m_strMAC2;
    QString m_strASN;
    QString m_strSN;
    int m_nKeys = 0;
    int m_nLeds = 0;
    int m_nAudio = 0;
    int m_nDisplay = 0;
    int m_nIsMAC1OK = 0;
    int m_nIsMAC2OK = 0;
    int m_nIsSNOK = 0;
    int m_nIsASNOK = 0;
    Password m_ePassword = Password::NeverReported; // the phone's status as last recorded
    QString m_strRunID; // the test run's identifier; empty for a result stored without one

    // The raw columns, in the order backends list them: id, tested_at, mac,
    // mac2, asn, sn, keys, leds, audio, display, mac1_ok, mac2_ok, sn_ok,
    // asn_ok, password_set (null, 0 or 1), run_id (null for none).
    static QStringList RawColumns();
    static CResultRecord FromRow(const QVariantList& row);

    bool KeyDone(int key) const; // pressed and released as often, at least once
    int KeysDone() const;
    QList<int> KeysMissing() const;
    bool Yes(Answer answer) const;
    static QString AnswerName(Answer answer); // its column name
    bool IdentityOk() const;                 // all four identity checks held
    // The verdict and its causes are CFailureCause's.

    // The decoded columns of list-results, and this record's values for them:
    // text, whole numbers, booleans, or null where nothing is known (a check
    // the run never reached). passwordConfirmed: see CFailureCause::Of.
    static QStringList Columns();
    QVariantList Values(bool passwordConfirmed) const;
    // The same values as one CSV line of list-results, appended as UTF-8:
    // booleans as yes and no, null as an empty field, control characters of
    // the labels escaped (CControlChars), formula-like cells guarded, quoted
    // where needed.
    void AppendCsvLine(QByteArray& out, bool passwordConfirmed) const;
    // The same line with the texts given as the UTF-8 a database holds
    // (the record's own texts unused): listings of millions of rows save
    // decoding each.
    struct CUtf8Texts {
        QByteArrayView testedAt, mac, mac2, sn, asn, runId;
    };
    void AppendCsvLine(QByteArray& out, const CUtf8Texts& texts, bool passwordConfirmed) const;
};
