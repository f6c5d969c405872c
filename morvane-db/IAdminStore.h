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
    // The one reader of stored results: each result the filter lets through,
    // oldest first, handed over as it is read, none of them kept (listings
    // run to millions). Without texts a backend may leave the record's texts
    // empty; utf8, where a backend gives it, holds them as the UTF-8 the
    // database holds, which saves decoding each.
    using CEach = std::function<void(const CResultRecord& record, const CResultRecord::CUtf8Texts* utf8)>;
    virtual bool Read(const CResultFilter& filter, bool texts, const CEach& each, CDbError& error) = 0;

    // The results, all of them or, on failure, none.
    bool List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error)
    {
        records.clear();
        const bool ok = Read(
            filter, true, [&](const CResultRecord& record, const CResultRecord::CUtf8Texts*) { records.append(record); },
            error);
        if (!ok)
            records.clear();
        return ok;
    }
    // The same results as CSV lines (CResultRecord::AppendCsvLine) appended
    // to out as they are read. On failure out may hold some of them.
    bool AppendCsv(const CResultFilter& filter, QByteArray& out, CDbError& error)
    {
        return Read(
            filter, false,
            [&](const CResultRecord& record, const CResultRecord::CUtf8Texts* utf8) {
                if (utf8)
                    record.AppendCsvLine(out, *utf8);
                else
                    record.AppendCsvLine(out);
            },
            error);
    }
};
