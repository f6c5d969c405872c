#pragma once

#include "CResultRecord.h"

#include <QDateTime>

#include <QString>
#include <QVariant>

#include <functional>

class CDbConnection;

// Reads the stored test results and password confirmations of whichever
// database the settings name, through Qt SQL: the embedded file (QSQLITE,
// read only, never created) or a server over ODBC (QODBC) with the station's
// own connection string. The statements are the same plain SELECTs for every
// backend; only the names of the tables and columns differ, and the servers
// hand their times over as text.
class CResultSource
{
public:
    CResultSource();
    ~CResultSource();
    CResultSource(const CResultSource&) = delete;
    CResultSource& operator=(const CResultSource&) = delete;

    bool Open(const CDbConnection& connection, QString& error);

    // Every test, oldest first; with a phone given, only the tests whose MAC1
    // or serial label is that text (any case).
    // The record's tested_at is ISO 8601 in UTC; testedAt is the same moment.
    // Without allLabels the MAC2 and envelope labels and the run identifier
    // are left out (empty), which makes a long read noticeably faster.
    bool ReadTests(const QString& phone,
                   const std::function<void(const CResultRecord& record, const QDateTime& testedAt)>& row,
                   QString& error, bool allLabels = true);
    // Every time a phone confirmed its root password; with a MAC given, that phone's only.
    bool ReadPasswordSets(const QString& mac, const std::function<void(const QString& mac, const QDateTime& at)>& row,
                          QString& error);

    // Whose clock a backend's stored times are: UTC (the embedded file's text,
    // PostgreSQL's timestamptz) or the server's own wall clock (SQL Server's
    // SYSDATETIME()), which is taken to be this computer's local time.
    enum class Clock { Utc, Local };
    // The moment a stored time stands for, in UTC, whatever form it comes in:
    // ISO 8601 text with or without a zone ("T" or a blank between date and
    // time, any fraction), or a QDateTime whose fields are the stored clock's
    // reading, as Qt's ODBC driver makes them: marked local time, and invalid
    // when that reading does not exist as a local time. Invalid when the value
    // is no time, or a reading of the local clock that never showed.
    static QDateTime StoredMoment(const QVariant& value, Clock clock);

    struct CNames;

private:
    QString m_strConnection; // the QSqlDatabase connection's name; empty when not open
    const CNames* m_pNames = nullptr;
    Clock m_eClock = Clock::Utc;
    bool m_bRunIds = false; // the tests table has the run identifier's column
    QString m_strPasswords;  // the table of password confirmations
};
