// The admin tool's reports and exports at the size of years: morvane-db
// report over all days and over one week, and list-results, each run as a
// process on a database holding 10^5 to 10^7 stored results, paired with
// the plain SQL a person would type instead (the sqlite3 and psql clients on
// the same data): the per-day aggregate of tests, passes, failures and
// phones, the same restricted to the week, and a dump of the results table.
// Beside the times, each process's peak memory, and the targets the figures
// are held to (printed, never failing the run).
//
//   bench_b8_reports [--quick] [--reps N] [--sizes 100000,1000000,...]
//
// The filled databases are kept, one per size, under MORVANE_BENCH_DIR (else
// beside the program) and, on the PostgreSQL server of MORVANE_TEST_PG_*, as
// databases morvane_b8_v1_<size>; a later run on the same folder and server
// reuses them instead of filling again.

#include "CBenchHistory.h"
#include "CBenchProcess.h"
#include "CBenchStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Bump when the made-up data change: older databases are then filled anew.
const QString kVersion = QStringLiteral("v1");

// Powers of ten and multiples of a tenth of one get the short form, the rest the plain number. For
// 2200000 the loop stops at power 1000000, exponent 6; the size divides by 100000, so it reads
// 2.2x10^6. 100000 gives 10^5, while 12345 is no multiple of 1000 and stays 12345. Below ten the
// exponent is 0, so 5 stays 5.
QString Label(qint64 size)
{
    int exponent = 0;
    qint64 power = 1;
    while (power * 10 <= size) {
        power *= 10;
        ++exponent;
    }
    if (size == power)
        return QStringLiteral("10^%1").arg(exponent);
    if (size % (power / 10 > 0 ? power / 10 : 1) == 0 && exponent > 0)
        return QStringLiteral("%1x10^%2").arg(double(size) / double(power), 0, 'g', 3).arg(exponent);
    return QString::number(size);
}

// Replaces whatever the path held. A short write counts as failure just as a failed open does, and
// why is set in both cases.
bool WriteFile(const QString& path, const QByteArray& text, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        why = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Server settings hold a password.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Paths of the programs the benchmark starts. The two clients may be empty when they are not
// installed, and main then skips their backend; morvaneDb is checked before anything runs.
struct CTools {
    QString morvaneDb, sqlite3, psql;
};

// Runs a command to its end and reports whether it succeeded. why is touched only on failure, so
// calls can be chained with || and the first failure's reason stays. Standard output is dropped
// unless a file is named, as PrepareServer does to read an answer back.
bool RunOk(const QStringList& command, QString& why, const QString& output = QStringLiteral("/dev/null"))
{
    const CBenchProcess::CResult result = CBenchProcess::Run(command, output);
    if (!result.ok)
        why = result.why;
    return result.ok;
}

// ---- the embedded file ----

bool FillFile(const QString& path, qint64 size, QString& why)
{
    // Writes the made-up history straight through the SQLite C API, all in one transaction. The
    // file must already have its tables, since it is opened without the create flag and the
    // statements are prepared against them.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is read before the close.
        why = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return false;
    }
    // A file made only to be read: no syncs, a big cache for the indexes.
    sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -524288", nullptr,
                 nullptr, nullptr);
    // The loop below refers to these by position: 0 is the result, 1 and 2 the two password
    // tables, 3 the phone. The history table takes a row for every report, while OR REPLACE keeps
    // one row per key in the other two, the latest one written.
    const char* const statements[] = {
        "INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
        " mac1_ok, mac2_ok, sn_ok, asn_ok, run_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        "INSERT INTO password_history (mac, is_set, set_at, run_id) VALUES (?, 1, ?, ?)",
        "INSERT OR REPLACE INTO password_status (mac, is_set, set_at, run_id) VALUES (?, 1, ?, ?)",
        "INSERT OR REPLACE INTO phone (mac, mac2, asn, sn, updated_at) VALUES (?, ?, ?, ?, ?)",
    };
    // Starts as null pointers, so that the finalizing loop can run over all four even if preparing
    // stopped early; finalizing a null statement does nothing.
    sqlite3_stmt* stmt[4] = {};
    // One transaction around every row: without it each insert would be a commit of its own, which
    // at millions of rows would dominate the filling.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; i < 4 && ok; ++i)
        ok = sqlite3_prepare_v2(db, statements[i], -1, &stmt[i], nullptr) == SQLITE_OK;
    // SQLITE_STATIC makes SQLite keep the pointer and copy nothing, so the text must stay
    // unchanged until the statement has been stepped. The loop keeps to this by calling Next only
    // after all the steps for the current test.
    const auto text = [](sqlite3_stmt* s, int column, const char* value) {
        sqlite3_bind_text(s, column, value, -1, SQLITE_STATIC);
    };
    // Resets the statement whether or not the step worked, so that it can be bound again for the
    // next test. A reset leaves the old bindings in place, which is why each use below binds every
    // parameter anew.
    const auto step = [&](sqlite3_stmt* s) {
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    };
    CBenchHistory history(size);
    CBenchHistory::CTest t;
    // Tests are inserted in the order Next gives them. That order matters: the replacing inserts
    // leave the state after the last test, as a real station would have.
    while (ok && history.Next(t)) {
        text(stmt[0], 1, t.testedAt);
        text(stmt[0], 2, t.mac);
        text(stmt[0], 3, t.mac2);
        text(stmt[0], 4, t.asn);
        text(stmt[0], 5, t.sn);
        // The order must match columns 6 to 13 of the first statement: keys goes to 6, asnOk to
        // 13, and the run id follows at 14.
        const int numbers[] = {t.keys, t.leds, t.audio, t.display, t.mac1Ok, t.mac2Ok, t.snOk, t.asnOk};
        for (int i = 0; i < 8; ++i)
            sqlite3_bind_int(stmt[0], 6 + i, numbers[i]);
        text(stmt[0], 14, t.runId);
        ok = step(stmt[0]);
        if (ok && t.passwordSet) {
            // The same three values go to the history and to the current status. If the history
            // insert fails, the status is bound but not stepped, so the error message stays that
            // of the first failure.
            for (sqlite3_stmt* s : {stmt[1], stmt[2]}) {
                text(s, 1, t.mac);
                text(s, 2, t.passwordAt);
                text(s, 3, t.runId);
                ok = ok && step(s);
            }
        }
        // The phone's record, as a test whose labels all matched leaves it.
        if (ok && t.mac1Ok && t.mac2Ok && t.snOk && t.asnOk) {
            text(stmt[3], 1, t.mac);
            text(stmt[3], 2, t.mac2);
            text(stmt[3], 3, t.asn);
            text(stmt[3], 4, t.sn);
            text(stmt[3], 5, t.testedAt);
            ok = step(stmt[3]);
        }
    }
    // Taken before the statements are finalized and the connection closed, while the handle still
    // describes the step that failed.
    if (!ok)
        why = QStringLiteral("filling %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
    // All statements must be finalized before sqlite3_close, which refuses to close a connection
    // that still has some.
    for (sqlite3_stmt* s : stmt)
        sqlite3_finalize(s);
    // Commits only when every row went in. Otherwise the transaction is still open at the close
    // below and is rolled back.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && why.isEmpty())
        why = QStringLiteral("committing %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return ok;
}

// The file of this size, filled unless a finished one is there. Filled
// under another name and renamed when done, so that a run cut short leaves
// nothing that looks finished.
bool PrepareFile(const CTools& tools, const QString& base, qint64 size, QString& file, QString& settings,
                 QString& why, bool& filled)
{
    // Size and version are both part of the folder name, so a bumped kVersion leads to a new
    // folder and the old data are simply not looked at.
    const QString dir = base + QStringLiteral("/embedded-%1-%2").arg(size).arg(kVersion);
    file = dir + QStringLiteral("/results.sqlite");
    settings = dir + QStringLiteral("/embedded.ini");
    filled = false;
    if (!QDir().mkpath(dir)) {
        why = QStringLiteral("cannot make %1").arg(dir);
        return false;
    }
    // Written on every run, even when the database is reused, so that the settings name the file
    // by its present path.
    if (!WriteFile(settings, "[DB]\nName=" + file.toUtf8() + '\n', why))
        return false;
    // That the file exists under its final name is the whole test for finished; its content is not
    // examined.
    if (QFileInfo::exists(file))
        return true;
    const QString part = dir + QStringLiteral("/filling.sqlite");
    const QString partSettings = dir + QStringLiteral("/filling.ini");
    // A journal left by a fill cut short must go along with its database: SQLite could otherwise
    // take it for the new file's own and roll old pages back into it.
    for (const QString& stale : {part, part + QStringLiteral("-journal")})
        QFile::remove(stale);
    // Made as an administrator makes it, by the tool itself.
    if (!WriteFile(partSettings, "[DB]\nName=" + part.toUtf8() + '\n', why)
        || !RunOk({tools.morvaneDb, QStringLiteral("--settings"), partSettings, QStringLiteral("create")}, why)
        || !FillFile(part, size, why))
        return false;
    QFile::remove(partSettings);
    QFile::remove(part + QStringLiteral("-journal"));
    // The rename is the last step and stays within one folder. QFile::rename does not overwrite,
    // so a file that has appeared under the final name meanwhile makes this fail rather than be
    // replaced.
    if (!QFile::rename(part, file)) {
        why = QStringLiteral("cannot rename %1").arg(part);
        return false;
    }
    filled = true;
    return true;
}

// ---- the PostgreSQL server ----

struct CServer {
    // The admin database is the one connected to for looking up, dropping and creating the filled
    // databases; it is not filled itself.
    QString host, port, user, adminDatabase;
    bool present = false;
};

CServer ServerFromEnvironment()
{
    CServer s;
    s.host = qEnvironmentVariable("MORVANE_TEST_PG_HOST");
    s.port = qEnvironmentVariable("MORVANE_TEST_PG_PORT");
    s.user = qEnvironmentVariable("MORVANE_TEST_PG_USER");
    s.adminDatabase = qEnvironmentVariable("MORVANE_TEST_PG_DATABASE");
    // All four values are needed. A missing password does not count against the server, as some
    // set-ups ask for none.
    s.present = !s.host.isEmpty() && !s.port.isEmpty() && !s.user.isEmpty() && !s.adminDatabase.isEmpty();
    // psql takes the password from the environment, off its command line.
    if (s.present)
        qputenv("PGPASSWORD", qgetenv("MORVANE_TEST_PG_PASSWORD"));
    return s;
}

QStringList Psql(const CTools& tools, const CServer& server, const QString& database, const QString& sql)
{
    // The user's psqlrc is left out so that it cannot change the output. Unaligned, tuples-only
    // output gives a bare value, which PrepareServer compares with its mark. The statement goes in
    // by -c, which leaves standard input free for the rows of a COPY FROM STDIN.
    return {tools.psql,         QStringLiteral("-X"),   QStringLiteral("-q"),  QStringLiteral("-A"),
            QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-h"), server.host,          QStringLiteral("-p"),  server.port,
            QStringLiteral("-U"), server.user,          QStringLiteral("-d"),  database,
            QStringLiteral("-c"), sql};
}

bool FillServer(const CTools& tools, const CServer& server, const QString& database, const QString& settings,
                const QString& dir, qint64 size, QString& why)
{
    // Indexes are built once after the rows are in, not row by row: the
    // tool's create puts back what is missing.
    if (!RunOk({tools.morvaneDb, QStringLiteral("--settings"), settings, QStringLiteral("create")}, why)
        || !RunOk(Psql(tools, server, database,
                       QStringLiteral("DROP INDEX test_results_mac, test_results_run_id, test_results_tested_at,"
                                      " password_history_mac, password_history_run_id")),
                  why))
        return false;
    // Two psql processes, each with its own COPY, because the history yields results and password
    // reports interleaved and one connection can take rows for only one table at a time. The id is
    // not among the columns, so the server numbers the rows in the order they arrive; the phones
    // query further down relies on that to find the last test of each mac.
    CBenchProcess results(Psql(tools, server, database,
                               QStringLiteral("COPY test_results (tested_at, mac, mac2, asn, sn, keys, leds, audio,"
                                              " display, is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, run_id)"
                                              " FROM STDIN (FORMAT csv)")));
    CBenchProcess passwords(Psql(tools, server, database,
                                 QStringLiteral("COPY password_history (mac, pwd_set, set_at, run_id)"
                                                " FROM STDIN (FORMAT csv)")));
    const QString log = dir + QStringLiteral("/copy.out");
    if (!results.Start(true, log, why) || !passwords.Start(true, log, why))
        return false;
    CBenchHistory history(size);
    CBenchHistory::CTest t;
    bool written = true;
    while (written && history.Next(t)) {
        // Fields are written without quotes, so no value may contain a comma, a quote or a line
        // break. Their order is that of the COPY column list above, and a failed write ends the
        // loop.
        written = std::fprintf(results.Input(), "%s,%s,%s,%s,%s,%d,%d,%d,%d,%d,%d,%d,%d,%s\n", t.testedAt, t.mac,
                               t.mac2, t.asn, t.sn, t.keys, t.leds, t.audio, t.display, t.mac1Ok, t.mac2Ok, t.snOk,
                               t.asnOk, t.runId)
            > 0;
        // The t is the csv form of true for pwd_set.
        if (written && t.passwordSet)
            written = std::fprintf(passwords.Input(), "%s,t,%s,%s\n", t.mac, t.passwordAt, t.runId) > 0;
    }
    // Both processes are finished before either result is looked at, so a failure in one does not
    // leave the other unattended.
    const CBenchProcess::CResult a = results.Finish(), b = passwords.Finish();
    if (!a.ok || !b.ok || !written) {
        // A psql error is preferred over the failed write, because a write usually fails as a
        // consequence of psql having stopped, and its own message says why.
        why = !a.ok ? a.why : !b.ok ? b.why : QStringLiteral("writing to psql failed");
        return false;
    }
    // Each phone's record as its last test with matching labels left it,
    // with its password status as last reported.
    return RunOk({tools.morvaneDb, QStringLiteral("--settings"), settings, QStringLiteral("create")}, why)
        && RunOk(Psql(tools, server, database,
                      QStringLiteral(
                          "INSERT INTO phones (mac, mac2, asn, sn, pwd_set, pwd_set_at)"
                          " SELECT t.mac, t.mac2, t.asn, t.sn, coalesce(h.pwd_set, false), h.set_at"
                          " FROM (SELECT DISTINCT ON (lower(mac)) mac, mac2, asn, sn FROM test_results"
                          "  WHERE is_mac1_ok = 1 AND is_mac2_ok = 1 AND is_sn_ok = 1 AND is_asn_ok = 1"
                          "  ORDER BY lower(mac), id DESC) t"
                          " LEFT JOIN (SELECT DISTINCT ON (lower(mac)) mac, pwd_set, set_at FROM password_history"
                          "  ORDER BY lower(mac), id DESC) h ON lower(h.mac) = lower(t.mac)")),
                 why)
        && RunOk(Psql(tools, server, database, QStringLiteral("VACUUM ANALYZE")), why);
}

// The server's database of this size, filled unless a finished one is
// there: a finished one carries a comment saying so.
bool PrepareServer(const CTools& tools, const CServer& server, const QString& base, qint64 size, QString& database,
                   QString& settings, QString& why, bool& filled)
{
    filled = false;
    // Goes into SQL without quotes, where PostgreSQL folds names to lower case, while the lookup
    // below compares datname exactly. So kVersion must stay lower case and made of letters, digits
    // and underscores: with v1 and 1000000 the name is morvane_b8_v1_1000000.
    database = QStringLiteral("morvane_b8_%1_%2").arg(kVersion).arg(size);
    const QString dir = base + QStringLiteral("/server-%1-%2").arg(size).arg(kVersion);
    settings = dir + QStringLiteral("/server.ini");
    if (!QDir().mkpath(dir)) {
        why = QStringLiteral("cannot make %1").arg(dir);
        return false;
    }
    // Host and port share one key, separated by a comma, as in Server=dbhost,5432.
    const QByteArray ini = "[DB]\nServer=" + server.host.toUtf8() + ',' + server.port.toUtf8()
        + "\nName=" + database.toUtf8() + "\nUser=" + server.user.toUtf8()
        + "\nPassword=" + qgetenv("MORVANE_TEST_PG_PASSWORD") + "\nDriver=PostgreSQL Unicode\n";
    if (!WriteFile(settings, ini, why))
        return false;
    // Written by the COMMENT statement only after FillServer has succeeded. A database left half
    // filled has no such comment, so the next run drops it and starts over.
    const QString mark = QStringLiteral("filled with %1 results").arg(size);
    const QString answer = dir + QStringLiteral("/mark.out");
    // A database that does not exist gives no row and one without a comment gives an empty line.
    // Neither equals the mark, so both lead to filling.
    if (!RunOk(Psql(tools, server, server.adminDatabase,
                    QStringLiteral("SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = '%1'")
                        .arg(database)),
               why, answer))
        return false;
    QFile said(answer);
    if (said.open(QIODevice::ReadOnly) && QString::fromUtf8(said.readAll()).trimmed() == mark)
        return true;
    // DROP and CREATE run from the admin database, since a database cannot be dropped by a
    // connection to itself. Each goes in a psql call of its own because PostgreSQL refuses both
    // inside a transaction block.
    if (!RunOk(Psql(tools, server, server.adminDatabase, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database)),
               why)
        || !RunOk(Psql(tools, server, server.adminDatabase, QStringLiteral("CREATE DATABASE %1").arg(database)), why)
        || !FillServer(tools, server, database, settings, dir, size, why)
        || !RunOk(Psql(tools, server, database, QStringLiteral("COMMENT ON DATABASE %1 IS '%2'").arg(database, mark)),
                  why))
        return false;
    filled = true;
    return true;
}

// ---- the figures ----

enum Figure { ReportAll, ReportWeek, ListResults };
constexpr int kFigures = 3;

// One filled database, ready to be measured. The tool finds it through settings; the plain client
// needs file or database, whichever fits the backend, and the other one stays empty.
struct CStore {
    QString backend; // "embedded", "PostgreSQL"
    qint64 size = 0;
    QString settings;
    QString file;     // embedded
    QString database; // server
};

// What a figure came to, for the targets.
struct COutcome {
    QString where; // "embedded, 10^6, all days"
    Figure figure = ReportAll;
    qint64 size = 0;
    // Tool against baseline: above 1 the tool is the slower one.
    double pairedRatio = 0;
    // Counted pairs only, without the warm-up, unlike toolPeak.
    double toolSlowest = 0; // ns
    // Bytes, the highest over all runs of the tool, the warm-up included.
    std::int64_t toolPeak = 0;
};

// The plain per-day aggregate: tests, passed, failed and distinct phones,
// a test passing when every key, every stored answer and every label check
// did (the bits the tool decodes).
QString Aggregate(bool server, const QString& where)
{
    // The two schemas name the same four checks differently; the rest of the pass condition is
    // shared.
    const QString passed = server ? QStringLiteral("is_mac1_ok = 1 AND is_mac2_ok = 1 AND is_sn_ok = 1 AND is_asn_ok = 1")
                                  : QStringLiteral("mac1_ok = 1 AND mac2_ok = 1 AND sn_ok = 1 AND asn_ok = 1");
    // Each mask demands its own bits and ignores the others. With leds, 54 is binary 110110: a
    // stored 55 passes because the extra bit is masked away, while 22 fails for want of the bit
    // worth 32.
    const QString bits = QStringLiteral("(keys & 1073741823) = 1073741823 AND (leds & 54) = 54 AND (display & 7) = 7"
                                        " AND (audio & 15) = 15 AND ");
    // The stored time is turned into UTC before the day is cut off, so the session's time zone
    // cannot move a test to another day. where is either empty or starts with a space and is
    // placed inside the subquery, so the range is applied before grouping.
    if (server)
        return QStringLiteral("SELECT (tested_at AT TIME ZONE 'UTC')::date AS day, count(*) AS tests,"
                              " count(*) FILTER (WHERE passed) AS passed, count(*) FILTER (WHERE NOT passed) AS failed,"
                              " count(DISTINCT lower(mac)) AS phones"
                              " FROM (SELECT tested_at, mac, %1%2 AS passed FROM test_results%3) r"
                              " GROUP BY day ORDER BY day")
            .arg(bits, passed, where);
    // SQLite yields 1 or 0 for the condition, so a sum counts the passes. Times are stored as text
    // whose first ten characters are the day.
    return QStringLiteral("SELECT substr(tested_at, 1, 10) AS day, count(*) AS tests, sum(passed) AS passed,"
                          " count(*) - sum(passed) AS failed, count(DISTINCT upper(mac)) AS phones"
                          " FROM (SELECT tested_at, mac, %1%2 AS passed FROM test_result%3)"
                          " GROUP BY day ORDER BY day")
        .arg(bits, passed, where);
}

// Pairs to run for one figure: the warm-up pairs come first and are not counted.
struct CPlan {
    int reps = 0;
    int warmup = 0;
};

// At 10^5 results this gives 10 counted pairs and one warm-up, at 2.2x10^6 two pairs and at 10^7 a
// single one, both without warm-up. A repsOption of 0 means none was given; a larger value
// replaces the counted pairs, in quick runs too, but leaves the warm-up as it was.
CPlan PlanFor(qint64 size, int repsOption)
{
    CPlan plan;
    // Fewer pairs as each takes longer (today's tool needs minutes at 10^7);
    // the first pair only warms the caches.
    plan.reps = size <= 100000 ? 10 : size <= 1000000 ? 3 : size <= 3000000 ? 2 : 1;
    plan.warmup = size <= 1000000 ? 1 : 0;
    // Quick runs only show that everything still runs.
    if (CBenchStats::Quick())
        plan = {2, 0};
    if (repsOption > 0)
        plan.reps = repsOption;
    return plan;
}

void Measure(const CTools& tools, const CServer& server, const CStore& store, const CBenchHistory& shape,
             const CPlan& plan, QList<COutcome>& outcomes)
{
    // This name is also printed in the figures, so main's embedded store must keep exactly this
    // spelling; any other value is taken for the server.
    const bool onServer = store.backend != u"embedded";
    // A week in the middle of the span (all of it when shorter).
    const int offset = std::max(0, shape.Days() / 2 - 3);
    // Over 365 days the offset is 182 - 3 = 179, so the week covers days 179 to 185 counted from
    // 0. A span of seven days gives offset 0 and is covered whole.
    const QDate since = CBenchHistory::FirstDay().addDays(shape.Days() < 7 ? 0 : offset);
    const QDate until = since.addDays(6);
    const QString from = since.toString(Qt::ISODate), to = until.toString(Qt::ISODate);
    // The tool is given the last day itself, the SQL the day after it as an open end, so both
    // cover the same seven days. In SQLite the comparison is between texts: a bare date sorts
    // before every time on that date, which makes it a correct lower bound and an excluded upper
    // one.
    const QString after = until.addDays(1).toString(Qt::ISODate);
    const QString week = onServer
        ? QStringLiteral(" WHERE tested_at >= '%1T00:00:00Z' AND tested_at < '%2T00:00:00Z'").arg(from, after)
        : QStringLiteral(" WHERE tested_at >= '%1' AND tested_at < '%2'").arg(from, after);

    const QStringList tool = {tools.morvaneDb, QStringLiteral("--settings"), store.settings};
    // Builds the plain client's command for this store. csv matters only to sqlite3; on the server
    // the COPY statement itself names the format, and the aggregates need none.
    const auto baseline = [&](const QString& sql, bool csv) {
        if (onServer)
            return Psql(tools, server, store.database, sql);
        QStringList command = {tools.sqlite3, QStringLiteral("-readonly"), QStringLiteral("-batch")};
        if (csv)
            command += {QStringLiteral("-csv"), QStringLiteral("-header")};
        return command + QStringList{store.file, sql};
    };
    const QString client = onServer ? QStringLiteral("psql") : QStringLiteral("sqlite3");
    // One figure to measure: the words for its printed row and the two complete commands that are
    // paired.
    struct CCase {
        Figure figure;
        QString name, range, against;
        QStringList tool, baseline;
    };
    // Reports are asked for as csv and each is set against the aggregate over the same range. The
    // full listing is set against a dump in the same id order, with a header line on both
    // backends.
    const QList<CCase> cases = {
        {ReportAll, QStringLiteral("report"), QStringLiteral("all days"), client + QStringLiteral(" aggregate"),
         tool + QStringList{QStringLiteral("report"), QStringLiteral("--format"), QStringLiteral("csv")},
         baseline(Aggregate(onServer, QString()), false)},
        {ReportWeek, QStringLiteral("report"), QStringLiteral("one week"),
         client + QStringLiteral(" aggregate of the week"),
         tool + QStringList{QStringLiteral("report"), QStringLiteral("--since"), from, QStringLiteral("--until"), to,
                            QStringLiteral("--format"), QStringLiteral("csv")},
         baseline(Aggregate(onServer, week), false)},
        {ListResults, QStringLiteral("list-results"), QStringLiteral("all"),
         onServer ? QStringLiteral("psql COPY TO STDOUT") : QStringLiteral("sqlite3 -csv"),
         tool + QStringList{QStringLiteral("list-results")},
         onServer ? baseline(QStringLiteral("COPY (SELECT * FROM test_results ORDER BY id) TO STDOUT (FORMAT csv, HEADER)"),
                             false)
                  : baseline(QStringLiteral("SELECT * FROM test_result ORDER BY id"), true)},
    };
    for (const CCase& c : cases) {
        const QString where = QStringLiteral("%1, %2, %3").arg(store.backend, Label(store.size), c.range);
        const QString figure = QStringLiteral("B8 %1 (%2) vs %3").arg(c.name, where, c.against);
        CBenchStats stats;
        std::int64_t toolPeak = 0, basePeak = 0;
        QString failed;
        // Remembers the first failure and from then on returns 0 without starting anything, so a
        // failing tool does not cost another long baseline run. The peak is raised only by runs
        // that succeeded.
        const auto run = [&](const QStringList& command, std::int64_t& peak) -> std::int64_t {
            if (!failed.isEmpty())
                return 0;
            const CBenchProcess::CResult r = CBenchProcess::Run(command);
            if (!r.ok) {
                failed = r.why;
                return 0;
            }
            peak = std::max(peak, r.peakBytes);
            return r.ns;
        };
        for (int i = 0; i < plan.warmup + plan.reps && failed.isEmpty(); ++i) {
            // Pair calls both functions and hands back the tool's time first, the baseline's
            // second. The check after it keeps a pair with a failed half, whose time is a
            // meaningless 0, out of the statistics.
            const auto [a, b] = stats.Pair([&] { return run(c.tool, toolPeak); }, [&] { return run(c.baseline, basePeak); });
            if (i >= plan.warmup && failed.isEmpty())
                stats.Add(a, b);
        }
        // A failure drops this figure with all its pairs and records no outcome, so the targets
        // are judged without it. The remaining cases of the store still run.
        if (!failed.isEmpty()) {
            CBenchStats::PrintSkipped(figure, failed);
            continue;
        }
        stats.PrintRow(figure);
        // The baseline's peak is raised to at least 1 byte before dividing, so that a reading of 0
        // cannot cause a division by zero.
        CBenchStats::PrintPlainRow(QStringLiteral("B8 peak memory, %1 (%2) vs %3").arg(c.name, where, c.against),
                                   CBenchStats::Bytes(double(toolPeak)), CBenchStats::Bytes(double(basePeak)),
                                   QString::number(double(toolPeak) / double(std::max<std::int64_t>(basePeak, 1)), 'f', 2),
                                   QString::number(plan.warmup + plan.reps));
        outcomes.append({where, c.figure, store.size, stats.PairedRatio(), stats.StationPercentile(1.0), toolPeak});
    }
}

// One row per target: the worst case measured, the target, and whether all met it.
void PrintTarget(const QString& name, const QString& target, const QList<COutcome>& outcomes,
                 const std::function<bool(const COutcome&)>& applies, const std::function<double(const COutcome&)>& value,
                 const std::function<QString(double)>& shown, double limit, const QString& none)
{
    // Points into outcomes, which does not change during the call. It stays null when no outcome
    // applies, and that prints a skipped row with the text of none instead of a target met by
    // nothing.
    const COutcome* worst = nullptr;
    int cases = 0, met = 0;
    for (const COutcome& o : outcomes) {
        if (!applies(o))
            continue;
        // Larger values count as worse, so value must grow with badness. With a limit of 2 and
        // ratios 1.60, 2.30 and 1.90, two of three are met, the worst is 2.30 and the row says NOT
        // met (2 of 3).
        ++cases;
        if (value(o) <= limit)
            ++met;
        if (!worst || value(o) > value(*worst))
            worst = &o;
    }
    const QString figure = QStringLiteral("B8 target: ") + name;
    if (!worst) {
        CBenchStats::PrintSkipped(figure, none);
        return;
    }
    CBenchStats::PrintPlainRow(figure, QStringLiteral("worst %1 (%2)").arg(shown(value(*worst)), worst->where), target,
                               met == cases ? QStringLiteral("met") : QStringLiteral("NOT met (%1 of %2)").arg(met).arg(cases),
                               QString::number(cases));
}

// Reads the --sizes list: blanks around a number are accepted, an empty part is not. "1000000,
// 100000,1000000" becomes 100000 and 1000000, without the double and in ascending order. On
// failure sizes has already been cleared and may hold a part of the list, so the caller must not
// use it.
bool ParseSizes(const QString& text, QList<qint64>& sizes)
{
    sizes.clear();
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const qint64 size = part.trimmed().toLongLong(&ok);
        // A hundred million results is fifty lines for three years; more is no factory.
        if (!ok || size < 1 || size > 100000000)
            return false;
        if (!sizes.contains(size))
            sizes.append(size);
    }
    std::sort(sizes.begin(), sizes.end());
    return !sizes.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Has to come before the default sizes are chosen, because Quick() decides between them.
    CBenchStats::ReadOptions(args);
    int repsOption = 0;
    QList<qint64> sizes = CBenchStats::Quick() ? QList<qint64>{100000}
                                               : QList<qint64>{100000, 1000000, 2200000, 10000000};
    // Looks at just the two options that matter here and passes over the rest. Each takes the
    // argument after it by advancing i, so a value is not read as an option.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--reps" && i + 1 < args.size()) {
            // Text that is no number converts to 0 and is raised to 1, so a given --reps cannot be
            // mistaken for the 0 that means not given.
            repsOption = std::max(1, args[++i].toInt());
        } else if (args[i] == u"--sizes") {
            if (i + 1 >= args.size() || !ParseSizes(args[++i], sizes)) {
                std::fprintf(stderr, "bench_b8_reports: --sizes takes numbers of results from 1 to 100000000,"
                                     " separated by commas\n");
                return 2;
            }
        }
    }

    CTools tools;
    // Relative to the benchmark's own folder, so both have to sit in their places in the build
    // tree.
    tools.morvaneDb = QCoreApplication::applicationDirPath() + QStringLiteral("/../morvane-db/morvane-db");
    tools.sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    tools.psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    // Nothing can be filled or measured without the tool, so the whole run ends here, whereas a
    // missing client or server skips only its backend.
    if (!QFileInfo(tools.morvaneDb).isExecutable()) {
        CBenchStats::PrintSkipped(QStringLiteral("B8"), QStringLiteral("no morvane-db beside the benchmarks"));
        return 1;
    }
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/probe_b8_peak");
    if (!QFileInfo(probe).isExecutable()) {
        CBenchStats::PrintSkipped(QStringLiteral("B8"), QStringLiteral("no probe_b8_peak beside the benchmark"));
        return 1;
    }
    // Set before the first child process is started, since filling runs its commands through
    // CBenchProcess as well.
    CBenchProcess::SetProbe(probe);
    // Days are UTC days on both sides: the tool's report counts local days.
    qputenv("TZ", "UTC");
    QString base = qEnvironmentVariable("MORVANE_BENCH_DIR");
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath();
    // The settings name the files absolutely: a relative name counts from their folder.
    base = QDir(base).absoluteFilePath(QStringLiteral("b8-reports"));

    // Also puts the password into the environment, so it has to come before any psql is started.
    const CServer server = ServerFromEnvironment();
    QList<COutcome> outcomes;
    int status = 0;
    for (const qint64 size : std::as_const(sizes)) {
        // Built from the size alone, just as the fill functions build theirs, so its number of
        // days also fits a database kept from an earlier run. It is used for its shape only; no
        // tests are drawn from it.
        const CBenchHistory shape(size);
        const CPlan plan = PlanFor(size, repsOption);
        std::fprintf(stderr, "bench_b8_reports: %lld results: %d line(s) over %d days\n",
                     static_cast<long long>(size), shape.Lines(), shape.Days());
        QList<CStore> stores;
        const QString label = Label(size);
        QString why;
        bool filled = false;
        CStore file{QStringLiteral("embedded"), size, {}, {}, {}};
        auto t0 = CBenchStats::Now();
        // A client that is not installed is a skip and leaves the exit status alone. A preparation
        // that fails sets it to 1, but the other backend and the other sizes still get their turn.
        if (tools.sqlite3.isEmpty()) {
            CBenchStats::PrintSkipped(QStringLiteral("B8 embedded, ") + label, QStringLiteral("no sqlite3 client"));
        } else if (!PrepareFile(tools, base, size, file.file, file.settings, why, filled)) {
            CBenchStats::PrintSkipped(QStringLiteral("B8 embedded, ") + label, why);
            status = 1;
        } else {
            // The filling time is reported only when something was filled; a reused database would
            // show a meaningless few milliseconds.
            if (filled)
                std::fprintf(stderr, "bench_b8_reports: filled the embedded file in %s\n",
                             qPrintable(CBenchStats::Duration(double(CBenchStats::Now() - t0))));
            stores.append(file);
        }
        CStore onServer{QStringLiteral("PostgreSQL"), size, {}, {}, {}};
        // Started afresh, so that the server's filling time does not include the embedded file's.
        t0 = CBenchStats::Now();
        if (!server.present || tools.psql.isEmpty()) {
            CBenchStats::PrintSkipped(QStringLiteral("B8 PostgreSQL, ") + label,
                                      QStringLiteral("no server in MORVANE_TEST_PG_* or no psql"));
        } else if (!PrepareServer(tools, server, base, size, onServer.database, onServer.settings, why, filled)) {
            CBenchStats::PrintSkipped(QStringLiteral("B8 PostgreSQL, ") + label, why);
            status = 1;
        } else {
            if (filled)
                std::fprintf(stderr, "bench_b8_reports: filled the PostgreSQL database in %s\n",
                             qPrintable(CBenchStats::Duration(double(CBenchStats::Now() - t0))));
            stores.append(onServer);
        }
        // Both backends of a size are prepared before either is measured, so no filling happens
        // between two figures of the same size. With neither ready the list is empty and the next
        // size follows.
        for (const CStore& store : std::as_const(stores))
            Measure(tools, server, store, shape, plan, outcomes);
    }

    const auto ratio = [](double r) { return QStringLiteral("%1x").arg(r, 0, 'f', 2); };
    const auto paired = [](const COutcome& o) { return o.pairedRatio; };
    // Takes in both report figures, over all days and over the week, for every size and backend
    // measured.
    PrintTarget(QStringLiteral("a report over any range at most 2x the plain aggregate (paired ratio)"),
                QStringLiteral("at most 2x"), outcomes, [](const COutcome& o) { return o.figure != ListResults; }, paired,
                ratio, 2.0, QStringLiteral("no report measured"));
    // Applies to exactly 2200000 results, which the full default sizes include and the quick ones
    // do not. It judges the slowest counted run, not a middle value.
    PrintTarget(QStringLiteral("a one-week report on 2.2x10^6 results under 1 s (slowest run)"),
                QStringLiteral("under 1 s"), outcomes,
                [](const COutcome& o) { return o.figure == ReportWeek && o.size == 2200000; },
                [](const COutcome& o) { return o.toolSlowest; }, [](double ns) { return CBenchStats::Duration(ns); },
                1e9, QStringLiteral("no 2.2x10^6 in this run (--sizes)"));
    // Covers every figure from ten million results upward, larger --sizes included. Only the
    // tool's memory is held to the limit, not the client's.
    PrintTarget(QStringLiteral("peak memory of any report or export at 10^7 results under 64 MiB"),
                QStringLiteral("under 64 MiB"), outcomes, [](const COutcome& o) { return o.size >= 10000000; },
                [](const COutcome& o) { return double(o.toolPeak); }, [](double b) { return CBenchStats::Bytes(b); },
                64.0 * 1024 * 1024, QStringLiteral("no 10^7 in this run (--sizes)"));
    PrintTarget(QStringLiteral("list-results at most 1.5x the plain dump (paired ratio)"), QStringLiteral("at most 1.5x"),
                outcomes, [](const COutcome& o) { return o.figure == ListResults; }, paired, ratio, 1.5,
                QStringLiteral("no list-results measured"));
    // Becomes 1 only when a store could not be prepared. A figure skipped because a command failed
    // while being measured leaves it as it was.
    return status;
}
