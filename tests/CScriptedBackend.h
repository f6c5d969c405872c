#pragma once

#include "IDbBackend.h"

#include <QMap>

#include <condition_variable>
#include <mutex>

// Stands in for the database below the call layer while it lives: every call
// is recorded with its parameters as built, and answered as scripted per
// procedure (a status, outputs by position, or a failure; a connection lost
// once the call was sent; or no answer until the call is cancelled). Calls
// run on threads of their own: the script is read and the call recorded as
// a call begins, under a lock.
class CScriptedBackend : public IDbBackend
{
public:
    struct Reply {
        bool fail = false;
        CDbError error;
        QVariant nError = 0;
        QMap<int, QVariant> outputs;
        bool lost = false; // fails as a connection lost after the call was sent
        bool hang = false; // answers nothing until cancelled, then fails
    };
    struct Call {
        QString procedure;
        QList<CDbParameter> parameters; // as they were handed over, before any output was set
    };

    CScriptedBackend();
    ~CScriptedBackend() override;
    CScriptedBackend(const CScriptedBackend&) = delete;
    CScriptedBackend& operator=(const CScriptedBackend&) = delete;

    bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) override;
    // Ends every call that hangs now.
    void Cancel() override;

    // Waits until no call runs any more (one given up at its deadline ends
    // once cancelled), so that the recorded calls may be read.
    void WaitIdle();

    // Replies for the procedure's next calls, one each, before m_replies.
    QMap<QString, QList<Reply>> m_sequences;
    QMap<QString, Reply> m_replies;
    QList<Call> m_calls;
private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nRunning = 0;
    // Each hanging call waits for a cancel of its own, which may come before
    // it has begun to wait; all end once the backend goes.
    int m_nHangs = 0;
    int m_nCancels = 0;
    bool m_bClosing = false;
};
