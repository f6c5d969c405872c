// Memory over many whole test runs in one process: resident set and heap in
// use after runs 1, 2, 10, 100, 1000 and 2000, each against run 2 (the first
// run loads what stays loaded), with the threads alive then. With --runs N it
// does N runs and nothing else, for a leak check under LeakSanitizer.
//
// The heap figure is glibc's count of bytes in blocks not free. glibc keeps
// up to seven freed blocks of each small size per thread for reuse and counts
// them as in use; they fill over thousands of runs (some 65 KiB after 1,500
// here) and read as growth the station does not have. So the program runs
// itself again with that cache off, and the figure is of blocks the process
// holds.

#include "CBenchDb.h"
#include "CBenchRun.h"
#include "CBenchStats.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double RssBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return -1;
}

double HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// Threads alive now: Qt's global pool keeps the raster engine's helpers
// for 30 s after their last job, each with some heap of its own.
int Threads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

constexpr char kNoThreadCache[] = "glibc.malloc.tcache_count=0";

bool ThreadCacheOff()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, kNoThreadCache);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ThreadCacheOff()) {
        std::string tunables = kNoThreadCache;
        if (const char* old = std::getenv("GLIBC_TUNABLES"); old && *old)
            tunables = std::string(old) + ':' + tunables;
        setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
        execv("/proc/self/exe", argv);
        // Still here: measured with the cache on, and the rows say so.
    }
    const bool cacheOff = ThreadCacheOff();
    QApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    int runs = CBenchStats::Scaled(2000, 10);
    bool leakCheck = false;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size()) {
        runs = arguments[at + 1].toInt();
        leakCheck = true;
    }
    int result = 0;
    {
        const auto folder = CBenchDb::MakeFolder();
        QString dbFile, settings, why;
        CBenchStation station;
        if (!CBenchDb::MakeEmbedded(folder->path(), dbFile, settings, why) || !station.Setup(folder->path(), why)) {
            CBenchStats::PrintSkipped(QStringLiteral("B5"), why);
            return 1;
        }
        const QList<int> marks = {1, 2, 10, 100, 1000, 2000};
        QList<double> rss, heap;
        QList<int> at, threads;
        for (int run = 1; run <= runs; ++run) {
            alarm(60);
            if (!station.Run({})) {
                CBenchStats::PrintSkipped(QStringLiteral("B5"), QStringLiteral("test run %1 did not pass").arg(run));
                result = 1;
                break;
            }
            if (marks.contains(run) || run == runs) {
                // Whatever the run left for later deletion goes first.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                at.append(run);
                rss.append(RssBytes());
                heap.append(HeapBytes());
                threads.append(Threads());
            }
        }
        alarm(0);
        if (leakCheck) {
            std::printf("b5: %d runs done\n", runs);
        } else if (result == 0) {
            const qsizetype second = at.size() > 1 ? 1 : 0;
            for (qsizetype i = 0; i < at.size(); ++i) {
                CBenchStats::PrintPlainRow(QStringLiteral("B5 RSS after run %1 (vs run %2)").arg(at[i]).arg(at[second]),
                                           CBenchStats::Bytes(rss[i]), CBenchStats::Bytes(rss[second]),
                                           QString::number(rss[i] / rss[second], 'f', 3), QString::number(at[i]));
            }
            for (qsizetype i = 0; i < at.size(); ++i) {
                CBenchStats::PrintPlainRow(
                    QStringLiteral("B5 heap in use after run %1 (vs run %2; %3 thread%4%5)")
                        .arg(at[i])
                        .arg(at[second])
                        .arg(threads[i])
                        .arg(threads[i] == 1 ? QString() : QStringLiteral("s"))
                        .arg(cacheOff ? QString() : QStringLiteral(", glibc's thread cache on")),
                    CBenchStats::Bytes(heap[i]), CBenchStats::Bytes(heap[second]),
                    QString::number(heap[i] / heap[second], 'f', 3), QString::number(at[i]));
            }
        }
    }
    return result;
}
