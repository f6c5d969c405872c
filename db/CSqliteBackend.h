#pragma once

#include "IDbBackend.h"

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
// schema is brought forward in place); creating one is morvane-db's job. The
// connection and the schema are CSqliteFile's.
class CSqliteBackend : public IDbBackend
{
public:
    static constexpr int kDefaultBusyTimeoutMs = 10000;

    explicit CSqliteBackend(const QString& path);

    bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) override;
    // sqlite3_interrupt on the running procedure's connection.
    void Cancel() override;

    // How long a call waits for a file another station holds locked.
    void SetBusyTimeout(int milliseconds) { m_nBusyTimeoutMs = milliseconds; }
    const QString& Path() const { return m_strPath; }

    // The connection a procedure now runs on, shared with a cancel.
    struct CRunning;

private:
    QString m_strPath;
    int m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::shared_ptr<CRunning> m_pRunning;
};
