#pragma once

#include "CStoredTest.h"

class CReportTexts;
class QTextStream;

// Every stored test of one phone, oldest first: its time, labels, checks,
// failures, verdict and whether the phone confirmed its root password.
class CPhoneHistory
{
public:
    // The tests as they were read (any order); password confirmations by MAC1 label.
    CPhoneHistory(const QList<CStoredTest>& tests, const QHash<QString, std::vector<qint64>>& passwordSets);

    const QList<CStoredTest>& Tests() const { return m_tests; } // in time order, passwordSet filled in

    void Text(const QString& phone, const QTimeZone& zone, const CReportTexts& texts, QTextStream& out) const;
    void Json(const QString& phone, const QTimeZone& zone, QTextStream& out) const;

private:
    QList<CStoredTest> m_tests;
};
