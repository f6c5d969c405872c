#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

struct sqlite3;

// The databases the benchmarks run the station's four calls on, the calls
// themselves, and the bare baselines that do the same work: the sqlite3 C
// API on the embedded file, a plain unixODBC program on the server.
class CBenchDb
{
public:
    enum Call { GetPhoneInfo, GetHash, StoreTestResults, SetPasswordStatus };
    static constexpr int kCalls = 4;
    static const char* CallName(Call call);

    // The phone and envelope every call is about.
    static const QString kMac, kMac2, kSn, kAsn, kHash;

    // A folder for the benchmark's files: under MORVANE_BENCH_DIR when set,
    // else beside the program, never in a memory file system, so that the
    // embedded file's syncs reach a disk.
    static std::unique_ptr<QTemporaryDir> MakeFolder();

    // Makes an embedded database file with the envelope and the phone on
    // record, and a settings file that names it.
    static bool MakeEmbedded(const QString& folder, QString& dbFile, QString& settingsFile, QString& why);
    // A settings file for the PostgreSQL server that tools/start-postgres.sh
    // announced in MORVANE_TEST_PG_*; false when none is.
    static bool MakeServerSettings(const QString& folder, QString& settingsFile, QString& why);
    // The driver list the driver manager reads now (ODBCSYSINI, else /etc),
    // copied into the folder with connection pooling on for the PostgreSQL
    // driver, as the odbcinst.ini lines of docs/operations.md (Pooled
    // connections) set it up; point ODBCSYSINI at the folder before the first
    // ODBC call.
    static bool MakePooledDriverList(const QString& folder, QString& why);

    // One call of the station's, on whatever the current settings name; true
    // when it returned 0.
    static bool Station(Call call);

    // The same statements through the sqlite3 C API, a connection per call,
    // on the file the settings name: read from them at every call, as the
    // station reads its settings.
    class CSqlite
    {
    public:
        explicit CSqlite(const QString& settingsFile) : m_settings(settingsFile) {}
        CSqlite(const CSqlite&) = delete;
        CSqlite& operator=(const CSqlite&) = delete;
        ~CSqlite();
        bool Run(Call call);

    private:
        bool Exec(sqlite3* db, const char* sql, int binds, const char* const* texts, const int* numbers,
                  QString* firstColumn);
        QString m_settings;
        QByteArray m_file; // as the settings named it at the last call
        sqlite3* m_keep = nullptr;
    };

    // The same procedure calls through unixODBC's C API, a connection per
    // call; ConnectOnly opens and closes a connection and does nothing else.
    class COdbc
    {
    public:
        explicit COdbc(const QString& connectionString) : m_connection(connectionString) {}
        bool Run(Call call);
        bool ConnectOnly();
        // Runs a plain statement (set-up only).
        bool Exec(const QByteArray& sql);

    private:
        // Kept as the wide call takes it: a plain program converts nothing per call.
        QString m_connection;
    };
};
