#pragma once

#include <QHash>
#include <QString>

// The station's settings: an INI file of the user's (Brenic.ini in the
// user's configuration folder, or the file given with --settings), one
// section per group of entries. The station only reads it, afresh at every
// look-up, so that an edit counts at the next one; a missing file or entry
// yields the default its reader passes.
class CSettings
{
public:
    // Reads this file instead of the user's (empty: the user's again).
    static void SetFile(const QString& path);
    static QString FilePath();
    // The trial settings tools/run-station.sh makes in the user's data folder,
    // when they are the only ones about: no file chosen, none of the user's
    // own, and the trial's there. Empty otherwise.
    static QString TrialFileInstead();
    static QString GetProfileString(const QString& section, const QString& entry,
                                    const QString& defaultValue = QString());

    // For a reader of several entries (a database call reads five): the
    // file's entries from one read of it, and an entry among them.
    using Entries = QHash<QString, QString>;
    static Entries ReadEntries(const QString& path);
    static QString Entry(const Entries& entries, const QString& section, const QString& entry,
                         const QString& defaultValue = QString());
};
