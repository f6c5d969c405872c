#pragma once

#include <QByteArray>
#include <QList>

// The system's driver list (odbcinst.ini) with the driver manager's pooling
// on, as docs/operations.md (Pooled connections) tells IT to set it:
// "Pooling=Yes" under [ODBC] and a CPTimeout in the PostgreSQL driver's
// section. The driver's communication
// log goes off: it would leave a file in /tmp for every connection. Empty
// when the list has no [PostgreSQL Unicode] section.
inline QByteArray PooledDriverList(const QByteArray& system, int idleSeconds)
{
    QByteArray text = "[ODBC]\nPooling=Yes\n\n";
    bool driver = false;
    bool timeout = false;
    for (const QByteArray& line : system.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('['))
            driver = trimmed == "[PostgreSQL Unicode]";
        if (trimmed == "[ODBC]" || trimmed.startsWith("Pooling") || trimmed.startsWith("CPTimeout"))
            continue;
        text += trimmed == "CommLog=1" ? QByteArray("CommLog=0") : line;
        text += '\n';
        if (driver && trimmed.startsWith('[')) {
            text += "CPTimeout=" + QByteArray::number(idleSeconds) + '\n';
            timeout = true;
        }
    }
    return timeout ? text : QByteArray();
}
