/*
 * Keeps one fixed set of test rows and password confirmations and stores it either through Qt's
 * SQLite driver with bound values or as one SQL script piped into psql. Each writer stores the
 * rows first and only then writes a settings file that leads to the database, so a true result
 * means both are in place. The two databases name their tables and columns differently, so a new
 * field has to be added to both INSERT statements.
 */
#include "CReportFixture.h"

#include "CSqliteAdmin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

constexpr quint32 kAll = 0x3FFFFFFF;
// Clears one bit for each key listed, counting from the top: key 0 is bit 29 and key 29 is bit 0.
// Without({19, 25}) clears bits 10 and 4, which turns 0x3FFFFFFF into 0x3FFFFBEF. Keys must lie in
// 0 to 29, or the shift count leaves the word.
constexpr quint32 Without(std::initializer_list<int> keys)
{
    quint32 word = kAll;
    for (int key : keys)
        word &= ~(1u << (29 - key));
    return word;
}

bool WriteSettings(const QString& path, const QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write("[DB]\n" + lines.join(u'\n').toUtf8() + '\n') > 0;
}

QString Text(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// The rows stand in time order and are inserted in that order. Every MAC here begins with 0A7E57
// in either case, because WritePostgres finds the rows of an earlier run by that prefix; a row
// with another prefix would pile up on the server with each run.
const QList<CReportFixture::CRow>& CReportFixture::Rows()
{
    // Key 19 is digit 5, key 25 the hash key. LEDs 0x36, audio 0xF and
    // display 0x7 are every answer Yes. A few tests carry their run's
    // identifier, as the station stores them now; the others were stored
    // before there were any.
    static const QList<CRow> rows = {
        // 2 March, morning shift
        {"2026-03-02T07:00:00.000Z", "0A7E57000001", "S1", kAll, 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        {"2026-03-02T08:00:00.000Z", "0A7E57000002", "S2", Without({19, 25}), 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        {"2026-03-02T09:00:00.000Z", "0A7E57000002", "S2", kAll, 0x36, 0xF, 0x7, 1, 1, 1, 1,
         "5c1a0f3e-2b7d-4e91-8a64-0d3f9b2c7e10"},
        // stopped at the MAC1 check: the words say "not reached"
        {"2026-03-02T10:00:00.000Z", "0A7E57000003", "S3", 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        // afternoon: right LED green and display black answered No
        {"2026-03-02T15:00:00.000Z", "0A7E57000004", "S4", kAll, 0x32, 0xF, 0x5, 1, 1, 1, 1, nullptr},
        // night shift, after midnight's day: passed, password never confirmed
        {"2026-03-02T23:30:00.000Z", "0A7E57000005", "S5", kAll, 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        // 3 March: nothing. 4 March:
        {"2026-03-04T06:30:00.000Z", "0A7E57000006", "S6", Without({19}), 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        {"2026-03-04T07:00:00.000Z", "0A7E57000002", "S2", kAll, 0x26, 0xF, 0x7, 1, 1, 1, 1,
         "a3e8c5d1-7f24-4b06-9c1e-6b5d2f8a4c37"},
        // the first phone again, its MAC1 label scanned in lower case, with another serial label
        {"2026-03-04T08:00:00.000Z", "0a7e57000001", "S1X", 0, 0, 0, 0, 1, 1, 0, 1,
         "e0b47d92-13c6-4a5f-b8d0-2c9e7a6f1b54"},
        {"2026-03-04T09:00:00.000Z", "0A7E57000007", "S7", kAll, 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
    };
    return rows;
}

// Entries belong to the rows by MAC and time. The one for 0A7E57000002 comes after that phone's
// two tests of 2 March but before its test of 4 March. 0A7E57000006 has no entry here;
// WritePostgres alone adds one for it, with the status false.
const QList<CReportFixture::CPassword>& CReportFixture::Passwords()
{
    static const QList<CPassword> passwords = {
        {"0A7E57000001", "2026-03-02T07:01:00.000Z"},
        {"0A7E57000002", "2026-03-02T09:01:00.000Z"},
        {"0A7E57000005", "2026-03-02T23:00:00.000Z"}, // before its test: confirms nothing
        {"0A7E57000007", "2026-03-04T09:00:20.000Z"},
    };
    return passwords;
}

namespace {

// The rows as INSERT statements; their values are the tests' own constants,
// so they go into the text as they stand.
QString InsertSql(const QList<CReportFixture::CRow>& rows, const QList<CReportFixture::CPassword>& passwords)
{
    QString sql;
    for (const CReportFixture::CRow& row : rows) {
        const QString mac = Text(row.mac);
        // The first arg() call fills %1 to %4 in one go, and %4 stands twice, so serial S1 also
        // gives the asn ES1. Each later call fills the lowest number left, so the calls must keep
        // the order of the columns. The mac2 is the MAC with its last digit replaced: 0A7E57000001
        // gives 0A7E5700000F. A null run has to become the bare word NULL, since quotes would
        // store a text.
        sql += QStringLiteral("INSERT INTO test_results (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
                              " is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, run_id) VALUES ('%1', '%2', '%3', 'E%4', '%4',"
                              " %5, %6, %7, %8, %9, %10, %11, %12, %13);\n")
                   .arg(Text(row.at), mac, mac.left(11) + u'F', Text(row.sn))
                   .arg(row.keys)
                   .arg(row.leds)
                   .arg(row.audio)
                   .arg(row.display)
                   .arg(row.mac1Ok)
                   .arg(row.mac2Ok)
                   .arg(row.snOk)
                   .arg(row.asnOk)
                   .arg(row.run ? QStringLiteral("'%1'").arg(Text(row.run)) : QStringLiteral("NULL"));
    }
    for (const CReportFixture::CPassword& password : passwords)
        sql += QStringLiteral("INSERT INTO password_history (mac, pwd_set, set_at) VALUES ('%1', true, '%2');\n")
                   .arg(Text(password.mac), Text(password.at));
    return sql;
}

} // namespace

bool CReportFixture::WriteEmbedded(const QString& folder, QString& settings, QString& error)
{
    return WriteEmbedded(folder, Rows(), Passwords(), settings, error);
}

bool CReportFixture::WriteEmbedded(const QString& folder, const QList<CRow>& rows, const QList<CPassword>& passwords,
                                   QString& settings, QString& error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("station.sqlite"));
    // An earlier file goes first, so that its rows do not mix with the new ones and the numbering
    // starts afresh.
    QFile::remove(path);
    CSqliteAdmin backend(path);
    bool created = false;
    CDbError dbError;
    if (!backend.CreateIfMissing(created, dbError)) {
        error = dbError.description;
        return false;
    }
    bool ok = true;
    {
        // The connection has a name of its own, which leaves the default connection alone. The
        // block around it ends the lives of db and query before removeDatabase() below, as Qt
        // requires that nothing uses a connection when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("report-fixture"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const CRow& row : rows) {
            // Leaving before the next prepare() keeps the failed statement's error in the query
            // for the message below. When the file did not open, no row is tried at all.
            if (!ok)
                break;
            query.prepare(QStringLiteral("INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio,"
                                         " display, mac1_ok, mac2_ok, sn_ok, asn_ok, run_id)"
                                         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const QString mac = Text(row.mac);
            // addBindValue() fills the question marks from left to right, so this list must follow
            // the column list above. An invalid QVariant, used for a row without a run, is stored
            // as NULL.
            for (const QVariant& value :
                 QVariantList{Text(row.at), mac, mac.left(11) + u'F', QStringLiteral("E") + Text(row.sn),
                              Text(row.sn), qint64(row.keys), row.leds, row.audio, row.display, row.mac1Ok,
                              row.mac2Ok, row.snOk, row.asnOk, row.run ? QVariant(Text(row.run)) : QVariant()})
                query.addBindValue(value);
            ok = query.exec();
        }
        for (const CPassword& password : passwords) {
            if (!ok)
                break;
            // The history, and the phone's current status beside it, as the station keeps them.
            for (const char* sql : {"INSERT INTO password_history (mac, is_set, set_at) VALUES (?, 1, ?)",
                                    "INSERT INTO password_status (mac, is_set, set_at) VALUES (?, 1, ?)"
                                    " ON CONFLICT (mac) DO UPDATE SET is_set = 1, set_at = excluded.set_at"
                                    " WHERE excluded.set_at > password_status.set_at"}) {
                // Both statements take the MAC and then the time, so one pair of bindings serves
                // them. With a phone listed at 07:01 and then at 06:00, the history gets both
                // entries while the status stays at 07:01.
                query.prepare(QString::fromLatin1(sql));
                query.addBindValue(Text(password.mac));
                query.addBindValue(Text(password.at));
                ok = ok && query.exec();
            }
        }
        if (!ok)
            error = query.lastError().text() + db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("report-fixture"));
    // The caller gets this path even after a failure, but the file is written only when every row
    // was stored.
    settings = QDir(folder).filePath(QStringLiteral("Brenic.ini"));
    return ok && WriteSettings(settings, {QStringLiteral("Name=") + path});
}

// The values must follow the order of CServer's fields; all five are strings, so a swap would
// still compile. A variable that is not set gives an empty string.
CReportFixture::CServer CReportFixture::Server()
{
    return {qEnvironmentVariable("MORVANE_TEST_PG_HOST"), qEnvironmentVariable("MORVANE_TEST_PG_PORT"),
            qEnvironmentVariable("MORVANE_TEST_PG_USER"), qEnvironmentVariable("MORVANE_TEST_PG_PASSWORD"),
            qEnvironmentVariable("MORVANE_TEST_PG_DATABASE")};
}

bool CReportFixture::Psql(const CServer& server, const QString& sql, QString& error)
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes through the environment, which keeps it off the command line and spares
    // psql a prompt nobody would answer.
    env.insert(QStringLiteral("PGPASSWORD"), server.password);
    psql.setProcessEnvironment(env);
    // -X leaves out the user's psqlrc. ON_ERROR_STOP makes psql end with a non-zero code at the
    // first failed statement; without it, a script with a failed INSERT could still exit with 0.
    psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), server.host,
                                        QStringLiteral("-p"), server.port, QStringLiteral("-U"), server.user,
                                        QStringLiteral("-d"), server.database});
    if (!psql.waitForStarted()) {
        error = QStringLiteral("psql did not start: ") + psql.errorString();
        return false;
    }
    psql.write(sql.toUtf8());
    // The end of the input is what tells psql to finish; with the channel open it would wait for
    // more until the timeout.
    psql.closeWriteChannel();
    // The exit code counts only once the process has ended normally, so the wait of up to 60
    // seconds and the exit status are checked first.
    const bool ok = psql.waitForFinished(60000) && psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0;
    if (!ok)
        error = QStringLiteral("psql failed: ") + QString::fromUtf8(psql.readAllStandardError());
    return ok;
}

bool CReportFixture::WritePostgres(const CServer& server, const QString& folder, QString& settings, QString& error)
{
    // Deleting and inserting share one transaction: if a statement fails, psql stops before COMMIT
    // and the server keeps the earlier rows. upper() also catches the row whose MAC is stored in
    // lower case.
    QString sql = QStringLiteral("BEGIN;\n"
                                 "DELETE FROM test_results WHERE upper(mac) LIKE '0A7E57%';\n"
                                 "DELETE FROM password_history WHERE upper(mac) LIKE '0A7E57%';\n")
        + InsertSql(Rows(), Passwords());
    // A status taken back later confirms nothing.
    sql += QStringLiteral("INSERT INTO password_history (mac, pwd_set, set_at) VALUES ('0A7E57000006', false,"
                          " '2026-03-04T06:31:00Z');\nCOMMIT;\n");
    return Psql(server, sql, error) && WriteServerSettings(server, folder, settings);
}

bool CReportFixture::ReplacePostgres(const CServer& server, const QString& folder, const QList<CRow>& rows,
                                     const QList<CPassword>& passwords, QString& settings, QString& error)
{
    // This empties both tables whatever the MAC, unlike WritePostgres. The emptying and the
    // restarted numbering belong to the transaction, so a failed INSERT undoes them too.
    const QString sql = QStringLiteral("BEGIN;\nTRUNCATE test_results, password_history RESTART IDENTITY;\n")
        + InsertSql(rows, passwords) + QStringLiteral("COMMIT;\n");
    return Psql(server, sql, error) && WriteServerSettings(server, folder, settings);
}

bool CReportFixture::WriteServerSettings(const CServer& server, const QString& folder, QString& settings)
{
    // WriteEmbedded uses the same file name, so a folder holds the settings of one database at a
    // time and the later call wins.
    settings = QDir(folder).filePath(QStringLiteral("Brenic.ini"));
    return WriteSettings(settings, {QStringLiteral("Server=%1,%2").arg(server.host, server.port),
                                    QStringLiteral("Driver=PostgreSQL Unicode"),
                                    QStringLiteral("Name=") + server.database, QStringLiteral("User=") + server.user,
                                    QStringLiteral("Password=\"%1\"").arg(server.password)});
}

QProcessEnvironment CReportFixture::ToolEnvironment(const QString& lang, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // LC_ALL and LC_MESSAGES override LANG, and LANGUAGE comes before them for gettext messages,
    // so a value inherited from the caller would defeat the language asked for.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    return env;
}
