// Memory over many whole test runs in one process: resident set and heap in
// use after runs 1, 2, 10, 100 and 1000, each against run 2 (the first run
// loads what stays loaded). With --runs N it does N runs and nothing else,
// for a leak check under LeakSanitizer.

#include "CBenchDb.h"
#include "CBenchRun.h"
#include "CBenchStats.h"

#include <QApplication>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    int runs = CBenchStats::Scaled(1000, 10);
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
        const QList<int> marks = {1, 2, 10, 100, 1000};
        QList<double> rss, heap;
        QList<int> at;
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
                    QStringLiteral("B5 heap in use after run %1 (vs run %2)").arg(at[i]).arg(at[second]),
                    CBenchStats::Bytes(heap[i]), CBenchStats::Bytes(heap[second]),
                    QString::number(heap[i] / heap[second], 'f', 3), QString::number(at[i]));
            }
        }
    }
    return result;
}
