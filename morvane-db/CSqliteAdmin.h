#pragma once

#include "IAdminStore.h"

#include <QByteArrayView>
#include <QStringList>
#include <QVariantList>

#include <functional>

// morvane-db on the embedded database file: creating it, storing envelopes
// and reading the results, each on a connection of its own (CSqliteFile)
// that waits for a file the station holds as the station's calls do.
class CSqliteAdmin : public IAdminStore
{
public:
    explicit CSqliteAdmin(const QString& path);

    QString Name() const override;
    bool Create(QString& done, CDbError& error) override;
    bool Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                CDbError& error) override;
    bool Read(const CResultFilter& filter, bool texts, bool confirmations, const CEach& each, CDbError& error) override;
    CReportQuery::Dialect SqlDialect() const override;
    bool Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
               CDbError& error) override;

    // Creates the file with its schema (and its folder) unless it holds one;
    // created tells which. A file holding something else is refused; an older
    // schema is brought forward. The envelope operations below create a
    // missing file the same way.
    bool CreateIfMissing(bool& created, CDbError& error);

    // All or nothing, in one transaction; each envelope checked first
    // (CEnvelopeImport::CheckEnvelope). Without replace, envelopes already on
    // record (in any case) stop the import (result.conflicts) and the call
    // returns false. A dry run counts what it would do and writes nothing.
    bool ImportEnvelopes(const QList<CEnvelope>& envelopes, bool replace, CImportResult& result, CDbError& error,
                         bool dryRun = false);
    bool AddEnvelope(const QString& asn, const QString& hash, bool replace, CImportResult& result, CDbError& error);

    // Every stored test result, oldest first, in the columns ResultColumns()
    // names. Refuses a missing file rather than creating one.
    static QStringList ResultColumns();
    bool ListResults(const std::function<void(const QStringList&)>& row, CDbError& error);

    // Which results ListStored gives, in the file's own terms; empty members
    // do not restrict.
    struct CFileFilter {
        QString since; // "yyyy-MM-ddTHH:mm:ss.zzzZ" (UTC), tested at or after
        QString until; // the same form, tested before
        QString mac;   // label MAC1, any case
        QString sn;    // label SN, any case
        QString phone; // label MAC1 or label SN, any case
        bool confirmations = false; // decide each result's confirmation (IAdminStore::Read)
    };
    // The results the filter lets through, oldest first, read as the file
    // holds them (never brought forward; one before run identifiers has none):
    // the ResultColumns()
    // with their stored values, then the phone's password status as last
    // recorded (1 set, 0 not set, null when never reported).
    bool ListStored(const CFileFilter& filter, const std::function<void(const QVariantList&)>& row,
                    CDbError& error);

    // The same rows as plain values, one record reused for all of them and
    // its texts the file's own UTF-8, valid during the call: listings run to
    // millions of rows.
    struct CStoredResult {
        qint64 id = 0;
        QByteArrayView testedAt, mac, mac2, asn, sn;
        int keys = 0, leds = 0, audio = 0, display = 0;
        int mac1Ok = 0, mac2Ok = 0, snOk = 0, asnOk = 0;
        QByteArrayView runId; // empty for a result stored without one
        int passwordSet = -1; // 1 set, 0 not set, -1 never reported
        bool passwordConfirmed = false; // with confirmations
    };
    bool ListStoredResults(const CFileFilter& filter, const std::function<void(const CStoredResult&)>& row,
                           CDbError& error);

private:
    QString m_strPath;
};
