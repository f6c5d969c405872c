#pragma once

#include <QString>

// Where the database calls go, read afresh from the settings ([DB]) at every
// call: with "Server" empty or absent, the embedded database in the file
// "Name" (or the default file); otherwise an ODBC data source.
class CDbConnection
{
public:
    static CDbConnection FromSettings();

    // The embedded database's file when no "Name" is set:
    // $XDG_DATA_HOME/Morvane/station.sqlite.
    static QString DefaultEmbeddedFile();

    // An ODBC attribute value as the connection string takes it: in braces, a
    // closing brace doubled, whenever it holds ";", a brace or blanks at its
    // ends, so that no value can end the attribute or add one.
    static QString Quote(const QString& value);

    bool m_bEmbedded = true;
    QString m_strEmbeddedFile;     // the embedded database's file
    QString m_strDriver;           // ODBC: the driver's name
    QString m_strConnectionString; // ODBC: what the driver manager is given; holds the password
};
