#pragma once

#include "IDbBackend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <functional>

// One connection to the embedded station file, straight on the sqlite3 C
// API, and what every user of the file does on it: the station's procedures
// and morvane-db's operations. A call opens one each time, and what a wrapper
// adds to each statement was most of a read call's cost.
class CSqliteFile
{
public:
    static constexpr int kSchemaVersion = 4;   // PRAGMA user_version of a current file
    static constexpr int kApplicationId = 0x4D52564E; // PRAGMA application_id: "MRVN"

    // What SQLite said about a failed step: its result code and message.
    struct CError {
        int code = SQLITE_OK;
        QString text;
        bool IsValid() const { return code != SQLITE_OK; }
    };

    // What a file says it is, as ReadState finds it.
    struct CState {
        int applicationId = 0;
        int version = 0;
        int objects = 0; // counted only in a file not marked as ours
        bool Ours() const { return applicationId == kApplicationId; }
        bool Current() const { return Ours() && version == kSchemaVersion; }
    };

    // One statement: prepared, its values bound by position, stepped.
    class CStatement
    {
    public:
        CStatement(CSqliteFile& db, const QByteArray& sql);
        CStatement(const CStatement&) = delete;
        CStatement& operator=(const CStatement&) = delete;
        ~CStatement() { sqlite3_finalize(m_stmt); }

        bool Ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
        // Integers as numbers, other values as text, a null one as SQL NULL.
        bool Bind(const QVariantList& values);
        // True with a row to read; false when done or failed (Ok() tells which).
        bool Next()
        {
            if (!Ok() || m_rc == SQLITE_DONE)
                return false;
            m_rc = sqlite3_step(m_stmt);
            return m_rc == SQLITE_ROW;
        }
        // Steps through to the end.
        bool Run();
        CError Error() const { return m_db.LastError(); }

        int Columns() const { return sqlite3_column_count(m_stmt); }
        bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
        qint64 Number(int column) const { return sqlite3_column_int64(m_stmt, column); }
        QString String(int column) const;
        // The column's text as the file holds it, valid until the next step.
        QByteArrayView Utf8(int column) const
        {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
            return text ? QByteArrayView(text, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
        }
        QVariant Value(int column) const;

    private:
        CSqliteFile& m_db;
        sqlite3_stmt* m_stmt = nullptr;
        int m_rc = SQLITE_OK;
    };

    // Nothing is opened yet: Open does.
    explicit CSqliteFile(const QString& path);
    CSqliteFile(const CSqliteFile&) = delete;
    CSqliteFile& operator=(const CSqliteFile&) = delete;
    ~CSqliteFile();

    // Fails, named, when no file is set.
    static bool PathSet(const QString& path, CDbError& error);
    // Opens the file with these sqlite3_open_v2 flags (one thread uses the
    // connection, so never SQLite's own mutex), waiting for locks up to the
    // busy timeout in all and syncing every commit fully. A file that does
    // not open is named: not a file, missing (unless the flags create it),
    // or what SQLite said.
    bool Open(int flags, int busyTimeoutMs, CDbError& error);

    sqlite3* Handle() const { return m_db; }
    const QString& Path() const { return m_strPath; }
    CError LastError() const;
    // How long the connection has waited for locks so far.
    int WaitedMs() const { return m_nWaitMs - m_nWaitLeftMs; }

    // One statement that returns no rows of interest, its values bound by position.
    bool Exec(const QByteArray& sql, const QVariantList& values, CError& failure);
    bool Exec(const QByteArray& sql, CError& failure);
    // The first column of the statement's first row; found tells whether there was one.
    bool Single(const QByteArray& sql, const QVariantList& values, QVariant& value, bool& found, CError& failure);
    void Rollback();
    // The write lock is taken first (BEGIN IMMEDIATE), so that two stations
    // never both read and then both wait to write: one waits up to the busy
    // timeout for the other. Commits when work returns true; otherwise rolls
    // back, failure holding the statement's error (none when work chose to stop).
    bool InTransaction(const std::function<bool(CError&)>& work, CError& failure);
    // A read transaction (BEGIN): what follows reads one moment of the file.
    bool BeginRead(CDbError& error);

    // Read at the start of every call, so kept cheap: two plain pragmas, and
    // the objects counted only in a file that is not marked as ours. Outside
    // a transaction the values may come from two moments; Migrate reads them
    // again under the write lock before it changes anything.
    bool ReadState(CState& state, CError& failure);
    // ReadState, failing with the reason when the file is not one to use
    // (Refusal) or cannot be read.
    bool CheckState(CState& state, CDbError& error);
    // Why a file is not one to use; empty when it is ours or still empty.
    static QString Refusal(const CState& state, const QString& path);
    // What a call says when the file is missing or holds no station database.
    static QString NoDatabase(const QString& path);

    // The rollback journal, kept between commits (see the .cpp); for a
    // connection that may write.
    void KeepJournal();
    // Brings an empty or older file to the current schema, in one
    // transaction; the state is read again under the write lock, as another
    // station may have done it meanwhile. An empty file is given the schema
    // only when mayCreate; created tells whether it was.
    bool Migrate(bool mayCreate, bool& created, CDbError& error);

    // A failure of the file itself, in words that name its cause: the disk is
    // full, the file or its folder cannot be written, another program holds it
    // locked past the wait. Empty for any other failure.
    QString FileCause(const CError& e) const;

    // Sets error from this source ("SQLite") and returns false.
    static bool Fail(CDbError& error, const QString& description);
    // A text value never null: a null text would be bound as SQL NULL.
    static QString Text(const QVariant& value);

private:
    static int WaitRound(void* self, int round);
    bool ReadFailed(const CError& failure, CDbError& error) const;

    sqlite3* m_db = nullptr;
    QString m_strPath;
    int m_nWaitMs = 0;
    int m_nWaitLeftMs = 0;
};
