// The four database calls, one connection each as the station makes them:
// on the embedded file against the same statements through the sqlite3 C
// API, and over ODBC on PostgreSQL against a plain unixODBC program, with a
// connection that does nothing beside them.

#include "CBenchDb.h"
#include "CBenchStats.h"
#include "CSettings.h"
#include "CStationDb.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>

namespace {

// Warm-up, then pairs: the station's call, then the baseline's.
bool Measure(const QString& figure, const std::function<bool()>& station, const std::function<bool()>& baseline)
{
    CBenchStats stats;
    for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps(); ++i) {
        const auto t0 = CBenchStats::Now();
        const bool a = station();
        const auto t1 = CBenchStats::Now();
        const bool b = baseline();
        const auto t2 = CBenchStats::Now();
        if (!a || !b) {
            std::fprintf(stderr, "bench: %s failed (station %d, baseline %d)\n", qPrintable(figure), a, b);
            CBenchStats::PrintSkipped(figure, QStringLiteral("a call failed"));
            return false;
        }
        if (i >= CBenchStats::Warmup())
            stats.Add(t1 - t0, t2 - t1);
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

    QString dbFile, settings, why;
    if (CBenchDb::MakeEmbedded(folder->path(), dbFile, settings, why)) {
        CBenchDb::CSqlite bare(dbFile);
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
            Measure(QStringLiteral("B6 %1 ODBC PostgreSQL vs unixODBC C").arg(QLatin1String(CBenchDb::CallName(call))),
                    [call] { return CBenchDb::Station(call); }, [&bare, call] { return bare.Run(call); });
        }
        // What a call costs that does nothing but connect: the floor under
        // every call above.
        Measure(QStringLiteral("B6 sp_GetPhoneInfo ODBC vs connect-only"),
                [] { return CBenchDb::Station(CBenchDb::GetPhoneInfo); }, [&bare] { return bare.ConnectOnly(); });
    } else {
        CBenchStats::PrintSkipped(QStringLiteral("B6 ODBC PostgreSQL"), why);
    }
    return 0;
}
