#pragma once

#include "CReportQuery.h"
#include "CEnvelopeImport.h"
#include "CResultRecord.h"
#include "IDbBackend.h"

#include <QDateTime>

#include <functional>

// What morvane-db does to a station database, whichever kind the settings
// name: the embedded file or a database server. Its readers are the one way
// list-results, report and phone get at stored tests and password
// confirmations: rows are handed over as they are read, none of them kept
// (listings run to millions), and the filter goes into the query.
class IAdminStore
{
public:
    using CEnvelope = CEnvelopeImport::CEnvelope;
    using CImportResult = CEnvelopeImport::CResult;

    // Which results are read; empty members do not restrict.
    struct CResultFilter {
        QDateTime since; // tested at or after
        QDateTime until; // tested before
        QString mac;     // label MAC1, any case
        QString sn;      // label SN, any case
        QString phone;   // label MAC1 or label SN, any case
    };

    // One result as read. The record's tested_at is the stored text; the
    // moment is testedAtMs. Without texts a backend may leave the record's
    // texts empty but its MAC1 and SN labels, which tell the phone; utf8, where a backend gives it, holds them as the UTF-8
    // the database holds, which saves decoding each.
    struct CRow {
        const CResultRecord& record;
        qint64 testedAtMs;      // ms since the epoch
        bool passwordConfirmed; // with confirmations: see Read
        const CResultRecord::CUtf8Texts* utf8;
    };
    using CEach = std::function<void(const CRow& row)>;

    virtual ~IAdminStore() = default;

    // The database, as messages name it.
    virtual QString Name() const = 0;
    // Creates the tables and procedures unless they are there; done says what was done.
    virtual bool Create(QString& done, CDbError& error) = 0;
    // Stores all the envelopes or none (see CSqliteAdmin::ImportEnvelopes).
    virtual bool Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                        CDbError& error) = 0;
    // The results the filter lets through, oldest first (in the order stored).
    // With confirmations, each row says whether its phone confirmed its root
    // password at or after the test and before the phone's next test ever
    // (by its MAC1 label): the test's verdict as the report counts it,
    // decided by the database row by row, so that no reader holds more than
    // the row it is on.
    virtual bool Read(const CResultFilter& filter, bool texts, bool confirmations, const CEach& each,
                      CDbError& error) = 0;

    // The SQL the store speaks, and one statement of it run on the store's
    // connection, values (texts and whole numbers) bound by position, each
    // row's columns handed over as read: for the report, which the database
    // counts.
    virtual CReportQuery::Dialect SqlDialect() const = 0;
    virtual bool Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
                       CDbError& error) = 0;
    // The results, all of them or, on failure, none: for a few.
    bool List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error);
};
