#pragma once

#include "CResultRecord.h"
#include "CSqliteBackend.h"
#include "IDbBackend.h"

#include <functional>

// What morvane-db does to a station database, whichever kind the settings
// name: the embedded file or a database server.
class IAdminStore
{
public:
    using CEnvelope = CSqliteBackend::CEnvelope;
    using CImportResult = CSqliteBackend::CImportResult;
    using CResultFilter = CSqliteBackend::CResultFilter;

    virtual ~IAdminStore() = default;

    // The database, as messages name it.
    virtual QString Name() const = 0;
    // Creates the tables and procedures unless they are there; done says what was done.
    virtual bool Create(QString& done, CDbError& error) = 0;
    // Stores all the envelopes or none (see CSqliteBackend::ImportEnvelopes).
    virtual bool Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                        CDbError& error) = 0;
    // The results the filter lets through, oldest first; all of them or, on
    // failure, none.
    virtual bool List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error) = 0;
    // The same results as CSV lines (CResultRecord::AppendCsvLine) appended
    // to out as they are read, none of them kept: listings run to millions.
    // On failure out may hold some of them.
    virtual bool AppendCsv(const CResultFilter& filter, QByteArray& out, CDbError& error)
    {
        QList<CResultRecord> records;
        if (!List(filter, records, error))
            return false;
        for (const CResultRecord& r : std::as_const(records))
            r.AppendCsvLine(out);
        return true;
    }
};
