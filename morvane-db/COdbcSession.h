#pragma once

#include "IDbBackend.h"

#include <QString>
#include <QVariant>

#include <functional>

// One connection to a database server through the ODBC driver manager, held
// for the statements of one admin command: plain statements with values bound
// by position ("?"), rows read as text, and one transaction at a time.
class COdbcSession
{
public:
    // The connection string holds the password: it goes to the driver
    // manager and nowhere else.
    COdbcSession(const QString& connectionString, const QString& driver);
    ~COdbcSession();
    COdbcSession(const COdbcSession&) = delete;
    COdbcSession& operator=(const COdbcSession&) = delete;

    bool Open(CDbError& error);

    // values: texts (QString) and whole numbers (int); a null QVariant binds NULL.
    bool Exec(const QString& sql, const QVariantList& values, CDbError& error);
    // Each row's columns as text, a SQL NULL as a null QVariant.
    bool Query(const QString& sql, const QVariantList& values, const std::function<void(const QVariantList&)>& row,
               CDbError& error);

    // Statements run in one transaction from Begin to Commit; Rollback (or
    // closing without Commit) undoes them.
    bool Begin(CDbError& error);
    bool Commit(CDbError& error);
    void Rollback();

private:
    bool Run(const QString& sql, const QVariantList& values, const std::function<void(const QVariantList&)>* row,
             CDbError& error);

    QString m_strConnectionString;
    QString m_strDriver;
    void* m_hEnv = nullptr;
    void* m_hDbc = nullptr;
    bool m_bConnected = false;
    bool m_bInTransaction = false;
};
