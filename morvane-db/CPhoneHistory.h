#pragma once

#include "CResultRecord.h"

#include <QDateTime>
#include <QList>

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

    // passwordConfirmed as IAdminStore::Read decides it.
    void AddTest(const CResultRecord& record, const QDateTime& testedAt, bool passwordConfirmed);

    const QList<CTest>& Tests() const { return m_tests; } // in time order

    void Text(const QString& phone, const QTimeZone& zone, const CReportTexts& texts, QTextStream& out) const;
    void Json(const QString& phone, const QTimeZone& zone, QTextStream& out) const;

private:
    QList<CTest> m_tests;
};
