#pragma once

#include "CResultRecord.h"

#include <QList>
#include <QString>

// Why a stored test failed, cause by cause, in the order the test run meets
// them. The label checks come first: a run that stops at one of them never
// reaches the keyboard, and its words are 0 for "not reached", not for "No".
class CFailureCause
{
public:
    enum Cause {
        Mac1,
        Sn,
        Asn,
        Mac2,
        Keyboard,
        FirstAnswer, // then one per stored answer, in CResultRecord::Answer's order
        Password = FirstAnswer + int(CResultRecord::kAnswerCount), // all passed, the password never confirmed
        Count
    };

    // Every cause of the test's failure; empty for a phone that passed.
    // passwordConfirmed: the phone confirmed its root password after this test.
    static QList<Cause> Of(const CResultRecord& record, bool passwordConfirmed);
    static Cause OfAnswer(CResultRecord::Answer answer) { return Cause(int(FirstAnswer) + int(answer)); }
    // Short stable name for CSV and JSON: "mac1", "keyboard", "led1_red", "password", ...
    static QString Id(Cause cause);
};
