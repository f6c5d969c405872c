#include "CSettings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {
QString& overridePath()
{
    static QString s_path;
    return s_path;
}
}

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
    // A fresh reader each time, so an edited file counts from the next read on.
    const QSettings settings(FilePath(), QSettings::IniFormat);
    const QVariant value = settings.value(section + u'/' + entry);
    if (!value.isValid())
        return defaultValue;
    // Unquoted commas make a list in INI syntax; "host,1433" is one value here.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}
