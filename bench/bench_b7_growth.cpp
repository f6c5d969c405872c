// How a call's cost grows with the records: each of the four calls on a file
// (and a PostgreSQL database) holding 10^4 and 10^6 stored results, paired
// with the same call on one holding a single result. And morvane-db
// list-results on the largest file against sqlite3 -csv on the same rows.

#include "CBenchDb.h"
#include "CBenchStats.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CStationDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

// Measures how much a database call slows down as stored results pile up. main makes one store per
// size, each named by its own settings file, fills the larger ones with FillFile or FillServer and
// hands them to Compare. Compare switches settings between a large store and the single-result one
// and times the same call on both, so the ratio is the growth. Last, Time runs the listing tool
// and the sqlite3 client as child processes on the largest embedded file. While the PostgreSQL
// stores are made, main overrides MORVANE_TEST_PG_DATABASE, and it puts the value back before
// comparing.
extern char** environ;

namespace {

// Fills an embedded file up to count results: distinct phones, each with its
// result, its phone record and its password status, as after count tests.
bool FillFile(const QString& file, int count)
{
    sqlite3* db = nullptr;
    // Opened without the create flag, so the file and its tables must be there already;
    // MakeEmbedded has to run first.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(db);
        return false;
    }
    // Adds count - 1 rows to the one result the store starts with: for 10000, i runs from 1 to
    // 9999 and the last mac is 04000000270F. The count must be above 1, since the recursion yields
    // its first row whatever the limit. Only the text %1 is replaced, which none of the printf and
    // strftime formats contain. The results go in first because the phone and password rows are
    // selected from them.
    const QByteArray sql = QByteArrayLiteral(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
        " INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
        "  mac1_ok, mac2_ok, sn_ok, asn_ok, run_id)"
        " SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), printf('04%010X', i), printf('05%010X', i),"
        "  printf('E%011d', i), printf('S%011d', i), 1073741823, 54, 15, 7, 1, 1, 1, 1,"
        "  printf('%08X-0000-4000-8000-%012X', i, i) FROM n;"
        "INSERT OR IGNORE INTO phone (mac, mac2, asn, sn, updated_at)"
        " SELECT mac, mac2, asn, sn, tested_at FROM test_result WHERE mac LIKE '04%';"
        "INSERT OR IGNORE INTO password_status (mac, is_set, set_at, run_id)"
        " SELECT mac, 1, tested_at, run_id FROM test_result WHERE mac LIKE '04%';"
        "COMMIT;").replace("%1", QByteArray::number(count - 1));
    char* message = nullptr;
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "bench: filling %s: %s\n", qPrintable(file), message);
    sqlite3_free(message);
    // Closing also rolls back the transaction if a statement failed before COMMIT, so a failed
    // fill leaves no rows behind.
    sqlite3_close(db);
    return ok;
}

bool FillServer(CBenchDb::COdbc& server, int count)
{
    // generate_series includes its upper end, so count - 1 rows are added, as in FillFile. The
    // statements are chained: phones and password history are read back from test_results, and
    // ANALYZE comes last so that the planner's statistics describe the filled tables.
    const QByteArray n = QByteArray::number(count - 1);
    // Every result and report with its run, as the station stores them.
    return server.Exec("INSERT INTO test_results (mac, mac2, asn, sn, keys, leds, audio, display,"
                       " is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, run_id)"
                       " SELECT '04' || lpad(to_hex(i), 10, '0'), '05' || lpad(to_hex(i), 10, '0'),"
                       " 'E' || lpad(i::text, 11, '0'), 'S' || lpad(i::text, 11, '0'),"
                       " 1073741823, 54, 15, 7, 1, 1, 1, 1,"
                       " lpad(to_hex(i), 8, '0') || '-0000-4000-8000-' || lpad(to_hex(i), 12, '0')"
                       " FROM generate_series(1, " + n + ") AS i")
        && server.Exec("INSERT INTO phones (mac, mac2, asn, sn, pwd_set)"
                       " SELECT mac, mac2, asn, sn, true FROM test_results WHERE mac LIKE '04%'"
                       " ON CONFLICT DO NOTHING")
        && server.Exec("INSERT INTO password_history (mac, pwd_set, run_id)"
                       " SELECT mac, true, run_id FROM test_results WHERE mac LIKE '04%'")
        && server.Exec("ANALYZE");
}

struct Store {
    QString label;    // "10^4"
    QString settings; // the settings file naming it
};

void Compare(const QString& where, const Store& small, const QList<Store>& large)
{
    for (const Store& big : large) {
        for (int c = 0; c < CBenchDb::kCalls; ++c) {
            const auto call = CBenchDb::Call(c);
            CBenchStats stats;
            bool ok = true;
            for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps() && ok; ++i) {
                // The settings are switched before the clock is read, here and for the small
                // store, so that the switch is in neither time.
                CSettings::SetFile(big.settings);
                auto t0 = CBenchStats::Now();
                ok = CBenchDb::Station(call);
                const auto a = CBenchStats::Now() - t0;
                CSettings::SetFile(small.settings);
                t0 = CBenchStats::Now();
                // The small store's call runs even when the large one's failed; putting ok second
                // keeps the earlier failure from being lost.
                ok = CBenchDb::Station(call) && ok;
                const auto b = CBenchStats::Now() - t0;
                if (i >= CBenchStats::Warmup())
                    stats.Add(a, b);
            }
            const QString figure = QStringLiteral("B7 %1 %2, %3 vs 1 stored results")
                                       .arg(QLatin1String(CBenchDb::CallName(call)), where, big.label);
            // One failed call ends the loop and drops the whole row, including the pairs already
            // gathered, and the next call is still measured.
            if (ok)
                stats.PrintRow(figure);
            else
                CBenchStats::PrintSkipped(figure, QStringLiteral("a call failed"));
        }
    }
}

// Runs a program with its standard output going to /dev/null; its time.
std::int64_t Time(const QStringList& command)
{
    // argv borrows its pointers from these byte arrays, so they are all in place before the first
    // pointer is taken and live until the child has been waited for.
    QList<QByteArray> storage;
    for (const QString& part : command)
        storage.append(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = CBenchStats::Now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // No child exists when spawning fails, so there is nothing to wait for. Zero stands for
    // failure here and below, which callers must test before using the time.
    if (rc != 0)
        return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    // The time runs from before the spawn to the child's end, so it includes starting the program.
    // A signal or a nonzero exit code gives 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CBenchStats::Now() - t0 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    const auto folder = CBenchDb::MakeFolder();
    // Quick runs stop at 10^4: filling 10^6 takes longer than they may.
    QList<int> sizes = {10000};
    if (!CBenchStats::Quick())
        sizes.append(1000000);
    // Knows just the sizes used here: whatever is not 10000 is shown as 10^6, so a new size needs
    // its own label.
    const auto label = [](int size) { return size == 10000 ? QStringLiteral("10^4") : QStringLiteral("10^6"); };

    // Embedded: a file per size, each with the envelope and the phone of the calls.
    QList<Store> files;
    QString largestFile;
    // Sizes must ascend: the store of 1 comes first because Compare takes it as the small one, and
    // the last pass leaves the largest file in largestFile.
    for (int size : QList<int>{1} + sizes) {
        const QString dir = folder->path() + QStringLiteral("/size-%1").arg(size);
        QDir().mkpath(dir);
        QString file, settings, why;
        if (!CBenchDb::MakeEmbedded(dir, file, settings, why) || (size > 1 && !FillFile(file, size))) {
            CBenchStats::PrintSkipped(QStringLiteral("B7 embedded"), why.isEmpty() ? QStringLiteral("filling failed") : why);
            return 1;
        }
        files.append({size == 1 ? QStringLiteral("1") : label(size), settings});
        largestFile = file;
    }
    Compare(QStringLiteral("embedded"), files.first(), files.mid(1));

    // PostgreSQL: one database per size (run-benchmarks.sh makes them).
    QList<Store> servers;
    const QString base = qEnvironmentVariable("MORVANE_TEST_PG_DATABASE");
    for (int size : QList<int>{1} + sizes) {
        const QString database = size == 1 ? qEnvironmentVariable("MORVANE_BENCH_PG_DB_1")
                                           : qEnvironmentVariable(size == 10000 ? "MORVANE_BENCH_PG_DB_4"
                                                                                : "MORVANE_BENCH_PG_DB_6");
        if (base.isEmpty() || database.isEmpty())
            break;
        // MakeServerSettings is steered through this variable, so each pass points it at the
        // database of its size before asking for settings.
        qputenv("MORVANE_TEST_PG_DATABASE", database.toUtf8());
        const QString dir = folder->path() + QStringLiteral("/server-%1").arg(size);
        QDir().mkpath(dir);
        QString settings, why;
        if (!CBenchDb::MakeServerSettings(dir, settings, why))
            break;
        CBenchDb::COdbc server(CStationDb::GetConnectionString());
        if (size > 1 && !FillServer(server, size))
            break;
        servers.append({size == 1 ? QStringLiteral("1") : label(size), settings});
    }
    qputenv("MORVANE_TEST_PG_DATABASE", base.toUtf8());
    // A break above leaves the list short. Then nothing is compared on the server, even if some
    // sizes were filled: a full run needs three stores, a quick one two.
    if (servers.size() == sizes.size() + 1)
        Compare(QStringLiteral("PostgreSQL"), servers.first(), servers.mid(1));
    else
        CBenchStats::PrintSkipped(QStringLiteral("B7 PostgreSQL"),
                                  QStringLiteral("no databases of each size (tools/run-benchmarks.sh makes them)"));

    // The whole list, from the largest file.
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../morvane-db/morvane-db");
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QString figure = QStringLiteral("B7 list-results on %1 rows vs sqlite3 -csv").arg(label(sizes.last()));
    if (sqlite3.isEmpty() || !QFile::exists(tool)) {
        CBenchStats::PrintSkipped(figure, QStringLiteral("sqlite3 or morvane-db missing"));
        return 0;
    }
    // The columns are listed by name and ordered by id, so that sqlite3 does not depend on the
    // table's own column order.
    const QString query = QStringLiteral("SELECT ") + CSqliteAdmin::ResultColumns().join(QStringLiteral(", "))
        + QStringLiteral(" FROM test_result ORDER BY id");
    CBenchStats list;
    const int reps = CBenchStats::Scaled(10, 1);
    // The first pair only warms the caches: with reps at 10 there are 11 pairs run and 10 counted.
    for (int i = 0; i < 1 + reps; ++i) {
        const auto a = Time({tool, QStringLiteral("--settings"), files.last().settings, QStringLiteral("list-results")});
        const auto b = Time({sqlite3, QStringLiteral("-csv"), QStringLiteral("-header"), largestFile, query});
        if (a <= 0 || b <= 0) {
            CBenchStats::PrintSkipped(figure, QStringLiteral("a listing failed"));
            return 1;
        }
        if (i >= 1)
            list.Add(a, b);
    }
    list.PrintRow(figure);
    return 0;
}
