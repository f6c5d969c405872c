#pragma once

#include "CResultRecord.h"

#include <QDateTime>
#include <QHash>

#include <vector>

class CReportTexts;
class QTextStream;
class QTimeZone;

// Every stored test of one phone, oldest first: its time, labels, checks,
// failures, verdict, whether the phone confirmed its root password, and the
// test run's identifier.
class CPhoneHistory
{
public:
    struct CTest {
        CResultRecord record;
        QDateTime testedAt;
        bool passwordConfirmed = false; // after this test, before the phone's next one
    };

    void AddTest(const CResultRecord& record, const QDateTime& testedAt);
    // The password confirmations, by MAC1 label (any case); the tests first.
    void SetPasswordSets(const QHash<QString, std::vector<qint64>>& confirmations);

    const QList<CTest>& Tests() const { return m_tests; } // in time order

    void Text(const QString& phone, const QTimeZone& zone, const CReportTexts& texts, QTextStream& out) const;
    void Json(const QString& phone, const QTimeZone& zone, QTextStream& out) const;

private:
    QList<CTest> m_tests;
};
