#pragma once

#include "CFailureCause.h"

#include <QDateTime>
#include <QList>
#include <QTime>
#include <QTimeZone>

#include <optional>
#include <vector>

// The production figures over a range of time: per period the phones tested,
// passed, failed and retested, the yield and the first-pass yield; over the
// whole range the failures by cause and the keys most often left unpressed.
//
// A phone is known by its MAC1 label (any case), or by its serial label when
// that is empty. Its result in a period is that of its last test there; it
// passed first time when its first test ever passed. The database counts
// them (CReportQuery); this is the result, its periods and its order.
class CReport
{
public:
    enum By { ByDay, ByShift, ByHour };

    struct COptions {
        By by = ByDay;
        QList<QTime> shifts = DefaultShifts(); // starts of the shifts, local time
        QTimeZone zone = QTimeZone::systemTimeZone();
        QDateTime since; // first moment counted; invalid: from the first test
        QDateTime until; // first moment not counted; invalid: up to the last test
    };
    static QList<QTime> DefaultShifts();

    struct CFigures {
        int tests = 0;
        int phones = 0;   // phones tested
        int passed = 0;   // phones whose last test passed
        int failed = 0;
        int retested = 0; // phones tested again: a test that was not their first
        int firstTested = 0; // phones whose first test ever falls here
        int firstPassed = 0; // ... and passed
        // Shares from 0 to 1; none when there is nothing to divide by.
        std::optional<double> Yield() const;
        std::optional<double> FirstPassYield() const;
    };
    struct CPeriod {
        QDateTime start, end; // end: first moment of the next period
        QString label;
        CFigures figures;
    };
    struct CCauseCount {
        CFailureCause::Cause cause;
        int tests = 0;   // tests failed for this cause
        int phones = 0;  // phones with such a test
        double cumulative = 0; // share of all causes counted up to this one, in tests
    };
    struct CKeyCount {
        int key = 0;
        int tests = 0;
        int phones = 0;
    };
    struct CResult {
        By by = ByDay;
        QDateTime from, to; // the range reported; invalid when there were no tests and none was given
        QList<CPeriod> periods;
        CFigures total;
        QList<CCauseCount> causes; // most frequent first; only causes that occurred
        int causeTotal = 0;
        QList<CKeyCount> keys; // most often left unpressed first; only keys that were
    };

    // The periods of the range [from, to): each labelled, its figures empty.
    // False with a message when the options cannot be reported (no shift
    // starts, a range of too many periods, to not after from).
    static bool Periods(const COptions& options, const QDateTime& from, const QDateTime& to, QList<CPeriod>& periods,
                        QString& error);
    // Puts the counted causes and keys in the order the report shows them,
    // most frequent first, and sums the causes up; those counted zero go.
    static void Rank(CResult& result);

    static constexpr int kMaxPeriods = 100000;

    // Phone identity as the report counts phones.
    static QString PhoneKey(const QString& mac, const QString& sn);

private:
    // The moments the periods start, and the end of the last, as ms since the epoch.
    static bool Boundaries(const COptions& options, const QDateTime& from, const QDateTime& to,
                           std::vector<qint64>& bounds, QString& error);
};
