#include "CDbConnection.h"

#include "CSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("DB");
}

QString CDbConnection::Quote(const QString& value)
{
    // Plain values stay as they are: some drivers (PostgreSQL's, for the
    // server, port and user) take the braces for part of the value.
    // Looked at by hand: this runs for every value of every call's connection.
    const bool needsBraces = !value.isEmpty()
        && (value.front().isSpace() || value.back().isSpace()
            || std::any_of(value.cbegin(), value.cend(),
                           [](QChar c) { return c == u';' || c == u'{' || c == u'}'; }));
    if (!needsBraces)
        return value;
    QString quoted = value;
    quoted.replace(u'}', QStringLiteral("}}"));
    return u'{' + quoted + u'}';
}

CDbConnection CDbConnection::FromSettings()
{
    // One read of the file for all five entries, so that they come from the same file.
    const QString path = CSettings::FilePath();
    const CSettings::Entries settings = CSettings::ReadEntries(path);
    const auto get = [&settings](const QString& entry, const QString& defaultValue = QString()) {
        return CSettings::Entry(settings, kSection, entry, defaultValue);
    };
    CDbConnection connection;
    const QString timeout = get(QStringLiteral("Timeout")).trimmed();
    if (!timeout.isEmpty()) {
        // Digits only: "+5", "5.0" or "5 s" may mean something else to whoever wrote them.
        bool number = std::all_of(timeout.cbegin(), timeout.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int seconds = number && timeout.size() <= 3 ? timeout.toInt(&number) : 0;
        if (!number || seconds < 1 || seconds > kMaxTimeoutS) {
            connection.m_strNotChosen =
                QStringLiteral("In %1, section [DB], Timeout=%2 is not a whole number of seconds from 1 to %3.")
                    .arg(QDir::toNativeSeparators(path), timeout)
                    .arg(kMaxTimeoutS);
            return connection;
        }
        connection.m_nTimeoutS = seconds;
    }
    const QString server = get(QStringLiteral("Server")).trimmed();
    const QString name = get(QStringLiteral("Name"));
    if (server.isEmpty()) {
        const QString file = QDir::toNativeSeparators(path);
        if (name.trimmed().isEmpty()) {
            // A missing file or section must not quietly mean an empty database.
            connection.m_strNotChosen =
                QStringLiteral("No database is chosen in %1. In section [DB], set Name to the file of an embedded "
                               "database (morvane-db create makes one), or Server, Name, User and Password of a "
                               "database server.")
                    .arg(file);
            return connection;
        }
        // Relative to the settings, not to wherever the station was started.
        connection.m_strEmbeddedFile =
            QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(name));
        return connection;
    }
    connection.m_bEmbedded = false;
    connection.m_strServer = server;
    connection.m_strDriver = get(QStringLiteral("Driver"), QStringLiteral("FreeTDS"));

    // "host,port" is how SQL Server names a port. FreeTDS and the PostgreSQL
    // driver take the port as an attribute of its own; other drivers (the SQL
    // Server ones) take the text as it stands.
    QString host = server;
    QString port;
    const QString driver = connection.m_strDriver.toLower();
    const qsizetype comma = server.lastIndexOf(u',');
    if (comma > 0 && (driver.contains(QStringLiteral("freetds")) || driver.contains(QStringLiteral("postgres")))) {
        host = server.left(comma).trimmed();
        port = server.mid(comma + 1).trimmed();
    }
    QString text = QStringLiteral("Driver=") + Quote(connection.m_strDriver) + QStringLiteral(";Server=") + Quote(host);
    if (!port.isEmpty())
        text += QStringLiteral(";Port=") + Quote(port);
    text += QStringLiteral(";Database=") + Quote(name)
        + QStringLiteral(";UID=") + Quote(get(QStringLiteral("User")))
        + QStringLiteral(";PWD=") + Quote(get(QStringLiteral("Password"))) + u';';
    if (driver.contains(QStringLiteral("postgres"))) {
        // libpq's own bounds on a link that went quiet, so that a connection
        // (a pooled one too, or a call given up at its deadline) notices a dead
        // link a little after the call's timeout instead of the system's
        // minutes: keepalives while it waits for an answer, and a limit on
        // data sent but not acknowledged (connecting included). Past the
        // call's own deadline, so that the operator always sees that one.
        // Only these numbers go in, never a value from the settings; libpq's
        // environment variables (PGTARGETSESSIONATTRS) still count.
        text += QStringLiteral("pqopt={keepalives=1 keepalives_idle=%1 keepalives_interval=1 keepalives_count=3 "
                               "tcp_user_timeout=%2};")
                    .arg(connection.m_nTimeoutS)
                    .arg((connection.m_nTimeoutS + 1) * 1000);
    }
    connection.m_strConnectionString = text;
    return connection;
}
