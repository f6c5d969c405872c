#pragma once

#include "IAdminStore.h"

// morvane-db on the embedded database file.
class CSqliteAdmin : public IAdminStore
{
public:
    explicit CSqliteAdmin(const QString& path);

    QString Name() const override;
    bool Create(QString& done, CDbError& error) override;
    bool Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                CDbError& error) override;
    bool Read(const CResultFilter& filter, bool texts, bool nextTests, const CEach& each, CDbError& error) override;
    bool ReadConfirmations(const CResultFilter& filter, const CEachConfirmation& each, CDbError& error) override;
    CReportQuery::Dialect SqlDialect() const override;
    bool Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
               CDbError& error) override;

private:
    CSqliteBackend m_backend;
};
