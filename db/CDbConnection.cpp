#include "CDbConnection.h"

#include "CSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("DB");

// A host as libpq takes it in a list: a name or an IPv4 address, or an IPv6
// address (written in brackets in the settings, handed on without them).
// Nothing else, so that no entry can end the list, the attribute or the
// libpq option it goes into.
bool IsHost(const QString& host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,252})$"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    return name.match(host).hasMatch() || (host.contains(u':') && ipv6.match(host).hasMatch());
}

// "host:port,host:port": whether Server is written as a list of servers, and
// if so its hosts and ports, or (bad) the entry that is wrong. A single
// "host,port" (SQL Server's way, kept for every driver) and a Microsoft
// driver's "tcp:host,port" are not lists: no entry of theirs ends in ":digits".
bool ReadServerList(const QString& server, QStringList& hosts, QStringList& ports, bool& bad, QString& wrong)
{
    static const QRegularExpression entry(QStringLiteral("^(\\[[^\\]]*\\]|[^:\\[\\]]*):([0-9]*)$"));
    const QStringList entries = server.split(u',');
    const bool list = std::any_of(entries.cbegin(), entries.cend(), [](const QString& text) {
        const QRegularExpressionMatch match = entry.match(text.trimmed());
        return match.hasMatch() && !match.capturedView(2).isEmpty();
    });
    if (!list)
        return false;
    for (const QString& text : entries) {
        const QRegularExpressionMatch match = entry.match(text.trimmed());
        QString host = match.captured(1);
        if (host.startsWith(u'['))
            host = host.mid(1, host.size() - 2);
        bool number = false;
        const int port = match.captured(2).size() <= 5 ? match.captured(2).toInt(&number) : 0;
        if (!match.hasMatch() || !IsHost(host) || !number || port < 1 || port > 65535) {
            bad = true;
            wrong = text.trimmed();
            return true;
        }
        hosts.append(host);
        ports.append(QString::number(port));
    }
    return true;
}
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
    // A second past the call's deadline: the operator sees the station's, and
    // a call given up while it connects ends soon after.
    connection.m_nLoginTimeoutS = connection.m_nTimeoutS + 1;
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

    const QString driver = connection.m_strDriver.toLower();
    const bool postgres = driver.contains(QStringLiteral("postgres"));
    QStringList hosts, ports;
    QString wrongEntry;
    bool bad = false;
    const bool list = ReadServerList(server, hosts, ports, bad, wrongEntry);
    if (bad) {
        connection.m_strNotChosen = QStringLiteral("In %1, section [DB], Server=%2: \"%3\" is not a server written as "
                                                   "host:port (a host name or address, [an IPv6 address], and a "
                                                   "port from 1 to 65535).")
                                        .arg(QDir::toNativeSeparators(path), server, wrongEntry);
        return connection;
    }
    if (list && !postgres) {
        // FreeTDS tries one server only; a list would quietly mean its first entry.
        connection.m_strNotChosen = QStringLiteral("In %1, section [DB], Server=%2 names servers as host:port, "
                                                   "which only the PostgreSQL driver can follow; Driver=%3 takes one "
                                                   "server, written as host or host,port.")
                                        .arg(QDir::toNativeSeparators(path), server, connection.m_strDriver);
        return connection;
    }
    // The driver keeps 255 characters of its server attribute and quietly
    // drops the rest, which would leave libpq hosts and ports that do not pair.
    constexpr qsizetype kMaxHostList = 255;
    if (list && hosts.join(u',').size() > kMaxHostList) {
        connection.m_strNotChosen = QStringLiteral("In %1, section [DB], Server=%2 is too long: the PostgreSQL driver "
                                                   "takes at most %3 characters of host names, commas included.")
                                        .arg(QDir::toNativeSeparators(path), server)
                                        .arg(kMaxHostList);
        return connection;
    }

    // "host,port" is how SQL Server names a port. FreeTDS and the PostgreSQL
    // driver take the port as an attribute of its own; other drivers (the SQL
    // Server ones) take the text as it stands.
    QString host = server;
    QString port;
    const qsizetype comma = server.lastIndexOf(u',');
    if (list) {
        host = hosts.join(u',');
    } else if (comma > 0 && (driver.contains(QStringLiteral("freetds")) || postgres)) {
        host = server.left(comma).trimmed();
        port = server.mid(comma + 1).trimmed();
    }
    QString text = QStringLiteral("Driver=") + Quote(connection.m_strDriver) + QStringLiteral(";Server=") + Quote(host);
    if (!port.isEmpty())
        text += QStringLiteral(";Port=") + Quote(port);
    text += QStringLiteral(";Database=") + Quote(name)
        + QStringLiteral(";UID=") + Quote(get(QStringLiteral("User")))
        + QStringLiteral(";PWD=") + Quote(get(QStringLiteral("Password"))) + u';';
    if (postgres) {
        // libpq's own bounds on a link that went quiet, so that a connection
        // (a pooled one too, or a call given up at its deadline) notices a dead
        // link a little after the call's timeout instead of the system's
        // minutes: keepalives while it waits for an answer, and a limit on
        // data sent but not acknowledged (connecting included). Past the
        // call's own deadline, so that the operator always sees that one.
        // Only these numbers and the checked ports go in, never other text
        // from the settings; libpq's environment variables still count.
        //
        // A list: libpq tries the servers in turn and keeps the first that
        // takes writes, so a standby (or a node being promoted, not yet open
        // for writes) is passed over. The driver cuts its Port attribute to a
        // few characters, so the ports go to libpq directly (the driver then
        // sends no port of its own).
        const QString multi = list ? QStringLiteral("port=%1 target_session_attrs=read-write ").arg(ports.join(u','))
                                   : QString();
        text += QStringLiteral("pqopt={%1keepalives=1 keepalives_idle=%2 keepalives_interval=1 keepalives_count=3 "
                               "tcp_user_timeout=%3};")
                    .arg(multi)
                    .arg(connection.m_nTimeoutS)
                    .arg((connection.m_nTimeoutS + 1) * 1000);
        // The driver's login timeout is libpq's connect_timeout, which counts
        // for each server in turn: each gets its share of the call's time, so
        // that a dead first one (its link down) leaves time for the next.
        if (list)
            connection.m_nLoginTimeoutS = std::max<int>(2, connection.m_nTimeoutS / int(hosts.size()));
    }
    connection.m_strConnectionString = text;
    return connection;
}
