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
    bool List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error) override;
    bool AppendCsv(const CResultFilter& filter, QByteArray& out, CDbError& error) override;

private:
    // Each stored result as a record, its texts decoded when texts is set.
    bool Each(const CResultFilter& filter, bool texts,
              const std::function<void(const CResultRecord&, const CSqliteBackend::CStoredResult&)>& record,
              CDbError& error);

    CSqliteBackend m_backend;
};
