#pragma once

#include <QHash>
#include <QString>

// The station's settings: an INI file of the user's (Brenic.ini in the
// user's configuration folder, or the file given with --settings), one
// section per group of entries. The station only reads it; a missing file or
// entry yields the default its reader passes.
class CSettings
{
public:
    // The entries as they stand at one look at the file, for a reader of
    // several entries (a database call reads five): they all come from the
    // same version of the file, for one stat of it instead of one each.
    class CSnapshot
    {
    public:
        QString GetProfileString(const QString& section, const QString& entry,
                                 const QString& defaultValue = QString()) const;
        const QString& FilePath() const { return m_strPath; }
        // Changes whenever the file, or which file, may have: two snapshots
        // of one version hold the same entries of the same file.
        quint64 Version() const { return m_nVersion; }

    private:
        friend class CSettings;
        QString m_strPath;
        quint64 m_nVersion = 0;
        QHash<QString, QString> m_entries;
    };

    // Reads this file instead of the user's (empty: the user's again).
    static void SetFile(const QString& path);
    static QString FilePath();
    static QString GetProfileString(const QString& section, const QString& entry,
                                    const QString& defaultValue = QString());
    static CSnapshot Snapshot();
    // The version Snapshot() would give now, for the same one look at the file.
    static quint64 Version();
};
