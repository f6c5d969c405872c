// The power-cut stand-in: the station is killed (SIGKILL, nothing flushed,
// nothing closed) at random moments of 100 whole runs on its embedded
// database file. After each kill the file passes SQLite's integrity check,
// the next station opens it, and every run whose phone was sent "END1" and
// the hash has its record, complete: the station sends the hash only once
// the record is durable.
#include "CEmbeddedRecords.h"
#include "CStationRig.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

// What a pragma says of the file ("integrity_check", "journal_mode"), its rows run together.
QString Pragma(const QString& file, const QString& pragma)
{
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pragma"));
        db.setDatabaseName(file);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA ") + pragma))
            result = query.lastError().text();
        while (query.next())
            result += query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pragma"));
    return result;
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        const QString missing = CStationRig::Unavailable();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void killedAtRandomMoments()
    {
        CStationRig rig;
        QString why;
        QVERIFY2(rig.Setup(why), qPrintable(why));

        // A whole run first: its record is what a complete one looks like, and
        // how long a run takes is the span the kills fall into.
        QVERIFY2(rig.StartStation(why), qPrintable(why));
        CStationRig::Labels labels;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(rig.PassingRun(labels, why) == CStationRig::Passed, qPrintable(why));
        const int span = int(clock.elapsed());
        const QList<QStringList> first = CEmbeddedRecords::Results(rig.DbFile());
        QCOMPARE(first.size(), 1);
        // The result words and checks; the run identifier is each run's own.
        const QStringList complete = first[0].mid(6, 8);

        const quint32 seed = QRandomGenerator::global()->generate();
        std::printf("    seed %u, a whole run takes %d ms from the phone plugged in\n", seed, span);
        QRandomGenerator random(seed);
        int killedBefore = 0, killedAfter = 0, idle = 0;
        for (int run = 0; run < 100; ++run) {
            // A phone of its own each time, so each record is found by its MAC address.
            const QString mac = QStringLiteral("02:00:5e:00:%1:%2").arg(run / 256, 2, 16, QLatin1Char('0')).arg(run % 256, 2, 16, QLatin1Char('0'));
            labels.mac1 = QString(mac).remove(u':').toUpper();
            QVERIFY2(rig.SetPhoneMac(mac, why), qPrintable(why));
            QVERIFY2(rig.StartStation(why), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(why)));
            // Every other kill falls anywhere in the run, the others into the
            // moments after the last answer, while the results are stored
            // and the hash goes out.
            const bool anywhere = run % 2;
            const int killAt = int(random.bounded(anywhere ? span : 150));
            QByteArray log;
            const CStationRig::RunEnd end =
                rig.PassingRun(labels, why, anywhere ? killAt : -1, &log, anywhere ? -1 : killAt);
            QVERIFY2(end != CStationRig::Failed, qPrintable(QStringLiteral("run %1: %2").arg(run).arg(why)));
            rig.StopStation(SIGKILL); // a run that ended first is cut off while the station waits

            const QString integrity = Pragma(rig.DbFile(), QStringLiteral("integrity_check"));
            QVERIFY2(integrity == QStringLiteral("ok"), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(integrity)));
            const bool hashSent = log.contains("recv END1" + CStationRig::kHash.toLatin1());
            ++(end != CStationRig::Killed ? idle : hashSent ? killedAfter : killedBefore);
            if (hashSent) {
                QList<QStringList> records;
                for (const QStringList& row : CEmbeddedRecords::Results(rig.DbFile()))
                    if (row.value(2) == labels.mac1)
                        records.append(row);
                QVERIFY2(records.size() == 1, qPrintable(QStringLiteral("run %1: %2 records for a phone sent its hash")
                                                             .arg(run)
                                                             .arg(records.size())));
                QCOMPARE(records[0].mid(6, 8), complete);
            }
        }
        std::printf("    figures 100 runs: %d killed before the hash went out, %d after it, %d ended first and "
                    "were cut off idle; integrity ok after every one\n",
                    killedBefore, killedAfter, idle);
        std::fflush(stdout);

        // And the file still serves a whole run.
        labels.mac1 = QStringLiteral("001A2B3C4D5E");
        QVERIFY2(rig.SetPhoneMac(CStationRig::kPhoneMac, why), qPrintable(why));
        QVERIFY2(rig.StartStation(why), qPrintable(why));
        QVERIFY2(rig.PassingRun(labels, why) == CStationRig::Passed, qPrintable(why));

        // Ended as the operator ends it, the station leaves the file as any
        // reader finds it: the rollback journal, nothing to replay.
        QCOMPARE(rig.StopStation(), 0);
        QVERIFY(!QFileInfo::exists(rig.DbFile() + QStringLiteral("-wal")));
        QCOMPARE(Pragma(rig.DbFile(), QStringLiteral("journal_mode")), QStringLiteral("delete"));
        QCOMPARE(Pragma(rig.DbFile(), QStringLiteral("integrity_check")), QStringLiteral("ok"));
    }
};

QTEST_MAIN(TestPowerCut)
#include "tst_powercut.moc"
