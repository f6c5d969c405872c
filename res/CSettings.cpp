#include "CSettings.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

QString& overridePath()
{
    static QString s_path;
    return s_path;
}

// Plain INI as the factory's IT writes it: "[Section]" and "Name=value" lines,
// the value literal to the end of the line (backslashes in "host\INSTANCE",
// commas in "host,1433" and semicolons in a password are the value's own),
// blanks around it dropped unless it is quoted with "...", comment lines
// starting with ";" or "#", names in any case. The first of two equal names counts.
QHash<QString, QString> ReadPlainIni(const QByteArray& bytes)
{
    QHash<QString, QString> map;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString section;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || section.isEmpty())
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        const QString key = (section + u'/' + line.left(equals).trimmed()).toLower();
        if (!map.contains(key))
            map.insert(key, value);
    }
    return map;
}

// Which file, and which version of it: an edit, a replacement or a removal
// changes at least one of these.
struct CStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static CStamp Of(const QByteArray& path)
    {
        CStamp stamp;
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = st.st_mtim;
        stamp.changed = st.st_ctim;
        return stamp;
    }
    bool operator==(const CStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The entries of the file as last read, kept while the file stays the same:
// every database call reads the settings, and a stat costs far less than a
// read and a parse. An edited file is read again on the next look-up.
struct CCache {
    QMutex mutex;
    QString path;
    QByteArray encodedPath; // the path as stat() takes it, made once per path
    CStamp stamp;
    bool valid = false;
    quint64 version = 0;    // counts the reads
    QHash<QString, QString> entries;
};

CCache& Cache()
{
    static CCache s_cache;
    return s_cache;
}

} // namespace

void CSettings::SetFile(const QString& path)
{
    overridePath() = path;
}

QString CSettings::FilePath()
{
    if (!overridePath().isEmpty())
        return overridePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Brenic.ini");
}

QString CSettings::GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    return Snapshot().GetProfileString(section, entry, defaultValue);
}

namespace {

// Brings the cache up to date with the file, at one look at it; called with
// the cache's mutex held.
void Refresh(CCache& cache, const QString& path)
{
    if (cache.path != path) {
        cache.path = path;
        cache.encodedPath = QFile::encodeName(cache.path);
        cache.valid = false;
    }
    const CStamp stamp = CStamp::Of(cache.encodedPath);
    if (!cache.valid || !(cache.stamp == stamp)) {
        cache.entries.clear();
        if (stamp.exists) {
            QFile file(cache.path);
            if (file.open(QIODevice::ReadOnly))
                cache.entries = ReadPlainIni(file.readAll());
        }
        // A file that changed while it was read is read again next time.
        cache.stamp = stamp;
        cache.valid = CStamp::Of(cache.encodedPath) == stamp;
        ++cache.version;
    }
}

} // namespace

CSettings::CSnapshot CSettings::Snapshot()
{
    CSnapshot snapshot;
    snapshot.m_strPath = FilePath();
    CCache& cache = Cache();
    const QMutexLocker lock(&cache.mutex);
    Refresh(cache, snapshot.m_strPath);
    snapshot.m_nVersion = cache.version;
    snapshot.m_entries = cache.entries;
    return snapshot;
}

quint64 CSettings::Version()
{
    const QString path = FilePath();
    CCache& cache = Cache();
    const QMutexLocker lock(&cache.mutex);
    Refresh(cache, path);
    return cache.version;
}

QString CSettings::CSnapshot::GetProfileString(const QString& section, const QString& entry,
                                               const QString& defaultValue) const
{
    // Names are kept in lower case: any case finds them.
    return m_entries.value((section + u'/' + entry).toLower(), defaultValue);
}
