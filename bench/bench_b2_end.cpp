// The last answer: from the click on Yes to the end command ("END1" and the
// password hash) at the phone, all of it the stored result, on the embedded
// file and on PostgreSQL. The baseline stores the same record through the
// bare C API (sqlite3, unixODBC) and writes the same frame.

#include "CBenchDb.h"
#include "CBenchRun.h"
#include "CBenchStats.h"
#include "CStationDb.h"

#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

bool Measure(const QString& figure, CBenchStation& station, CBareWindow& bare, CBenchPhone& barePhone,
             const std::function<bool()>& bareStore)
{
    CBenchStats stats;
    bool stored = true;
    bare.m_onClick = [&] {
        if (!bareStore()) {
            std::fprintf(stderr, "bench: the baseline's store failed\n");
            stored = false;
        }
        bare.SendFrame("END1" + CBenchDb::kHash.toLatin1());
    };
    CBenchStation::Hooks hooks;
    hooks.answer = [&](CBenchTestDlg& dlg, CBenchPhone& phone, int step) {
        if (step != STEP_AUDIO_PHONE_MIC) {
            CBenchStation::ClickYes(dlg);
            return;
        }
        phone.WaitFor(CBenchStation::Command(step)); // nothing of the step before still on its way
        const auto stationSide = [&] {
            const qsizetype index = phone.Count();
            const auto t0 = CBenchStats::Now();
            CBenchStation::ClickYes(dlg);
            const auto end = phone.WaitFor(index) - t0;
            if (!phone.At(index).text.startsWith("END1")) {
                std::fprintf(stderr, "bench: the phone got %s, not the end command\n",
                             phone.At(index).text.constData());
                stored = false;
            }
            return end;
        };
        const auto bareSide = [&] {
            const qsizetype index = barePhone.Count();
            const auto t0 = CBenchStats::Now();
            QTest::mouseClick(&bare.m_button, Qt::LeftButton);
            return barePhone.WaitFor(index) - t0;
        };
        // Either may find the file and the disk as the other just left them.
        const auto [end, bareEnd] = stats.Pair(stationSide, bareSide);
        stats.Offer(end, bareEnd);
    };
    while (!stats.Full()) {
        alarm(60);
        const bool passed = station.Run(hooks);
        if (!passed || !stored) {
            std::fprintf(stderr, "bench: %s: run passed %d, stored %d\n", qPrintable(figure), passed, stored);
            CBenchStats::PrintSkipped(figure, QStringLiteral("a test run did not pass"));
            return false;
        }
    }
    alarm(0);
    stats.PrintRow(figure);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    const auto folder = CBenchDb::MakeFolder();
    QString dbFile, settings, why;
    CBenchStation station;
    CBareWindow bare;
    CBenchPhone barePhone(QByteArray(), false);
    if (!station.Setup(folder->path(), why) || !bare.Connect(barePhone)) {
        CBenchStats::PrintSkipped(QStringLiteral("B2"), why);
        return 1;
    }
    bare.show();

    if (CBenchDb::MakeEmbedded(folder->path(), dbFile, settings, why)) {
        CBenchDb::CSqlite sqlite(settings);
        Measure(QStringLiteral("B2 last Yes → END1 at the phone, embedded"), station, bare, barePhone,
                [&] { return sqlite.Run(CBenchDb::StoreTestResults); });
    } else {
        CBenchStats::PrintSkipped(QStringLiteral("B2 embedded"), why);
    }
    if (CBenchDb::MakeServerSettings(folder->path(), settings, why)) {
        CBenchDb::COdbc odbc(CStationDb::GetConnectionString());
        Measure(QStringLiteral("B2 last Yes → END1 at the phone, PostgreSQL"), station, bare, barePhone,
                [&] { return odbc.Run(CBenchDb::StoreTestResults); });
    } else {
        CBenchStats::PrintSkipped(QStringLiteral("B2 PostgreSQL"), why);
    }
    return 0;
}
