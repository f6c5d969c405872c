/*
 * Registers itself as the call layer's backend for as long as it lives and answers each call from
 * the scripted replies.
 */
#include "CScriptedBackend.h"

#include "CDbCall.h"

CScriptedBackend::CScriptedBackend()
{
    CDbCall::SetBackendForTests(this);
}

CScriptedBackend::~CScriptedBackend()
{
    CDbCall::SetBackendForTests(nullptr);
}

bool CScriptedBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    m_calls.append({procedure, parameters});
    // A procedure without a script gets a default Reply, so it succeeds with 0 as its nError.
    const Reply reply = m_replies.value(procedure);
    if (reply.fail) {
        error = reply.error;
        return false;
    }
    parameters[0].value = 0;
    parameters[1].value = reply.nError;
    for (auto it = reply.outputs.cbegin(); it != reply.outputs.cend(); ++it)
        parameters[it.key()].value = it.value();
    return true;
}
