// The four database calls, one connection each as the station makes them:
// on the embedded file against the same statements through the sqlite3 C
// API, and over ODBC on PostgreSQL against a plain unixODBC program, with a
// connection that does nothing beside them; then the ODBC rows again in a
// second process whose driver manager pools connections, both sides alike.

#include "CBenchDb.h"
#include "CBenchStats.h"
#include "CSettings.h"
#include "CStationDb.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <functional>

namespace {

// Warm-up, then pairs, the station's call first in every other pair and the
// baseline's first in the rest, so that neither always finds the server just
// woken by the other.
bool Measure(const QString& figure, const std::function<bool()>& station, const std::function<bool()>& baseline)
{
    CBenchStats stats;
    for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps(); ++i) {
        const bool stationFirst = i % 2 == 0;
        const auto t0 = CBenchStats::Now();
        const bool first = stationFirst ? station() : baseline();
        const auto t1 = CBenchStats::Now();
        const bool second = stationFirst ? baseline() : station();
        const auto t2 = CBenchStats::Now();
        const bool a = stationFirst ? first : second;
        const bool b = stationFirst ? second : first;
        if (!a || !b) {
            std::fprintf(stderr, "bench: %s failed (station %d, baseline %d)\n", qPrintable(figure), a, b);
            CBenchStats::PrintSkipped(figure, QStringLiteral("a call failed"));
            return false;
        }
        if (i >= CBenchStats::Warmup())
            stationFirst ? stats.Add(t1 - t0, t2 - t1) : stats.Add(t2 - t1, t1 - t0);
    }
    stats.PrintRow(figure);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    const auto folder = CBenchDb::MakeFolder();
    // The driver manager reads its driver list once per process: the pooled
    // rows come from a second run of this program.
    const bool pooled = !qEnvironmentVariableIsEmpty("MORVANE_BENCH_POOLED");
    const QString odbc = pooled ? QStringLiteral("ODBC PostgreSQL pooled") : QStringLiteral("ODBC PostgreSQL");
    const QString baseline = pooled ? QStringLiteral("unixODBC C pooled") : QStringLiteral("unixODBC C");

    QString dbFile, settings, why;
    if (pooled) {
        // Only the server's rows.
    } else if (CBenchDb::MakeEmbedded(folder->path(), dbFile, settings, why)) {
        CBenchDb::CSqlite bare(settings);
        for (int c = 0; c < CBenchDb::kCalls; ++c) {
            const auto call = CBenchDb::Call(c);
            Measure(QStringLiteral("B6 %1 embedded vs sqlite3 C API").arg(QLatin1String(CBenchDb::CallName(call))),
                    [call] { return CBenchDb::Station(call); }, [&bare, call] { return bare.Run(call); });
        }
    } else {
        CBenchStats::PrintSkipped(QStringLiteral("B6 embedded"), why);
    }

    if (CBenchDb::MakeServerSettings(folder->path(), settings, why)) {
        CBenchDb::COdbc bare(CStationDb::GetConnectionString());
        for (int c = 0; c < CBenchDb::kCalls; ++c) {
            const auto call = CBenchDb::Call(c);
            Measure(QStringLiteral("B6 %1 %2 vs %3").arg(QLatin1String(CBenchDb::CallName(call)), odbc, baseline),
                    [call] { return CBenchDb::Station(call); }, [&bare, call] { return bare.Run(call); });
        }
        // What a call costs that does nothing but connect: the floor under
        // every call above.
        Measure(pooled ? QStringLiteral("B6 sp_GetPhoneInfo ODBC pooled vs connect-only pooled")
                       : QStringLiteral("B6 sp_GetPhoneInfo ODBC vs connect-only"),
                [] { return CBenchDb::Station(CBenchDb::GetPhoneInfo); }, [&bare] { return bare.ConnectOnly(); });
    } else {
        CBenchStats::PrintSkipped(QStringLiteral("B6 %1").arg(odbc), why);
        return 0;
    }
    if (pooled)
        return 0;

    std::fflush(stdout);
    if (!CBenchDb::MakePooledDriverList(folder->path(), why)) {
        CBenchStats::PrintSkipped(QStringLiteral("B6 ODBC PostgreSQL pooled"), why);
        return 0;
    }
    QProcess twin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ODBCSYSINI"), folder->path());
    env.insert(QStringLiteral("MORVANE_BENCH_POOLED"), QStringLiteral("1"));
    twin.setProcessEnvironment(env);
    twin.setProcessChannelMode(QProcess::ForwardedChannels);
    twin.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!twin.waitForFinished(-1) || twin.exitStatus() != QProcess::NormalExit || twin.exitCode() != 0)
        CBenchStats::PrintSkipped(QStringLiteral("B6 ODBC PostgreSQL pooled"), QStringLiteral("the pooled run failed"));
    return 0;
}
