#include "CDbConnection.h"

#include "CSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace {

const QString kSection = QStringLiteral("DB");

// The connection last made from the settings and the version of them it was
// made from: while the file stays the same, a call takes it as it is instead
// of building the connection string again. An edited file is a new version,
// so that the next call still sees the edit.
struct CLastConnection {
    std::mutex mutex;
    quint64 version = 0;
    CDbConnection connection;
};

CLastConnection& Last()
{
    static CLastConnection s_last;
    return s_last;
}

} // namespace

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
    CLastConnection& last = Last();
    {
        const quint64 version = CSettings::Version();
        const std::lock_guard lock(last.mutex);
        if (last.version == version)
            return last.connection;
    }
    const CSettings::CSnapshot settings = CSettings::Snapshot();
    CDbConnection connection = From(settings);
    const std::lock_guard lock(last.mutex);
    // A relative settings path counts from the working folder, which the
    // version does not follow: such a connection is made afresh every time.
    last.version = settings.FilePath().startsWith(u'/') ? settings.Version() : 0;
    last.connection = connection;
    return connection;
}

CDbConnection CDbConnection::From(const CSettings::CSnapshot& settings)
{
    CDbConnection connection;
    const QString server = settings.GetProfileString(kSection, QStringLiteral("Server")).trimmed();
    const QString name = settings.GetProfileString(kSection, QStringLiteral("Name"));
    if (server.isEmpty()) {
        const QString file = QDir::toNativeSeparators(settings.FilePath());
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
            QDir::cleanPath(QFileInfo(settings.FilePath()).absoluteDir().absoluteFilePath(name));
        return connection;
    }
    connection.m_bEmbedded = false;
    connection.m_strDriver = settings.GetProfileString(kSection, QStringLiteral("Driver"), QStringLiteral("FreeTDS"));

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
        + QStringLiteral(";UID=") + Quote(settings.GetProfileString(kSection, QStringLiteral("User")))
        + QStringLiteral(";PWD=") + Quote(settings.GetProfileString(kSection, QStringLiteral("Password"))) + u';';
    connection.m_strConnectionString = text;
    return connection;
}
