#pragma once

#include "IDbBackend.h"

// One call of a stored procedure: the common head ("@RETURN_VALUE" and
// "@nError" at positions 0 and 1), then the procedure's own parameters in the
// order they are added. Execute opens a connection of its own, runs the
// procedure, reads "@nError" and the outputs, and closes.
//
// The call runs on a thread of its own, within [DB] Timeout seconds for
// connecting and running together, while the user-interface thread waits in
// an event loop that repaints the windows but takes no input and delivers no
// socket event. A call still running at its deadline is given up: asked to
// stop where the database allows it, left to end by itself on its own
// connection, and whatever it answers later is ignored.
class CDbCall
{
public:
    explicit CDbCall(const QString& procedure);

    void AddInput(const QString& name, CDbParameter::Type type, int size, const QVariant& value);
    void AddOutput(const QString& name, CDbParameter::Type type, int size);
    // The procedure only reads: should its connection turn out dead, the
    // call may be made again on another one.
    void SetChangesNothing() { m_bChangesNothing = true; }
    // The procedure changes something but knows a repeat of the same call
    // and does it only once: a call that was sent and then lost its
    // connection, or passed its deadline, is sent once more on a new
    // connection with a deadline of its own. A refusal is never sent again.
    void SetSafeToRepeat() { m_bSafeToRepeat = true; }

    // The call's result: "@nError" when the procedure ran; 1 after a failure on
    // the way to or inside the database, which has then been shown to the
    // operator (message 1043).
    int Execute();
    // Whether the procedure ran, so that its outputs may be read.
    bool Ran() const { return m_bRan; }
    // After Execute: the call was sent twice and failed both times after it
    // went out, so it may or may not have been stored (the operator was told so).
    bool InDoubt() const { return m_bInDoubt; }
    QString Text(int position) const;

    const QString& Procedure() const { return m_strProcedure; }
    const QList<CDbParameter>& Parameters() const { return m_parameters; }

    // The one place tests may stand in for the database: while set, every
    // call runs on this backend instead of the one the settings name, with
    // the deadline given (in milliseconds, so that a test need not wait long).
    // The backend must outlive every call made on it, abandoned ones too.
    static void SetBackendForTests(IDbBackend* backend, int deadlineMs = 10000);

private:
    // One attempt on a connection of its own, within its own deadline;
    // timedOut tells that the deadline passed first.
    bool Attempt(CDbError& error, bool& timedOut);

    QString m_strProcedure;
    QList<CDbParameter> m_parameters;
    bool m_bRan = false;
    bool m_bChangesNothing = false;
    bool m_bSafeToRepeat = false;
    bool m_bInDoubt = false;
};
