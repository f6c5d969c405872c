#pragma once

#include "CResultRecord.h"

#include <QList>
#include <QString>

#include <optional>

// The one reading of a stored test into its verdict and why it failed,
// cause by cause, in the order the test run meets them. The label checks come
// first: a run that stops at one of them runs none of the checks after it,
// and never reaches the keyboard; their words are 0 for "not reached", not
// for "No". A test passes only when every check held, every key was done,
// every stored answer was Yes and the phone then confirmed its root password.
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
    // The label checks, in the order the run makes them.
    enum Label { LabelMac1, LabelSn, LabelAsn, LabelMac2 };

    // Every cause of the test's failure; empty for a phone that passed.
    // passwordConfirmed: the phone confirmed its root password after this
    // test and before its next one (IAdminStore::Read).
    static QList<Cause> Of(const CResultRecord& record, bool passwordConfirmed);
    static bool Passed(const CResultRecord& record, bool passwordConfirmed)
    {
        return Of(record, passwordConfirmed).isEmpty();
    }
    // Whether the label check held; none when the run stopped before it.
    static std::optional<bool> Check(const CResultRecord& record, Label label);
    // Whether the run got past the label checks to the keys and questions;
    // the key and answer words mean nothing otherwise.
    static bool Reached(const CResultRecord& record) { return record.IdentityOk(); }

    static Cause OfAnswer(CResultRecord::Answer answer) { return Cause(int(FirstAnswer) + int(answer)); }
    // Short stable name for CSV and JSON: "mac1", "keyboard", "led1_red", "password", ...
    static QString Id(Cause cause);
};
