#pragma once

#include "CResultRecord.h"

#include <QDateTime>

#include <QString>

#include <functional>

class CDbConnection;

// Reads the stored test results and password confirmations of whichever
// database the settings name, through Qt SQL: the embedded file (QSQLITE,
// read only, never created) or a server over ODBC (QODBC) with the station's
// own connection string. The statements are the same plain SELECTs for every
// backend; only the names of the tables and columns differ.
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

    struct CNames;

private:
    QString m_strConnection; // the QSqlDatabase connection's name; empty when not open
    const CNames* m_pNames = nullptr;
    int m_nTimeKind = 0;
    bool m_bRunIds = false; // the tests table has the run identifier's column
};
