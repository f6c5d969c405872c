// How long the production report takes on a large embedded database: fills a
// temporary file with stored results (a million by default) and their
// password confirmations, then has the database count them by day, by shift
// and by hour over the whole file and over its last week, and renders the
// HTML page. Prints the times and the peak memory; asserts nothing.
//
//   bench_report [RESULTS [FILE]]   (an existing FILE is reported as it is)

#include "CDbConnection.h"
#include "CReport.h"
#include "CReportHtml.h"
#include "CReportQuery.h"
#include "CReportTexts.h"
#include "CSqliteAdmin.h"
#include "CSqliteAdmin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include <sys/resource.h>

namespace {

bool Fill(const QString& path, int results, QString& error)
{
    // Made as morvane-db create makes it.
    QString done;
    CDbError dbError;
    if (!CSqliteAdmin(path).Create(done, dbError)) {
        error = dbError.description;
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("BEGIN"));
            // Every column the backend lists but the id, which the file numbers itself.
            QStringList columns = CSqliteAdmin::ResultColumns();
            columns.removeFirst();
            QStringList marks;
            for (qsizetype i = 0; i < columns.size(); ++i)
                marks.append(QStringLiteral("?"));
            query.prepare(QStringLiteral("INSERT INTO test_result (%1) VALUES (%2)")
                              .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
            QSqlQuery password(db);
            // The history as the station keeps it, the phone's last status beside it.
            password.prepare(QStringLiteral("INSERT OR REPLACE INTO password_status (mac, is_set, set_at) VALUES (?, 1, ?)"));
            QSqlQuery history(db);
            history.prepare(QStringLiteral("INSERT INTO password_history (mac, is_set, set_at) VALUES (?, 1, ?)"));
            QRandomGenerator random(17);
            const QDateTime start(QDate(2026, 1, 5), QTime(6, 0), Qt::UTC);
            ok = true;
            for (int i = 0; i < results && ok; ++i) {
                // About 400 phones an hour; one in twelve is tested again.
                const bool again = i > 0 && random.bounded(12) == 0;
                const int phone = again ? i - 1 - int(random.bounded(std::min(i, 50))) : i;
                const QString mac = QStringLiteral("00AA%1").arg(phone, 8, 16, QChar(u'0')).toUpper();
                const QDateTime at = start.addMSecs(qint64(i) * 9000);
                const int roll = int(random.bounded(100));
                const quint32 keys = roll == 0 ? (0x3FFFFFFFu & ~(1u << random.bounded(30))) : 0x3FFFFFFFu;
                const int leds = roll == 1 ? 0x26 : 0x36;
                const int audio = roll == 2 ? 0x7 : 0xF;
                const int display = roll == 3 ? 0x5 : 0x7;
                const int mac1 = roll == 4 ? 0 : 1;
                query.addBindValue(at.toString(Qt::ISODateWithMs));
                query.addBindValue(mac);
                query.addBindValue(mac);
                query.addBindValue(QStringLiteral("E%1").arg(phone));
                query.addBindValue(QStringLiteral("S%1").arg(phone));
                for (const int value : {int(keys), leds, audio, display, mac1, 1, 1, 1})
                    query.addBindValue(value);
                // Each run's identifier, as the station gives one: 36 characters.
                query.addBindValue(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 16, QChar(u'0')));
                ok = query.exec();
                if (ok && roll > 4 && roll != 99) {
                    for (QSqlQuery* q : {&password, &history}) {
                        q->addBindValue(mac);
                        q->addBindValue(at.addSecs(5).toString(Qt::ISODateWithMs));
                        ok = ok && q->exec();
                    }
                }
            }
            if (!ok)
                error = query.lastError().text() + password.lastError().text();
            query.exec(QStringLiteral("COMMIT"));
            db.close();
        } else {
            error = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int results = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("bench.sqlite"));
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!QFileInfo::exists(path)) {
        if (!Fill(path, results, error)) {
            out << "bench_report: cannot fill the database: " << error << '\n';
            return 1;
        }
        out << "filled " << results << " stored results in " << timer.elapsed() << " ms\n";
    }

    // Counted as morvane-db report counts it, on the tool's own store.
    CSqliteAdmin store(path);
    CReportQuery report(store.SqlDialect(), [&](const QString& sql, const QVariantList& values,
                                                const CReportQuery::CEach& each, QString& failure) {
        CDbError dbError;
        if (store.Query(sql, values, each, dbError))
            return true;
        failure = dbError.description;
        return false;
    });

    // The last week of the file: its last test, in whole days.
    QDateTime last;
    {
        CDbError dbError;
        store.Query(QStringLiteral("SELECT max(tested_at) FROM test_result"), {},
                    [&](const QVariantList& row) {
                        last = QDateTime::fromString(row.value(0).toString(), Qt::ISODateWithMs);
                    },
                    dbError);
    }
    for (const bool week : {false, true}) {
        for (const CReport::By by : {CReport::ByDay, CReport::ByShift, CReport::ByHour}) {
            CReport::COptions options;
            options.by = by;
            options.zone = QTimeZone::utc();
            if (week && last.isValid()) {
                options.until = QDateTime(last.toUTC().date().addDays(1), QTime(0, 0), QTimeZone::utc());
                options.since = options.until.addDays(-7);
            }
            CReport::CResult result;
            timer.restart();
            if (!report.Run(options, result, error)) {
                out << "bench_report: " << error << '\n';
                return 1;
            }
            const qint64 figured = timer.elapsed();
            timer.restart();
            const QString page =
                CReportHtml::Page(result, options.zone, CReportTexts(false), QDateTime::currentDateTimeUtc());
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            out << (week ? "last week: " : "whole file: ") << "figured " << result.periods.size() << " periods ("
                << result.total.tests << " tests, " << result.total.phones << " phones, yield "
                << QString::number(result.total.Yield().value_or(0) * 100, 'f', 1) << " %) in " << figured
                << " ms; HTML page of " << page.size() / 1024 << " KiB in " << timer.elapsed()
                << " ms; peak memory so far " << usage.ru_maxrss / 1024 << " MiB\n";
            out.flush();
        }
    }
    return 0;
}
