#include "CTimedBackend.h"

#include "CDbConnection.h"
#include "COdbcBackend.h"
#include "CSqliteBackend.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <memory>

CTimedBackend::CTimedBackend(const QString& logPath)
    : m_log(logPath)
{
}

bool CTimedBackend::Open(QString& why)
{
    if (m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return true;
    why = m_log.errorString();
    return false;
}

bool CTimedBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    QElapsedTimer timer;
    timer.start();
    // As every call of the station: the settings read afresh, a connection of its own.
    const CDbConnection connection = CDbConnection::FromSettings();
    std::unique_ptr<IDbBackend> backend;
    if (connection.m_bEmbedded)
        backend = std::make_unique<CSqliteBackend>(connection.m_strEmbeddedFile);
    else
        backend = std::make_unique<COdbcBackend>(connection.m_strConnectionString, connection.m_strDriver, false,
                                                 connection.m_nLoginTimeoutS);
    const bool ok = backend->Run(procedure, parameters, error);
    const qint64 micros = timer.nsecsElapsed() / 1000;

    ++m_nCalls;
    QByteArray status = "failed";
    if (ok && parameters.size() > 1)
        status = parameters.at(1).value.toString().toLatin1();
    else
        ++m_nFailures;
    QByteArray run = "-";
    for (const CDbParameter& parameter : std::as_const(parameters))
        if (parameter.name == QStringLiteral("@strRunID") && !parameter.value.toString().isEmpty())
            run = parameter.value.toString().toLatin1();
    m_log.write(procedure.toLatin1() + ' ' + QByteArray::number(micros) + ' ' + status + ' '
                + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + run + '\n');
    return ok;
}
