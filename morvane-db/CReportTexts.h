#pragma once

#include "CFailureCause.h"

#include <QString>

// The report's own texts in English and Slovak. The language follows the
// user's, as the station's texts do.
class CReportTexts
{
public:
    enum Id {
        Title,
        ByDay,
        ByShift,
        ByHour,
        Range,
        Period,
        Tests,
        PhonesTested,
        Passed,
        Failed,
        Retested,
        Yield,
        FirstPassYield,
        NoTests,
        NoTestsInRange,
        Total,
        FailuresByCause,
        Cause,
        Phones,
        Cumulative,
        WorstKeys,
        Key,
        NoFailures,
        YieldChart,
        ParetoChart,
        Explanation,
        PhoneTitle,
        Time,
        Labels,
        Checks,
        Failures,
        Verdict,
        Password,
        VerdictOk,
        VerdictWrong,
        PasswordSet,
        PasswordNotSet,
        NoPhoneTests,
        Generated,
        TestRun,
        NotRun,
        IdCount
    };

    CReportTexts(); // in the user's language
    explicit CReportTexts(bool slovak)
        : m_bSlovak(slovak)
    {
    }

    bool Slovak() const { return m_bSlovak; }
    QString Get(Id id) const;
    QString CauseName(CFailureCause::Cause cause) const;
    // The key's name (key index 0 to 29) as it reads on the phone, or says what it is.
    QString KeyName(int key) const;
    // A share from 0 to 1 as a percentage with one decimal, the way the language writes it.
    QString Percent(double share) const;
    // "–" for a share there is nothing to take it of.
    template <typename Optional> QString Percent(const Optional& share) const
    {
        return share ? Percent(*share) : QString(QChar(0x2013));
    }

private:
    bool m_bSlovak = false;
};
