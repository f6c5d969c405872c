#pragma once

#include "IDbBackend.h"

#include <QFile>
#include <QString>

// The backend the settings name (the embedded file or the ODBC server),
// exactly as a station's call would take it, with the wall time of every
// call written down: one line "procedure microseconds status end run" per
// call, status being the procedure's "@nError" or "failed", end the wall
// clock at its end in milliseconds since 1970, run the call's run identifier
// ("-" for none). A call the station sends again is a line of its own.
class CTimedBackend : public IDbBackend
{
public:
    explicit CTimedBackend(const QString& logPath);

    bool Open(QString& why);
    bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) override;

    int Calls() const { return m_nCalls; }
    int Failures() const { return m_nFailures; }

private:
    QFile m_log;
    int m_nCalls = 0;
    int m_nFailures = 0;
};
