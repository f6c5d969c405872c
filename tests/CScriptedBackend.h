#pragma once

#include "IDbBackend.h"

#include <QMap>

// Stands in for the database below the call layer while it lives: every call
// is recorded with its parameters as built, and answered as scripted per
// procedure (a status, outputs by position, or a failure).
class CScriptedBackend : public IDbBackend
{
public:
    struct Reply {
        bool fail = false;
        CDbError error;
        QVariant nError = 0;
        QMap<int, QVariant> outputs;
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

    QMap<QString, Reply> m_replies;
    QList<Call> m_calls;
};
