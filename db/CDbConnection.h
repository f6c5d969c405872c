#pragma once

#include <QString>

// Where the database calls go, read afresh from the settings ([DB]) at every
// call. A database is used only when it is chosen: with "Server" empty, the
// embedded database in the file "Name" (a relative path counting from the
// settings file's folder); with "Server" set, an ODBC data source. With both
// empty nothing is chosen, and every call fails saying so. "Server" is one
// server ("host" or "host,port"), or for PostgreSQL a list of them
// ("host:port,host:port"), of which the call takes the one that accepts
// writes. "Timeout" bounds each call, its connection included, in whole seconds.
class CDbConnection
{
public:
    static CDbConnection FromSettings();

    // An ODBC attribute value as the connection string takes it: in braces, a
    // closing brace doubled, whenever it holds ";", a brace or blanks at its
    // ends, so that no value can end the attribute or add one.
    static QString Quote(const QString& value);

    // The bounds of [DB] Timeout, and its value when the entry is missing.
    static constexpr int kDefaultTimeoutS = 10;
    static constexpr int kMaxTimeoutS = 300;

    // Whether a database is chosen; when not, m_strNotChosen says what to set.
    bool IsChosen() const { return m_strNotChosen.isEmpty(); }

    bool m_bEmbedded = true;
    QString m_strEmbeddedFile;     // the embedded database's file, absolute
    QString m_strDriver;           // ODBC: the driver's name
    QString m_strConnectionString; // ODBC: what the driver manager is given; holds the password
    QString m_strNotChosen;        // why no database is chosen, naming the settings file
    QString m_strServer;           // ODBC: the server as the settings name it, for the operator
    int m_nTimeoutS = kDefaultTimeoutS; // how long a call may take, connecting included
    int m_nLoginTimeoutS = kDefaultTimeoutS + 1; // ODBC: the driver's limit on connecting, to each server it tries
};
