#include "CSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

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

QString CSettings::TrialFileInstead()
{
    if (!overridePath().isEmpty() || QFileInfo::exists(FilePath()))
        return QString();
    const QString trial = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Morvane/trial/Brenic.ini");
    return QFileInfo(trial).isFile() ? trial : QString();
}

QString CSettings::GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    return Entry(ReadEntries(FilePath()), section, entry, defaultValue);
}

CSettings::Entries CSettings::ReadEntries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ReadPlainIni(file.readAll());
}

QString CSettings::Entry(const Entries& entries, const QString& section, const QString& entry,
                         const QString& defaultValue)
{
    // Names are kept in lower case: any case finds them.
    return entries.value((section + u'/' + entry).toLower(), defaultValue);
}
