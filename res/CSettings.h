#pragma once

#include <QString>

// The station's settings: an INI file of the user's (Brenic.ini in the
// user's configuration folder, or the file given with --settings), one
// section per group of entries. The station only reads it; a missing file or
// entry yields the default its reader passes.
class CSettings
{
public:
    // Reads this file instead of the user's (empty: the user's again).
    static void SetFile(const QString& path);
    static QString FilePath();
    static QString GetProfileString(const QString& section, const QString& entry,
                                    const QString& defaultValue = QString());
};
