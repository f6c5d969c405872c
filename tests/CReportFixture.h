#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A small production history whose figures are worked out by hand: seven
// phones over three days in March 2026 (UTC), the middle day without tests.
// It is written into a fresh embedded file, or into the PostgreSQL test
// server beside whatever other tests store there (other times, other MACs).
class CReportFixture
{
public:
    struct CRow {
        const char* at; // UTC
        const char* mac;
        const char* sn;
        quint32 keys;
        int leds, audio, display;
        int mac1Ok, mac2Ok, snOk, asnOk;
        const char* run = nullptr; // the test run's identifier; null for a test stored without one
    };
    struct CPassword {
        const char* mac;
        const char* at;
    };
    static const QList<CRow>& Rows();
    static const QList<CPassword>& Passwords();

    // A new embedded database file holding the fixture, and a settings file beside it naming it.
    static bool WriteEmbedded(const QString& folder, QString& settings, QString& error);
    // The same with other rows, confirmations all set; the file numbers its rows from 1.
    static bool WriteEmbedded(const QString& folder, const QList<CRow>& rows, const QList<CPassword>& passwords,
                              QString& settings, QString& error);

    // The PostgreSQL test server from MORVANE_TEST_PG_*; empty host when none was started.
    struct CServer {
        QString host, port, user, password, database;
        bool Named() const { return !port.isEmpty(); }
    };
    static CServer Server();
    // Replaces the fixture's rows on the server and writes a settings file naming it.
    static bool WritePostgres(const CServer& server, const QString& folder, QString& settings, QString& error);
    // For a database of the test's own: empties its results and confirmations,
    // numbering from 1 again as a new embedded file does, stores these rows
    // and writes a settings file naming it.
    static bool ReplacePostgres(const CServer& server, const QString& folder, const QList<CRow>& rows,
                                const QList<CPassword>& passwords, QString& settings, QString& error);
    // A settings file naming the server's database.
    static bool WriteServerSettings(const CServer& server, const QString& folder, QString& settings);
    // Runs SQL as the test role.
    static bool Psql(const CServer& server, const QString& sql, QString& error);

    // morvane-db's environment: UTC, the given language, and no user settings of the caller's.
    static QProcessEnvironment ToolEnvironment(const QString& lang, const QString& home);
};
