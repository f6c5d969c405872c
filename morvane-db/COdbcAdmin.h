#pragma once

#include "CSqlScript.h"
#include "IAdminStore.h"

// morvane-db on a database server, through the same ODBC connection the
// station uses: PostgreSQL when the driver's name says so, else SQL Server.
// The statements differ per server kind; the code path is one.
class COdbcAdmin : public IAdminStore
{
public:
    COdbcAdmin(const QString& connectionString, const QString& driver, const QString& server, const QString& database);

    static CSqlScript::Dialect DialectOf(const QString& driver);
    // The shipped scripts create runs, in order, as resource paths.
    static QStringList Scripts(CSqlScript::Dialect dialect);

    QString Name() const override;
    bool Create(QString& done, CDbError& error) override;
    bool Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                CDbError& error) override;
    bool Read(const CResultFilter& filter, bool texts, bool confirmations, const CEach& each, CDbError& error) override;
    CReportQuery::Dialect SqlDialect() const override;
    bool Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
               CDbError& error) override;

private:
    // The connection string of the reads: rows fetched a block at a time.
    QString ReadingConnection() const;
    QString m_strConnectionString;
    QString m_strDriver;
    QString m_strServer;
    QString m_strDatabase;
    CSqlScript::Dialect m_eDialect;
};
