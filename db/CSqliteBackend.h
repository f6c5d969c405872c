#pragma once

#include "CEnvelopeImport.h"
#include "IDbBackend.h"

#include <QStringList>

#include <functional>
#include <memory>

// The embedded database: the four procedures run as SQL on one SQLite file
// (the sqlite3 C API), one connection per call. It serves one station;
// several stations use a database server, as SQLite's locking cannot be
// trusted on network file systems. Calls still wait for a busy file up to the
// busy timeout, once for the whole call (morvane-db may hold it a moment),
// writes happen in BEGIN IMMEDIATE transactions, and the journal stays the
// rollback kind. A file that cannot be written (a full disk, a read-only
// file or folder, a lock held past the wait) fails the call, its cause named.
//
// The procedures run only on a file that holds a station database (an older
// schema is brought forward in place); creating one is morvane-db's job.
class CSqliteBackend : public IDbBackend
{
public:
    static constexpr int kSchemaVersion = 4;   // PRAGMA user_version of a current file
    static constexpr int kApplicationId = 0x4D52564E; // PRAGMA application_id: "MRVN"
    static constexpr int kDefaultBusyTimeoutMs = 10000;
    static constexpr int kAsnSize = 12;
    static constexpr int kHashSize = 255;

    explicit CSqliteBackend(const QString& path);

    bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) override;
    // sqlite3_interrupt on the running procedure's connection.
    void Cancel() override;

    // What a call says when the file is missing or holds no station database.
    static QString NoDatabase(const QString& path);

    // How long a call waits for a file another station holds locked.
    void SetBusyTimeout(int milliseconds) { m_nBusyTimeoutMs = milliseconds; }
    const QString& Path() const { return m_strPath; }

    // Admin operations (the morvane-db tool).

    // Creates the file with its schema (and its folder) unless it holds one;
    // created tells which. A file holding something else is refused. The
    // envelope operations below create a missing file the same way.
    bool CreateIfMissing(bool& created, CDbError& error);

    using CEnvelope = CEnvelopeImport::CEnvelope;
    using CImportResult = CEnvelopeImport::CResult;
    // Why an envelope cannot be stored; empty when it can. The hash must be
    // one the station can send: Latin-1 text without control characters.
    static QString CheckEnvelope(const QString& asn, const QString& hash);
    // All or nothing, in one transaction. Without replace, envelopes already
    // on record (in any case) stop the import (result.conflicts) and the call
    // returns false. A dry run counts what it would do and writes nothing.
    bool ImportEnvelopes(const QList<CEnvelope>& envelopes, bool replace, CImportResult& result, CDbError& error,
                         bool dryRun = false);
    bool AddEnvelope(const QString& asn, const QString& hash, bool replace, CImportResult& result, CDbError& error);

    // Every stored test result, oldest first, in the columns ResultColumns()
    // names. Refuses a missing file rather than creating one.
    static QStringList ResultColumns();
    bool ListResults(const std::function<void(const QStringList&)>& row, CDbError& error);

    // Which results ListStored gives; empty members do not restrict.
    struct CResultFilter {
        QString since; // "yyyy-MM-ddTHH:mm:ss.zzzZ" (UTC), tested at or after
        QString until; // the same form, tested before
        QString mac;   // label MAC1, any case
        QString sn;    // label SN, any case
        QString phone; // label MAC1 or label SN, any case
        bool nextTests = false; // give each result the time of its phone's next one (by MAC1)
    };
    // The results the filter lets through, oldest first, read as the file
    // holds them (never brought forward; one before run identifiers has none):
    // the ResultColumns()
    // with their stored values, then the phone's password status as last
    // recorded (1 set, 0 not set, null when never reported).
    bool ListStored(const CResultFilter& filter, const std::function<void(const QVariantList&)>& row,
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
        QByteArrayView nextTestedAt; // with nextTests: the next result of the same MAC1 label; empty for none
    };
    bool ListStoredResults(const CResultFilter& filter, const std::function<void(const CStoredResult&)>& row,
                           CDbError& error);

    // Every time a phone the filter names (its times not applied) confirmed
    // its root password, by its MAC1 label and the time, in no order.
    bool ListPasswordSets(const CResultFilter& filter, const std::function<void(QByteArrayView mac, QByteArrayView at)>& row,
                          CDbError& error);

    // One read-only statement on the file as it is (never brought forward),
    // its values bound by position, each row's columns handed over.
    bool ReadQuery(const QString& sql, const QVariantList& values,
                   const std::function<void(const QVariantList&)>& row, CDbError& error);

    // The connection a procedure now runs on, shared with a cancel.
    struct CRunning;

private:
    QString m_strPath;
    int m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::shared_ptr<CRunning> m_pRunning;
};
