// The production report and the phone history, run as morvane-db would be run
// by a production engineer, on a small history whose figures were worked out
// by hand: on the embedded file and on the PostgreSQL test server (through
// ODBC), with the same expectations for both. The cases about time zones store
// their own few tests in a database of their own on the server.

#include "CReportFixture.h"
#include "CSettings.h"
#include "CStationDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Runs the command-line tool as a child process on small stored histories and compares its exit
// status, JSON, CSV and text with expectations kept in data tables. initTestCase builds the stores
// first: an embedded file and, when a server is named, rows on that server plus a separate
// database that later cases refill. A settings path is what ties a case to its store; an empty one
// means there is no server and the row is skipped. toolsAgree and localTimes take the embedded
// file first, because its output is the reference the server's output is compared with.
// toolsAgree_data uses these two list types as columns, and QTest needs column types known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(QList<CReportFixture::CRow>)
Q_DECLARE_METATYPE(QList<CReportFixture::CPassword>)

namespace {

// Milliseconds for one launch of the tool, not for a whole case. localTimes makes ten launches for
// a data row, five commands on two backends, so a hanging tool can hold up a case much longer than
// a minute.
constexpr int kWait = 60000; // the tool may run under sanitizers

// What one launch left behind. A tool that could not start, crashed or ran out of time leaves
// these defaults as they are: -1 matches none of the statuses 0, 1 and 2 the cases expect, so such
// a run cannot be taken for a refusal.
struct CToolRun {
    int exitCode = -1;
    // Kept as raw bytes, because FirstDifference compares the backends byte for byte; decoding
    // first could turn two different invalid sequences into the same text.
    QByteArray out;
    QString err;
};

// A fraction from the JSON as a percentage with one decimal: 0.142857 becomes "14.3". JSON null,
// which stands for a share of nothing, becomes "-" and so stays distinct from a real zero, "0.0".
// A field absent from the object is undefined rather than null in Qt and would come out as "0.0".
QString Share(const QJsonValue& value)
{
    return value.isNull() ? QStringLiteral("-") : QString::number(value.toDouble() * 100, 'f', 1);
}

// "label tests phones passed failed retested first-tested first-passed yield% fpy%"
QString Figures(const QJsonObject& o, const QString& label)
{
    // Both shares go into the last placeholder, separated by a blank. For 2 March the result is
    // "2026-03-02 6 5 2 3 1 5 1 40.0 20.0": 2 of 5 phones passed, 40.0, and 1 of the 5 first
    // tested passed at once, 20.0. Passed and failed count phones, so here 2 + 3 gives the 5
    // phones, not the 6 tests. A missing count reads as 0.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(label)
        .arg(o[u"tests"].toInt())
        .arg(o[u"phones"].toInt())
        .arg(o[u"passed"].toInt())
        .arg(o[u"failed"].toInt())
        .arg(o[u"retested"].toInt())
        .arg(o[u"first_tested"].toInt())
        .arg(o[u"first_passed"].toInt())
        .arg(Share(o[u"yield"]) + u' ' + Share(o[u"first_pass_yield"]));
}

} // namespace

// QTest runs the private slots in the order they are declared and feeds a slot the rows of the
// slot with the same name and _data. A failure in initTestCase stops the cases from running, so
// they may take the embedded store for granted, but have to check for the server themselves.
class TestReport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_strEmbedded; // settings naming the embedded fixture
    // Being empty is also the sign that the server rows must be skipped, and cleanupTestCase looks
    // at it before deleting the fixture's rows from the shared database.
    QString m_strServer;   // settings naming the server fixture; empty without a server

    QString m_strZoneServer;   // settings naming the time zone cases' own database; empty without a server
    // A copy of the server's connection data with another database name. A non-empty name here
    // tells cleanupTestCase that there may be a database to drop.
    CReportFixture::CServer m_zoneServer;
    // Carries text from one data row to the next, so it depends on the embedded row running before
    // the PostgreSQL one. When the PostgreSQL row is run alone it is empty and that last
    // comparison is left out.
    QString m_strRetestEmbedded; // the embedded file's first-day report in reTestKeepsEarlierDays

    // Starts the tool, waits for it to end and collects both output channels. The defaults, the C
    // locale and UTC, keep the machine's own language and time zone out of the expected figures; a
    // case about either passes its own.
    CToolRun Tool(const QStringList& arguments, const QString& lang = QStringLiteral("C"),
                  const QString& zone = QStringLiteral("UTC"))
    {
        QProcess tool;
        QProcessEnvironment env = CReportFixture::ToolEnvironment(lang, m_dir.path());
        // Inserted after the fixture's environment has been made, so the zone asked for replaces a
        // TZ that may already be in it.
        env.insert(QStringLiteral("TZ"), zone);
        tool.setProcessEnvironment(env);
        // The arguments go to the program as a list, without a shell, so the blanks and the tab
        // that toolsAgree puts around a MAC reach the tool unchanged.
        tool.start(QStringLiteral(MORVANEDB_PATH), arguments);
        CToolRun run;
        // A failed start, a timeout and a crash all end here with the untouched defaults. If the
        // process is still running, the destructor of the local QProcess kills it.
        if (!tool.waitForFinished(kWait) || tool.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = tool.exitCode();
        run.out = tool.readAllStandardOutput();
        run.err = QString::fromUtf8(tool.readAllStandardError());
        return run;
    }

    // The values are streamed in the order figures_data declares its columns, so the two must
    // change together. QTest checks the type of a value against its column, but options and
    // periods have the same type and swapping them would not be noticed there.
    void AddBackendRows(const char* name, const QStringList& options, const QStringList& periods, const QString& total,
                        const QString& failures, const QString& keys)
    {
        // Both backends get identical expectations, and the backend comes first in the row's name,
        // as in "embedded, by shift", which lets one row be picked on the command line.
        for (const char* backend : {"embedded", "PostgreSQL"})
            QTest::addRow("%s, %s", backend, name) << QString::fromLatin1(backend) << options << periods << total
                                                   << failures << keys;
    }

    // Any name but "embedded" means the server. The result is empty without a server, and figures
    // and phone test for that before they start the tool.
    QString Settings(const QString& backend) const { return backend == u"embedded" ? m_strEmbedded : m_strServer; }

    // Each command on the settings' database, in the zone; false with the
    // command and its error output when one does not end with status 0 (or,
    // with quiet, writes anything to standard error).
    bool RunAll(const QString& settings, const QList<QStringList>& commands, const QString& zone, bool quiet,
                QList<QByteArray>& outputs, QString& failed)
    {
        // The caller's list is emptied first, so that outputs[i] belongs to commands[i];
        // toolsAgree and localTimes read the outputs by fixed position.
        outputs.clear();
        for (const QStringList& command : commands) {
            const CToolRun run = Tool(QStringList{QStringLiteral("--settings"), settings} + command,
                                      QStringLiteral("C"), zone);
            // With quiet, a warning counts as a failure even though the status is 0. localTimes
            // asks for that, toolsAgree does not. An exit status of -1 in the message means the
            // tool did not end normally.
            if (run.exitCode != 0 || (quiet && !run.err.isEmpty())) {
                failed = QStringLiteral("%1 (exit %2): %3").arg(command.join(u' ')).arg(run.exitCode).arg(run.err);
                return false;
            }
            outputs.append(run.out);
        }
        return true;
    }

    // The first command whose output differs between the backends, both
    // outputs shown; empty when they all agree.
    static QString FirstDifference(const QList<QStringList>& commands, const QList<QByteArray>& embedded,
                                   const QList<QByteArray>& server)
    {
        // value() gives an empty array past the end of a list, so a missing output shows as a
        // difference instead of being read out of bounds. Both callers come here after RunAll
        // succeeded on both backends, when the lists are as long as commands.
        for (qsizetype i = 0; i < commands.size(); ++i) {
            if (server.value(i) != embedded.value(i))
                return QStringLiteral("%1 differs:\nembedded:\n%2\nPostgreSQL:\n%3")
                    .arg(commands[i].join(u' '), QString::fromUtf8(embedded.value(i)),
                         QString::fromUtf8(server.value(i)));
        }
        return QString();
    }

    // The rows in a store of the case's own on one backend: the embedded
    // file in folder, or the time zone cases' server database; settings
    // names it.
    bool Store(bool onFile, const QString& folder, const QList<CReportFixture::CRow>& rows,
               const QList<CReportFixture::CPassword>& passwords, QString& settings, QString& error)
    {
        // The folder matters for the embedded file alone; the server's store is the one database
        // shared by the cases that use it. The cases expect to read back their own few tests and
        // nothing else, so what an earlier data row stored must not remain.
        if (onFile)
            return CReportFixture::WriteEmbedded(m_dir.filePath(folder), rows, passwords, settings, error);
        // Needs the database and the zone-server folder that initTestCase makes when a server is
        // named. The callers therefore skip on an empty m_strZoneServer before they ask for this
        // backend.
        return CReportFixture::ReplacePostgres(m_zoneServer, m_dir.filePath(QStringLiteral("zone-server")), rows,
                                               passwords, settings, error);
    }

private slots:
    // The order matters: folders before the files written into them, the new database before its
    // settings are used, and the settings paths that mark a store as ready after the store exists.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("embedded"));
        QDir(m_dir.path()).mkpath(QStringLiteral("server"));
        QString error;
        // This form takes no rows. The expectations in figures_data, formats_data and phone_data
        // are those of the history it writes, so a change there changes the figures here.
        QVERIFY2(CReportFixture::WriteEmbedded(m_dir.filePath(QStringLiteral("embedded")), m_strEmbedded, error),
                 qPrintable(error));
        const CReportFixture::CServer server = CReportFixture::Server();
        // Any non-empty value of the variable turns a missing server into a failure. Without it
        // the server rows are merely skipped, which a run meant to cover both backends could
        // overlook.
        if (!server.Named() && !qEnvironmentVariableIsEmpty("MORVANE_TEST_PG_REQUIRED"))
            QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
        if (server.Named())
            QVERIFY2(CReportFixture::WritePostgres(server, m_dir.filePath(QStringLiteral("server")), m_strServer, error),
                     qPrintable(error));

        // The time zone cases empty their database for each case: one of
        // their own, with the tables morvane-db create makes.
        if (server.Named()) {
            // Host, port and login stay those of the test server; the next statement replaces the
            // database name.
            m_zoneServer = server;
            // 24 random bits written as six hexadecimal digits with leading zeros, so 0x2a gives
            // the ending 00002a. A random ending keeps two test runs on one server from using, and
            // dropping, the same database. The name is lower case, which PostgreSQL keeps as it is
            // without quotes.
            m_zoneServer.database = QStringLiteral("morvane_zones_%1")
                                        .arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            // Sent over the connection to the existing database, since the new one cannot be
            // connected to yet. template0 is the template PostgreSQL lets be copied with an
            // encoding other than its own, so asking for UTF8 works whatever the server's default
            // is.
            QVERIFY2(CReportFixture::Psql(server,
                                          QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8';\n")
                                              .arg(m_zoneServer.database),
                                          error),
                     qPrintable(error));
            QDir(m_dir.path()).mkpath(QStringLiteral("zone-server"));
            QString settings;
            QVERIFY(CReportFixture::WriteServerSettings(m_zoneServer, m_dir.filePath(QStringLiteral("zone-server")),
                                                        settings));
            // The tool makes its own tables here, so the cases run on the schema a user would get.
            // The settings file has to be written before, because it is how the tool learns of the
            // new database.
            const CToolRun created = Tool({QStringLiteral("--settings"), settings, QStringLiteral("create")});
            QVERIFY2(created.exitCode == 0, qPrintable(created.err));
            // Set last. The checks above leave the function when they fail, so a path here means
            // that the database exists and has its tables.
            m_strZoneServer = settings;
        }
        QDir(m_dir.path()).mkpath(QStringLiteral("zone-embedded"));
    }

    // Removes from the server what initTestCase put there; the embedded files go with the
    // temporary folder. Each statement has its own condition, so a setup that stopped early is not
    // asked to undo what it did not reach.
    void cleanupTestCase()
    {
        const CReportFixture::CServer server = CReportFixture::Server();
        QString error;
        // The database may hold records of others, so rows are chosen by the MAC prefix the
        // fixture's phones share. upper() takes in the MACs stored in lower case.
        if (server.Named() && !m_strServer.isEmpty())
            QVERIFY2(CReportFixture::Psql(server,
                                          QStringLiteral("DELETE FROM test_results WHERE upper(mac) LIKE '0A7E57%';\n"
                                                         "DELETE FROM password_history WHERE upper(mac) LIKE "
                                                         "'0A7E57%';\n"),
                                          error),
                     qPrintable(error));
        // Run over the original connection, as a database cannot be dropped from within. FORCE
        // ends sessions still open on it, such as one this process may hold after
        // reTestKeepsEarlierDays; without it PostgreSQL refuses the drop. IF EXISTS covers a name
        // chosen before CREATE DATABASE failed.
        if (!m_zoneServer.database.isEmpty())
            QVERIFY2(CReportFixture::Psql(server,
                                          QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);\n")
                                              .arg(m_zoneServer.database),
                                          error),
                     qPrintable(error));
    }

    // Each row gives the report's options and the figures that must come back, in the compact
    // notation of Figures. Periods without tests are listed too, since figures compares the full
    // list and its order.
    void figures_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("periods");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("failures"); // cause tests phones cumulative%, most frequent first
        QTest::addColumn<QString>("keys");     // name tests phones

        // The last number is a running share of the causes found, not of the tests: there are 2 +
        // 1 + 1 + 1 + 1 + 1 + 1 = 8, so the list climbs from 2/8, 25.0, over 3/8, 37.5, to 100.0.
        // Among equal counts the order is fixed; in the shift rows below mac1 stands before
        // keyboard.
        const QString allFailures = QStringLiteral("keyboard 2 2 25.0, mac1 1 1 37.5, sn 1 1 50.0, led1_red 1 1 62.5, "
                                                   "led2_green 1 1 75.0, display_black 1 1 87.5, password 1 1 100.0");
        // The total is not the sum of the days, because a phone counts once, by its last test in
        // the range. 0A7E57000001 and 0A7E57000002 pass on 2 March and fail on 4 March, so the
        // days show 2 and 1 phones passed but the total 1 of 7, 14.3. A bare date after --until
        // takes in that whole day.
        AddBackendRows("by day, the empty day shown as such",
                       {QStringLiteral("--since"), QStringLiteral("2026-03-02"), QStringLiteral("--until"),
                        QStringLiteral("2026-03-04")},
                       {QStringLiteral("2026-03-02 6 5 2 3 1 5 1 40.0 20.0"),
                        QStringLiteral("2026-03-03 0 0 0 0 0 0 0 - -"),
                        QStringLiteral("2026-03-04 4 4 1 3 2 2 1 25.0 50.0")},
                       QStringLiteral("total 10 7 1 6 2 7 2 14.3 28.6"), allFailures,
                       QStringLiteral("5 2 2, # 1 1"));
        // The day starts inside the night shift of the day before, and its own
        // night shift runs past midnight.
        AddBackendRows("by shift",
                       {QStringLiteral("--by"), QStringLiteral("shift"), QStringLiteral("--since"),
                        QStringLiteral("2026-03-02"), QStringLiteral("--until"), QStringLiteral("2026-03-02")},
                       {QStringLiteral("2026-03-01 22:00–06:00 0 0 0 0 0 0 0 - -"),
                        QStringLiteral("2026-03-02 06:00–14:00 4 3 2 1 1 3 1 66.7 33.3"),
                        QStringLiteral("2026-03-02 14:00–22:00 1 1 0 1 0 1 0 0.0 0.0"),
                        QStringLiteral("2026-03-02 22:00–06:00 1 1 0 1 0 1 0 0.0 0.0")},
                       QStringLiteral("total 6 5 2 3 1 5 1 40.0 20.0"),
                       QStringLiteral("mac1 1 1 20.0, keyboard 1 1 40.0, led2_green 1 1 60.0, display_black 1 1 80.0, "
                                      "password 1 1 100.0"),
                       QStringLiteral("5 1 1, # 1 1"));
        // The starts are given out of order and one with a single-digit hour; the periods still
        // come in order of time. With clock times the range stops at the moment given. It leaves
        // out the pass at 07:00, so there are 5 tests of 4 phones instead of the 6 of 5 above, and
        // no phone that passed its first test.
        AddBackendRows("other shift starts",
                       {QStringLiteral("--by"), QStringLiteral("shift"), QStringLiteral("--shifts"),
                        QStringLiteral("20:00,8:00"), QStringLiteral("--since"), QStringLiteral("2026-03-02 08:00"),
                        QStringLiteral("--until"), QStringLiteral("2026-03-03 08:00")},
                       {QStringLiteral("2026-03-02 08:00–20:00 4 3 1 2 1 3 0 33.3 0.0"),
                        QStringLiteral("2026-03-02 20:00–08:00 1 1 0 1 0 1 0 0.0 0.0")},
                       QStringLiteral("total 5 4 1 3 1 4 0 25.0 0.0"),
                       QStringLiteral("mac1 1 1 20.0, keyboard 1 1 40.0, led2_green 1 1 60.0, display_black 1 1 80.0, "
                                      "password 1 1 100.0"),
                       QStringLiteral("5 1 1, # 1 1"));
        // A retested phone that passed: a yield, but no first-pass yield to speak of.
        AddBackendRows("by hour",
                       {QStringLiteral("--by"), QStringLiteral("hour"), QStringLiteral("--since"),
                        QStringLiteral("2026-03-02 07:00"), QStringLiteral("--until"),
                        QStringLiteral("2026-03-02T10:00")},
                       {QStringLiteral("2026-03-02 07:00 1 1 1 0 0 1 1 100.0 100.0"),
                        QStringLiteral("2026-03-02 08:00 1 1 0 1 0 1 0 0.0 0.0"),
                        QStringLiteral("2026-03-02 09:00 1 1 1 0 1 0 0 100.0 -")},
                       QStringLiteral("total 3 2 2 0 1 2 1 100.0 50.0"), QStringLiteral("keyboard 1 1 100.0"),
                       QStringLiteral("5 1 1, # 1 1"));
        // An empty range is a valid report: the period is still listed, both shares are "-"
        // because there is nothing to divide by, and the lists of causes and keys are empty.
        AddBackendRows("a range without tests",
                       {QStringLiteral("--since"), QStringLiteral("2026-03-05"), QStringLiteral("--until"),
                        QStringLiteral("2026-03-05")},
                       {QStringLiteral("2026-03-05 0 0 0 0 0 0 0 - -")}, QStringLiteral("total 0 0 0 0 0 0 0 - -"),
                       QString(), QString());
    }

    // Runs the report as JSON and rebuilds the notation of the data table from it, so that a
    // mismatch shows as two short lines instead of two JSON documents.
    void figures()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, options);
        QFETCH(QStringList, periods);
        QFETCH(QString, total);
        QFETCH(QString, failures);
        QFETCH(QString, keys);
        const QString settings = Settings(backend);
        if (settings.isEmpty())
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        const CToolRun run = Tool(QStringList{QStringLiteral("--settings"), settings, QStringLiteral("report"),
                                              QStringLiteral("--format"), QStringLiteral("json")}
                                  + options);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString()); // a report that worked says nothing else
        QJsonParseError parseError;
        // Text that is not JSON gives an empty object, and reading on would show empty lists. The
        // check below reports the parser's own error first.
        const QJsonObject report = QJsonDocument::fromJson(run.out, &parseError).object();
        QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(parseError.errorString()));

        QStringList got;
        for (const QJsonValue& period : report[u"periods"].toArray())
            got.append(Figures(period.toObject(), period[u"period"].toString()));
        QCOMPARE(got, periods);
        QCOMPARE(Figures(report[u"total"].toObject(), QStringLiteral("total")), total);
        // The cumulative share is a fraction in the JSON, 0.25, and is compared as a percentage
        // with one decimal, 25.0, which hides rounding noise in the last digits.
        QStringList causes;
        for (const QJsonValue& cause : report[u"failures"].toArray())
            causes.append(QStringLiteral("%1 %2 %3 %4")
                              .arg(cause[u"cause"].toString())
                              .arg(cause[u"tests"].toInt())
                              .arg(cause[u"phones"].toInt())
                              .arg(cause[u"cumulative"].toDouble() * 100, 0, 'f', 1));
        // The order is part of the comparison. With no causes the join gives an empty string,
        // which equals the QString() of the empty range's row.
        QCOMPARE(causes.join(QStringLiteral(", ")), failures);
        // The keys left unpressed, with the tests and phones concerned: "5 2 2, # 1 1" says that
        // key 5 was missing in two tests, of two phones, and # in one.
        QStringList worst;
        for (const QJsonValue& key : report[u"keys"].toArray())
            worst.append(QStringLiteral("%1 %2 %3")
                             .arg(key[u"name"].toString())
                             .arg(key[u"tests"].toInt())
                             .arg(key[u"phones"].toInt()));
        QCOMPARE(worst.join(QStringLiteral(", ")), keys);
    }

    // Periods follow the wall clock of the user's zone across daylight-saving changes.
    void daylightSaving_data()
    {
        QTest::addColumn<QStringList>("options");
        // The start carries its offset from UTC, which is the only thing that tells the two 02:00
        // hours of an autumn night apart.
        QTest::addColumn<QStringList>("periods"); // label start
        // At 02:00 the clock jumps to 03:00, so midnight to 04:00 lasts three hours. There must be
        // no period labelled 02:00, and the offset changes from +01:00 to +02:00 with the one
        // labelled 03:00.
        QTest::newRow("hours, spring forward")
            << QStringList{QStringLiteral("--by"), QStringLiteral("hour"), QStringLiteral("--since"),
                           QStringLiteral("2026-03-29 00:00"), QStringLiteral("--until"),
                           QStringLiteral("2026-03-29 04:00")}
            << QStringList{QStringLiteral("2026-03-29 00:00 2026-03-29T00:00:00+01:00"),
                           QStringLiteral("2026-03-29 01:00 2026-03-29T01:00:00+01:00"),
                           QStringLiteral("2026-03-29 03:00 2026-03-29T03:00:00+02:00")};
        // At 03:00 summer time the clock goes back to 02:00, so 01:00 to 04:00 lasts four hours.
        // Two periods share the label 02:00, the first at +02:00 and the second at +01:00; merging
        // them by label would lose one.
        QTest::newRow("hours, fall back: the repeated hour twice")
            << QStringList{QStringLiteral("--by"), QStringLiteral("hour"), QStringLiteral("--since"),
                           QStringLiteral("2026-10-25 01:00"), QStringLiteral("--until"),
                           QStringLiteral("2026-10-25 04:00")}
            << QStringList{QStringLiteral("2026-10-25 01:00 2026-10-25T01:00:00+02:00"),
                           QStringLiteral("2026-10-25 02:00 2026-10-25T02:00:00+02:00"),
                           QStringLiteral("2026-10-25 02:00 2026-10-25T02:00:00+01:00"),
                           QStringLiteral("2026-10-25 03:00 2026-10-25T03:00:00+01:00")};
        // From 22:00 at +01:00 to 06:00 at +02:00 is seven hours. The shift must end by the wall
        // clock: adding eight hours to its start would end it at 07:00.
        QTest::newRow("the night shift an hour short")
            << QStringList{QStringLiteral("--by"), QStringLiteral("shift"), QStringLiteral("--since"),
                           QStringLiteral("2026-03-28 22:00"), QStringLiteral("--until"),
                           QStringLiteral("2026-03-29 06:00")}
            << QStringList{QStringLiteral("2026-03-28 22:00–06:00 2026-03-28T22:00:00+01:00")};
        // Both midnights are still at +01:00, as the clock changes later on the 29th. Days counted
        // from one midnight to the next keep their label although the second lasts 23 hours.
        QTest::newRow("days")
            << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-28"), QStringLiteral("--until"),
                           QStringLiteral("2026-03-29")}
            << QStringList{QStringLiteral("2026-03-28 2026-03-28T00:00:00+01:00"),
                           QStringLiteral("2026-03-29 2026-03-29T00:00:00+01:00")};
    }

    // Compares the bounds and labels of the periods, so it makes no difference whether the fixture
    // has tests on these dates. The embedded file is enough for that.
    void daylightSaving()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, periods);
        QProcess tool;
        QProcessEnvironment env = CReportFixture::ToolEnvironment(QStringLiteral("C"), m_dir.path());
        // Has to come after the fixture's environment, like in Tool; the zone decides where the
        // periods begin.
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Bratislava"));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(MORVANEDB_PATH), QStringList{QStringLiteral("--settings"), m_strEmbedded,
                                                               QStringLiteral("report"), QStringLiteral("--format"),
                                                               QStringLiteral("json")}
                                                       + options);
        QVERIFY(tool.waitForFinished(kWait));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        QStringList got;
        for (const QJsonValue& period : QJsonDocument::fromJson(tool.readAllStandardOutput()).object()[u"periods"].toArray())
            got.append(period[u"period"].toString() + u' ' + period[u"start"].toString());
        QCOMPARE(got, periods);
    }

    // The other formats carry the same figures; the text follows the user's language.
    // Table cells are compared with their padding folded to one blank.
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("lines"); // each must appear as a line of the output
        // The text table leaves out the two first-test counts that JSON and CSV carry: after 6 5 2
        // 3 1 come the shares at once. A period without tests shows words in place of its figures.
        QTest::newRow("text, English") << QStringLiteral("text") << QStringLiteral("en_GB.UTF-8")
                                       << QStringList{QStringLiteral("2026-03-02 6 5 2 3 1 40.0 % 20.0 %"),
                                                      QStringLiteral("2026-03-03 no tests"),
                                                      QStringLiteral("Keyboard incomplete 2 2 25.0 %"),
                                                      QStringLiteral("5 2 2")};
        // The language comes from the environment given to Tool and changes the words as well as
        // the decimal sign, 40,0 instead of 40.0.
        QTest::newRow("text, Slovak") << QStringLiteral("text") << QStringLiteral("sk_SK.UTF-8")
                                      << QStringList{QStringLiteral("2026-03-02 6 5 2 3 1 40,0 % 20,0 %"),
                                                     QStringLiteral("2026-03-03 žiadne testy"),
                                                     QStringLiteral("Klávesnica neúplná 2 2 25,0 %")};
        // CSV keeps the shares as fractions with four decimals, 0.4000 for 40.0 %, and leaves the
        // cell empty where there is no share. The two commas at the end of the second line are
        // those empty cells. Start and end of a period are both written with their offset, the end
        // being the start of the next.
        QTest::newRow("csv") << QStringLiteral("csv") << QStringLiteral("C")
                             << QStringList{QStringLiteral("2026-03-02,2026-03-02T00:00:00+00:00,2026-03-03T00:00:00+00:00,6,5,"
                                                           "2,3,1,5,1,0.4000,0.2000"),
                                            QStringLiteral("2026-03-03,2026-03-03T00:00:00+00:00,2026-03-04T00:00:00+00:00,0,0,"
                                                           "0,0,0,0,0,,"),
                                            QStringLiteral("keyboard,2,2,0.2500"), QStringLiteral("19,5,2,2")};
    }

    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, lang);
        QFETCH(QStringList, lines);
        const CToolRun run = Tool({QStringLiteral("--settings"), m_strEmbedded, QStringLiteral("report"),
                                   QStringLiteral("--since"), QStringLiteral("2026-03-02"), QStringLiteral("--until"),
                                   QStringLiteral("2026-03-04"), QStringLiteral("--format"), format},
                                  lang);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QStringList got = QString::fromUtf8(run.out).split(u'\n');
        // simplified() trims the ends and folds runs of white space, so a carriage return at the
        // end of a line goes too. The expected lines must be written with single blanks.
        for (QString& line : got)
            line = line.simplified(); // the columns' padding is the terminal's business
        // contains() on a string list looks for an equal element, so an expected line has to match
        // a whole line of the output, not a part of one.
        for (const QString& line : lines)
            QVERIFY2(got.contains(line), qPrintable(QStringLiteral("no line \"%1\" in:\n%2")
                                                        .arg(line, QString::fromUtf8(run.out))));
    }

    // One phone's tests, found by MAC1 in any case or by serial label, oldest first.
    void phone_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("phone");
        // The failures of one test are joined with +, and "-" stands for none, which keeps five
        // fields in the string.
        QTest::addColumn<QStringList>("tests"); // time failures passed password_set run_id ("-" for none)
        for (const char* backend : {"embedded", "PostgreSQL"}) {
            const QString b = QString::fromLatin1(backend);
            // Asked for in lower case, found under the upper-case MAC. Three tests with three
            // outcomes show that the password's state belongs to the test and not to the phone: it
            // is set for the middle one only.
            QTest::addRow("%s, retested phone by MAC", backend)
                << b << QStringLiteral("0a7e57000002")
                << QStringList{QStringLiteral("2026-03-02T08:00:00+00:00 keyboard failed not-set -"),
                               QStringLiteral("2026-03-02T09:00:00+00:00 - passed set 5c1a0f3e-2b7d-4e91-8a64-0d3f9b2c7e10"),
                               QStringLiteral("2026-03-04T07:00:00+00:00 led1_red failed not-set "
                                              "a3e8c5d1-7f24-4b06-9c1e-6b5d2f8a4c37")};
            QTest::addRow("%s, label MAC1 in lower case", backend)
                << b << QStringLiteral("0A7E57000001")
                << QStringList{QStringLiteral("2026-03-02T07:00:00+00:00 - passed set -"),
                               QStringLiteral("2026-03-04T08:00:00+00:00 sn failed not-set "
                                              "e0b47d92-13c6-4a5f-b8d0-2c9e7a6f1b54")};
            // Finds the label S5 from s5. This test has no fault in its checks or answers; the
            // missing password confirmation alone makes it failed, with the cause password.
            QTest::addRow("%s, by serial label", backend)
                << b << QStringLiteral("s5")
                << QStringList{QStringLiteral("2026-03-02T23:30:00+00:00 password failed not-set -")};
            // No tests are expected, which phone() takes as a sign to expect exit status 1 as
            // well.
            QTest::addRow("%s, unknown phone", backend) << b << QStringLiteral("NOSUCHPHONE") << QStringList();
        }
    }

    void phone()
    {
        QFETCH(QString, backend);
        QFETCH(QString, phone);
        QFETCH(QStringList, tests);
        const QString settings = Settings(backend);
        if (settings.isEmpty())
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        const CToolRun run = Tool({QStringLiteral("--settings"), settings, QStringLiteral("phone"), phone,
                                   QStringLiteral("--format"), QStringLiteral("json")});
        // A phone without records ends with status 1, although the command line was correct;
        // status 2 is kept for command lines that are refused.
        QCOMPARE(run.exitCode, tests.isEmpty() ? 1 : 0);
        QStringList got;
        // Output that is no JSON parses to an empty document and so to no tests. For the unknown
        // phone that is the expected result, whatever the tool printed.
        for (const QJsonValue& test : QJsonDocument::fromJson(run.out).object()[u"tests"].toArray()) {
            QStringList failures;
            for (const QJsonValue& failure : test[u"failures"].toArray())
                failures.append(failure.toString());
            // A test stored without a run has an empty one, still a text.
            QVERIFY(test[u"run_id"].isString());
            // The identifier hides the tool's run of the same name up to the end of the loop's
            // body.
            const QString run = test[u"run_id"].toString();
            // This form of arg() fills the five places in one go, so a percent sign in an inserted
            // text would not be taken for another place.
            got.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(test[u"tested_at"].toString(),
                                failures.isEmpty() ? QStringLiteral("-") : failures.join(u'+'),
                                test[u"passed"].toBool() ? QStringLiteral("passed") : QStringLiteral("failed"),
                                test[u"password_set"].toBool() ? QStringLiteral("set") : QStringLiteral("not-set"),
                                run.isEmpty() ? QStringLiteral("-") : run));
        }
        QCOMPARE(got, tests);
    }

    // The text form names the keys left unpressed and the labels as scanned.
    void phoneText()
    {
        // Without --format the tool writes text, and in the C locale Tool sets by default the
        // words are English.
        const CToolRun run = Tool({QStringLiteral("--settings"), m_strEmbedded, QStringLiteral("phone"),
                                   QStringLiteral("0A7E57000002")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QString text = QString::fromUtf8(run.out);
        QVERIFY2(text.contains(QStringLiteral("Failures: Keyboard incomplete (5, #)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Labels: SN S2, MAC1 0A7E57000002, MAC2 0A7E5700000F, ASN ES2")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Verdict: OK, Password: set")), qPrintable(text));
        // The run of each test that has one, after its verdict; the first test has none.
        QVERIFY2(text.contains(QStringLiteral("Verdict: OK, Password: set\n   Test run: "
                                              "5c1a0f3e-2b7d-4e91-8a64-0d3f9b2c7e10\n")),
                 qPrintable(text));
        // Three tests, two of them with a run: the line must be left out for the first, not
        // printed with an empty value.
        QCOMPARE(text.count(QStringLiteral("Test run: ")), 2);
    }

    // A file of the schema before run identifiers, which a report reads as
    // it is (it never changes a database): its tests, none with a run.
    void phoneOnAnOlderFile()
    {
        const QString file = m_dir.filePath(QStringLiteral("older/station.sqlite"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        // QFile::copy refuses to overwrite, so a file left at that path would make the next step
        // fail.
        QFile::remove(file);
        QVERIFY(QFile::copy(QStringLiteral(MORVANE_TEST_DATA "/station-schema2.sqlite"), file));
        // The copy takes over the permissions of the source, which may be read-only. The file is
        // made writable so that the comparison at the end says something about the tool and not
        // about the file system.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // The whole file is kept, not just its records, so that a change of schema or version
        // number would show as well.
        const QByteArray before = original.readAll();
        original.close();
        const QString settings = m_dir.filePath(QStringLiteral("older/Brenic.ini"));
        QFile ini(settings);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[DB]\nName=" + file.toUtf8() + '\n');
        ini.close();

        const CToolRun run = Tool({QStringLiteral("--settings"), settings, QStringLiteral("phone"),
                                   QStringLiteral("001A2B3C4D60"), QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonArray tests = QJsonDocument::fromJson(run.out).object()[u"tests"].toArray();
        // The count is checked first, since the loop below would pass on an empty list.
        QCOMPARE(tests.size(), 2);
        // The field must be there and be an empty text. A missing field or a null would not equal
        // this value.
        for (const QJsonValue& test : tests)
            QCOMPARE(test[u"run_id"], QJsonValue(QString()));
        QVERIFY(original.open(QIODevice::ReadOnly));
        // The QFile was closed after the first reading, so opening it again starts at the
        // beginning and reads what is on disk now.
        QCOMPARE(original.readAll(), before);
    }

    // list-results, report and phone read the same stored tests into the
    // same verdicts, on the embedded file and on PostgreSQL alike, and write
    // the same on both. Each case stores a few tests of one phone (times in
    // UTC, the tools run in Bratislava's zone) and names what must show.
    void toolsAgree_data()
    {
        QTest::addColumn<QList<CReportFixture::CRow>>("rows");
        QTest::addColumn<QList<CReportFixture::CPassword>>("passwords");
        QTest::addColumn<QString>("phone");             // phone's argument
        QTest::addColumn<QStringList>("listOptions");   // list-results' filter
        // Two tests that fail for different reasons differ here too: the causes follow the colon,
        // separated by blanks.
        QTest::addColumn<QStringList>("verdicts");      // per test, oldest first: passed, or failed: and its causes
        QTest::addColumn<QStringList>("phoneLines");    // in phone's text
        QTest::addColumn<QStringList>("lastCells");     // column=value of list-results' last row
        QTest::addColumn<QString>("total");             // report: tests phones passed failed retested

        using Row = CReportFixture::CRow;
        // A test with every check and answer held; 0x3FFFFFFF has 30 bits set, which list-results
        // shows as keys_done=30. It says nothing about the password, which is stored separately.
        // The row keeps the pointers it is given, which is fine for the string literals passed
        // here.
        const auto passed = [](const char* at, const char* mac, const char* sn) {
            return Row{at, mac, sn, 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1};
        };
        // The zeros after the MAC1 check are not results: sn_ok, keys_done and the rest must come
        // out empty and not as "no" or 0, and mac1 must be the single cause. 09:00 UTC in January
        // shows as 10:00+01:00.
        QTest::newRow("a MAC1 stop: the checks after it never ran")
            << QList<Row>{{"2027-01-04T09:00:00.000Z", "0A7E57000201", "SR1", 0, 0, 0, 0, 0, 0, 0, 0}}
            << QList<CReportFixture::CPassword>{} << QStringLiteral("0A7E57000201")
            << QStringList{QStringLiteral("--mac"), QStringLiteral("0A7E57000201")}
            << QStringList{QStringLiteral("failed:mac1")}
            << QStringList{QStringLiteral("Checks: MAC1 Wrong, MAC2 not run, SN not run, ASN not run"),
                           QStringLiteral("Verdict: Wrong, Password: not set")}
            << QStringList{QStringLiteral("mac1_ok=no"), QStringLiteral("sn_ok="), QStringLiteral("asn_ok="),
                           QStringLiteral("mac2_ok="), QStringLiteral("keys_done="), QStringLiteral("led1_red="),
                           QStringLiteral("tested_at=2027-01-04T10:00:00+01:00")}
            << QStringLiteral("1 1 0 1 0");
        // All four checks are OK and the keyboard is complete, yet the verdict is failed, because
        // a test passes only with its password confirmed. The serial label is given in lower case
        // to both commands.
        QTest::newRow("a password never confirmed")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000202", "SR2")}
            << QList<CReportFixture::CPassword>{} << QStringLiteral("sr2")
            << QStringList{QStringLiteral("--sn"), QStringLiteral("sr2")} << QStringList{QStringLiteral("failed:password")}
            << QStringList{QStringLiteral("Checks: MAC1 OK, MAC2 OK, SN OK, ASN OK"),
                           QStringLiteral("Failures: Password not confirmed"),
                           QStringLiteral("Verdict: Wrong, Password: not set")}
            << QStringList{QStringLiteral("keys_done=30"), QStringLiteral("password_confirmed=no")}
            << QStringLiteral("1 1 0 1 0");
        // Each confirmation goes to the test it follows: 09:01 lies before the second test and so
        // belongs to the first, 10:01 to the second. The second is stored with the MAC in lower
        // case and must still be found. The phone counts once, as passed and retested.
        QTest::newRow("pass, re-test, pass")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000203", "SR3"),
                          passed("2027-01-04T10:00:00.000Z", "0A7E57000203", "SR3")}
            << QList<CReportFixture::CPassword>{{"0A7E57000203", "2027-01-04T09:01:00.000Z"},
                                                {"0a7e57000203", "2027-01-04T10:01:00.000Z"}}
            << QStringLiteral("0a7e57000203") << QStringList{QStringLiteral("--mac"), QStringLiteral("0a7e57000203")}
            << QStringList{QStringLiteral("passed"), QStringLiteral("passed")}
            << QStringList{QStringLiteral("Verdict: OK, Password: set")}
            << QStringList{QStringLiteral("password_confirmed=yes"), QStringLiteral("failures=")}
            << QStringLiteral("2 1 1 0 1");
        // The one confirmation comes after the second test has begun, so it cannot count for the
        // first, which stays failed on its password. The report still has the phone as passed, by
        // its last test. With no filter list-results shows the whole store.
        QTest::newRow("confirmed only after the re-test")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000204", "SR4"),
                          passed("2027-01-04T10:00:00.000Z", "0A7E57000204", "SR4")}
            << QList<CReportFixture::CPassword>{{"0A7E57000204", "2027-01-04T10:00:30.000Z"}}
            << QStringLiteral("0A7E57000204") << QStringList()
            << QStringList{QStringLiteral("failed:password"), QStringLiteral("passed")}
            << QStringList{QStringLiteral("Verdict: Wrong, Password: not set"),
                           QStringLiteral("Verdict: OK, Password: set")}
            << QStringList{QStringLiteral("verdict=passed")} << QStringLiteral("2 1 1 0 1");
        // The one stored first is tested again at the same moment: the
        // confirmation comes after its next test.
        QTest::newRow("two tests at the same time, confirmed after both")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000207", "SR7"),
                          passed("2027-01-04T09:00:00.000Z", "0A7E57000207", "SR7")}
            << QList<CReportFixture::CPassword>{{"0A7E57000207", "2027-01-04T09:00:30.000Z"}}
            << QStringLiteral("0A7E57000207") << QStringList()
            << QStringList{QStringLiteral("failed:password"), QStringLiteral("passed")}
            << QStringList{QStringLiteral("Verdict: Wrong, Password: not set"),
                           QStringLiteral("Verdict: OK, Password: set")}
            << QStringList{QStringLiteral("password_confirmed=yes")} << QStringLiteral("2 1 1 0 1");
        // The label is S, byte 7, 1 and byte 27, and must be shown escaped, so that it cannot
        // control the terminal. The literal uses \a because a hexadecimal escape takes as many
        // digits as follow: \x071 would be the single character 0x71.
        QTest::newRow("control characters in a label")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000205", "S\a1\x1b")}
            << QList<CReportFixture::CPassword>{{"0A7E57000205", "2027-01-04T09:01:00.000Z"}}
            << QStringLiteral("0A7E57000205") << QStringList()
            << QStringList{QStringLiteral("passed")}
            << QStringList{QStringLiteral("Labels: SN S\\x071\\x1B, MAC1 0A7E57000205")}
            << QStringList{QStringLiteral("sn=S\\x071\\x1B")} << QStringLiteral("1 1 1 0 0");
        // Blanks and a tab around the argument are dropped and its case ignored, while the output
        // shows the MAC as it is stored.
        QTest::newRow("blanks around the MAC given")
            << QList<Row>{passed("2027-01-04T09:00:00.000Z", "0A7E57000206", "SR6")}
            << QList<CReportFixture::CPassword>{{"0A7E57000206", "2027-01-04T09:01:00.000Z"}}
            << QStringLiteral("  0a7e57000206 ")
            << QStringList{QStringLiteral("--mac"), QStringLiteral(" 0a7e57000206\t")}
            << QStringList{QStringLiteral("passed")} << QStringList{QStringLiteral("Verdict: OK, Password: set")}
            << QStringList{QStringLiteral("mac=0A7E57000206")} << QStringLiteral("1 1 1 0 0");
    }

    void toolsAgree()
    {
        QFETCH(QList<CReportFixture::CRow>, rows);
        QFETCH(QList<CReportFixture::CPassword>, passwords);
        QFETCH(QString, phone);
        QFETCH(QStringList, listOptions);
        QFETCH(QStringList, verdicts);
        QFETCH(QStringList, phoneLines);
        QFETCH(QStringList, lastCells);
        QFETCH(QString, total);

        const QString zone = QStringLiteral("Europe/Bratislava");
        // The checks below use the outputs by position: 0 for list-results, 1 for the report, 2
        // and 3 for the phone as JSON and as text. A command added in between would shift them.
        const QList<QStringList> commands{
            QStringList{QStringLiteral("list-results")} + listOptions,
            {QStringLiteral("report"), QStringLiteral("--format"), QStringLiteral("json")},
            {QStringLiteral("phone"), phone, QStringLiteral("--format"), QStringLiteral("json")},
            {QStringLiteral("phone"), phone},
        };
        // Filled in the first pass of the loop and read in the second, so the embedded file has to
        // come first.
        QList<QByteArray> embedded;
        for (const char* backend : {"embedded", "PostgreSQL"}) {
            const bool onFile = qstrcmp(backend, "embedded") == 0;
            // By now the embedded file has gone through its checks. Without a server the row is
            // reported as skipped, but a failure on the file would have ended the case earlier.
            if (!onFile && m_strZoneServer.isEmpty())
                QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
            QString settings, error;
            QVERIFY2(Store(onFile, QStringLiteral("agree-embedded"), rows, passwords, settings, error), qPrintable(error));
            QList<QByteArray> outputs;
            QString failed;
            QVERIFY2(RunAll(settings, commands, zone, false, outputs, failed),
                     qPrintable(QString::fromLatin1(backend) + QStringLiteral(", ") + failed));

            // list-results: its verdict and causes per row, and the last row's cells.
            const QStringList lines = QString::fromUtf8(outputs[0]).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            QVERIFY(!lines.isEmpty());
            const QStringList header = lines.first().split(u',');
            // Looks a cell up by the name of its column, so the order of the columns may change.
            // The line is split at plain commas, which fits as long as no cell of these cases
            // contains one.
            const auto cell = [&](const QString& line, const QString& column) {
                return line.split(u',').value(header.indexOf(column));
            };
            QStringList listed;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QString causes = cell(lines[i], QStringLiteral("failures"));
                // Gives the notation of the verdicts column: "failed" with the cause "password"
                // becomes "failed:password", and "passed" has no causes and gets no colon.
                listed.append(cell(lines[i], QStringLiteral("verdict")) + (causes.isEmpty() ? QString() : u':' + causes));
            }
            QCOMPARE(listed, verdicts);
            // The name before the = picks the column. It is put in front of the cell again so that
            // a mismatch names the column, and "sn_ok=" demands an empty cell.
            for (const QString& expected : lastCells)
                QCOMPARE(expected.section(u'=', 0, 0) + u'=' + cell(lines.last(), expected.section(u'=', 0, 0)),
                         expected);

            // report: the phone counted as list-results has it.
            const QJsonObject figures = QJsonDocument::fromJson(outputs[1]).object()[u"total"].toObject();
            QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(figures[u"tests"].toInt())
                         .arg(figures[u"phones"].toInt())
                         .arg(figures[u"passed"].toInt())
                         .arg(figures[u"failed"].toInt())
                         .arg(figures[u"retested"].toInt()),
                     total);

            // phone: the same verdicts; checks never run are null.
            QStringList history;
            for (const QJsonValue& test : QJsonDocument::fromJson(outputs[2]).object()[u"tests"].toArray()) {
                QStringList causes;
                for (const QJsonValue& cause : test[u"failures"].toArray())
                    causes.append(cause.toString());
                history.append(test[u"passed"].toBool() ? QStringLiteral("passed")
                                                        : QStringLiteral("failed:") + causes.join(u' '));
                // After a stop at MAC1 the later fields must be present and null. In Qt a field
                // left out is undefined, which isNull() does not accept.
                if (!test[u"mac1_ok"].toBool())
                    QVERIFY(test[u"sn_ok"].isNull() && test[u"answers"].isNull());
            }
            QCOMPARE(history, verdicts);
            const QString text = QString::fromUtf8(outputs[3]);
            for (const QString& line : phoneLines)
                QVERIFY2(text.contains(line), qPrintable(text));
            // A line break is the only control character allowed in the text; a tab would fail as
            // well. This is what catches a label printed without being escaped.
            for (const QChar c : text)
                QVERIFY2(c == u'\n' || c.category() != QChar::Other_Control, qPrintable(text));

            if (onFile) {
                embedded = outputs;
                continue;
            }
            const QString differs = FirstDifference(commands, embedded, outputs);
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
    }

    // A stored time is a moment: the server's are counted and shown in the
    // user's local days, shifts and hours exactly as the embedded file's,
    // where the local clock skips or repeats an hour too. Each case stores one
    // phone's tests and one password confirmation at the given UTC times (a
    // time whose UTC clock reading is a local time that never showed catches
    // a UTC time taken for a local one), in both backends, and runs morvane-db
    // in the zone given. Both must write the same bytes for the report, the
    // phone's history and list-results.
    void localTimes_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QStringList>("tests");   // UTC, as list-results writes them
        QTest::addColumn<QString>("confirmed");   // UTC
        QTest::addColumn<QStringList>("options"); // of the report
        QTest::addColumn<QStringList>("periods"); // label tests passed failed, of the periods with tests
        QTest::addColumn<QStringList>("history"); // tested_at password_set, as phone shows them

        const QString vienna = QStringLiteral("Europe/Vienna");
        // Bare dates, so the range runs from the local midnight of the first day to the end of the
        // last.
        const auto days = [](const char* since, const char* until) {
            return QStringList{QStringLiteral("--since"), QString::fromLatin1(since), QStringLiteral("--until"),
                               QString::fromLatin1(until)};
        };
        const QStringList hours = QStringList{QStringLiteral("--by"), QStringLiteral("hour")};
        // The clock jumps at 01:00 UTC. 00:30 is 01:30+01:00 and 01:30 is 03:30+02:00. The
        // confirmation at 02:10 UTC is 04:10 local; read as local time, 02:10 would not exist. It
        // follows the second test, so the first stays without a password.
        QTest::newRow("Vienna, spring forward: a confirmation whose UTC reading is in the skipped hour")
            << vienna
            << QStringList{QStringLiteral("2026-03-29T00:30:00.000Z"), QStringLiteral("2026-03-29T01:30:00.000Z")}
            << QStringLiteral("2026-03-29T02:10:00.000Z") << hours + days("2026-03-29", "2026-03-29")
            << QStringList{QStringLiteral("2026-03-29 01:00 1 0 1"), QStringLiteral("2026-03-29 03:00 1 1 0")}
            << QStringList{QStringLiteral("2026-03-29T01:30:00+01:00 not-set"),
                           QStringLiteral("2026-03-29T03:30:00+02:00 set")};
        // 02:30 UTC is 04:30+02:00, and the test belongs to the hour of 04:00. Taken for local
        // time it would fall into the skipped hour and be moved or lost.
        QTest::newRow("Vienna, spring forward: a test whose UTC reading is in the skipped hour")
            << vienna << QStringList{QStringLiteral("2026-03-29T02:30:00.000Z")}
            << QStringLiteral("2026-03-29T02:31:00.000Z") << hours + days("2026-03-29", "2026-03-29")
            << QStringList{QStringLiteral("2026-03-29 04:00 1 1 0")}
            << QStringList{QStringLiteral("2026-03-29T04:30:00+02:00 set")};
        // An hour apart in UTC, both tests read 02:30 on the local clock. They must land in two
        // periods with the same label, one test in each, and the offsets +02:00 and +01:00 keep
        // them apart in the history.
        QTest::newRow("Vienna, fall back: 02:30 twice")
            << vienna
            << QStringList{QStringLiteral("2026-10-25T00:30:00.000Z"), QStringLiteral("2026-10-25T01:30:00.000Z")}
            << QStringLiteral("2026-10-25T01:31:00.000Z") << hours + days("2026-10-25", "2026-10-25")
            << QStringList{QStringLiteral("2026-10-25 02:00 1 0 1"), QStringLiteral("2026-10-25 02:00 1 1 0")}
            << QStringList{QStringLiteral("2026-10-25T02:30:00+02:00 not-set"),
                           QStringLiteral("2026-10-25T02:30:00+01:00 set")};
        // In winter Vienna is an hour ahead: 22:30 UTC is 23:30 on the 15th, 23:30 UTC is 00:30 on
        // the 16th. Grouping by the UTC date would put both on the 15th.
        QTest::newRow("Vienna, 23:30 UTC is the next local day")
            << vienna
            << QStringList{QStringLiteral("2026-01-15T22:30:00.000Z"), QStringLiteral("2026-01-15T23:30:00.000Z")}
            << QStringLiteral("2026-01-15T23:31:00.000Z") << days("2026-01-15", "2026-01-16")
            << QStringList{QStringLiteral("2026-01-15 1 0 1"), QStringLiteral("2026-01-16 1 1 0")}
            << QStringList{QStringLiteral("2026-01-15T23:30:00+01:00 not-set"),
                           QStringLiteral("2026-01-16T00:30:00+01:00 set")};
        // With +02:00 the shifts start at 04:00 and 20:00 UTC. A start belongs to its own shift:
        // 05:59:59 is still in the night shift that began on 30 June, 06:00:00 in the morning
        // shift. Four tests of one phone, confirmed after the last, fail in the first three
        // periods and pass in the fourth.
        QTest::newRow("Vienna in summer, a second either side of two shift starts")
            << vienna
            << QStringList{QStringLiteral("2026-07-01T03:59:59.000Z"), QStringLiteral("2026-07-01T04:00:00.000Z"),
                           QStringLiteral("2026-07-01T19:59:59.000Z"), QStringLiteral("2026-07-01T20:00:00.000Z")}
            << QStringLiteral("2026-07-01T20:00:30.000Z")
            << QStringList{QStringLiteral("--by"), QStringLiteral("shift")} + days("2026-07-01", "2026-07-01")
            << QStringList{QStringLiteral("2026-06-30 22:00–06:00 1 0 1"),
                           QStringLiteral("2026-07-01 06:00–14:00 1 0 1"),
                           QStringLiteral("2026-07-01 14:00–22:00 1 0 1"),
                           QStringLiteral("2026-07-01 22:00–06:00 1 1 0")}
            << QStringList{QStringLiteral("2026-07-01T05:59:59+02:00 not-set"),
                           QStringLiteral("2026-07-01T06:00:00+02:00 not-set"),
                           QStringLiteral("2026-07-01T21:59:59+02:00 not-set"),
                           QStringLiteral("2026-07-01T22:00:00+02:00 set")};
        // West of UTC the shift of the date goes the other way: 02:30 UTC on the 8th is 21:30 on
        // the 7th at -05:00. The second test comes after the jump at 07:00 UTC and shows as 03:30
        // at -04:00.
        QTest::newRow("New York, spring forward: the UTC reading in the skipped hour is the evening before")
            << QStringLiteral("America/New_York")
            << QStringList{QStringLiteral("2026-03-08T02:30:00.000Z"), QStringLiteral("2026-03-08T07:30:00.000Z")}
            << QStringLiteral("2026-03-08T07:31:00.000Z") << days("2026-03-07", "2026-03-08")
            << QStringList{QStringLiteral("2026-03-07 1 0 1"), QStringLiteral("2026-03-08 1 1 0")}
            << QStringList{QStringLiteral("2026-03-07T21:30:00-05:00 not-set"),
                           QStringLiteral("2026-03-08T03:30:00-04:00 set")};
    }

    void localTimes()
    {
        QFETCH(QString, zone);
        QFETCH(QStringList, tests);
        QFETCH(QString, confirmed);
        QFETCH(QStringList, options);
        QFETCH(QStringList, periods);
        QFETCH(QStringList, history);

        // One phone that passed every step of each test.
        const char* const mac = "0A7E57000100";
        // The rows hold plain pointers into these arrays. The list is filled before the first
        // pointer is taken and has to live until the last Store.
        QList<QByteArray> times;
        for (const QString& test : tests)
            times.append(test.toLatin1());
        QList<CReportFixture::CRow> rows;
        for (const QByteArray& at : std::as_const(times))
            rows.append({at.constData(), mac, "SZ1", 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1});
        const QByteArray confirmedAt = confirmed.toLatin1();
        const QList<CReportFixture::CPassword> passwords{{mac, confirmedAt.constData()}};

        // The serial label is given in lower case in the fourth command. Its text is compared
        // between the backends without a look at its content; the other four are also checked on
        // their own.
        const QList<QStringList> commands{
            QStringList{QStringLiteral("report"), QStringLiteral("--format"), QStringLiteral("json")} + options,
            QStringList{QStringLiteral("report")} + options,
            {QStringLiteral("phone"), QString::fromLatin1(mac), QStringLiteral("--format"), QStringLiteral("json")},
            {QStringLiteral("phone"), QStringLiteral("sz1")},
            {QStringLiteral("list-results"), QStringLiteral("--mac"), QString::fromLatin1(mac)},
        };
        QList<QByteArray> embedded; // what each command wrote on the embedded file
        for (const char* backend : {"embedded", "PostgreSQL"}) {
            const bool onFile = qstrcmp(backend, "embedded") == 0;
            if (!onFile && m_strZoneServer.isEmpty())
                QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
            QString settings, error;
            QVERIFY2(Store(onFile, QStringLiteral("zone-embedded"), rows, passwords, settings, error), qPrintable(error));

            QList<QByteArray> outputs;
            QString failed;
            // Quiet is on, so a complaint about a time that does not exist locally fails the case
            // even when the figures come out right.
            QVERIFY2(RunAll(settings, commands, zone, true, outputs, failed),
                     qPrintable(QString::fromLatin1(backend) + QStringLiteral(", ") + failed));

            // The text's range names each end with its local offset.
            static const QRegularExpression range(QStringLiteral(
                "^From (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d) UTC([+-])(\\d\\d):(\\d\\d) to "
                "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d) UTC([+-])(\\d\\d):(\\d\\d)$"),
                                                  QRegularExpression::MultilineOption);
            const QRegularExpressionMatch header = range.match(QString::fromUtf8(outputs[1]));
            QVERIFY2(header.hasMatch(), outputs[1].constData());
            // The expression captures four groups for each end, the time, the sign, the hours and
            // the minutes: 1 to 4 for the start and 5 to 8 for the end, so the second end is
            // reached by adding 4.
            for (int end : {0, 4}) {
                const QDateTime local =
                    QDateTime::fromString(header.captured(end + 1), QStringLiteral("yyyy-MM-dd HH:mm"));
                // "-05:00" gives -1 * (5 * 60 + 0) = -300 minutes. The sign is applied to hours
                // and minutes together, so that it would be right for an offset with minutes too.
                const int minutes = (header.captured(end + 2) == u"-" ? -1 : 1)
                    * (header.captured(end + 3).toInt() * 60 + header.captured(end + 4).toInt());
                // Qt's own time zone data gives the offset expected at that local time. The ranges
                // are whole days, so their ends are not in the hours the clock skips or repeats
                // here and have one offset each.
                QCOMPARE(minutes * 60,
                         QDateTime(local.date(), local.time(), QTimeZone(zone.toLatin1())).offsetFromUtc());
            }

            QStringList got;
            for (const QJsonValue& period : QJsonDocument::fromJson(outputs[0]).object()[u"periods"].toArray()) {
                // A report by hour lists the empty hours as well, 23 periods on the day the clock
                // goes forward; the table names just those with tests.
                if (period[u"tests"].toInt() > 0)
                    got.append(QStringLiteral("%1 %2 %3 %4")
                                   .arg(period[u"period"].toString())
                                   .arg(period[u"tests"].toInt())
                                   .arg(period[u"passed"].toInt())
                                   .arg(period[u"failed"].toInt()));
            }
            QCOMPARE(got, periods);
            got.clear();
            for (const QJsonValue& test : QJsonDocument::fromJson(outputs[2]).object()[u"tests"].toArray())
                got.append(test[u"tested_at"].toString() + u' '
                           + (test[u"password_set"].toBool() ? QStringLiteral("set") : QStringLiteral("not-set")));
            QCOMPARE(got, history);
            got.clear();
            const QStringList lines = QString::fromUtf8(outputs[4]).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            // Index 1 of a row is the second column, the time of the test; the loop starts after
            // the header line.
            for (qsizetype i = 1; i < lines.size(); ++i)
                got.append(lines[i].section(u',', 1, 1));
            // list-results writes them in local time with the zone's offset, as phone does.
            QStringList local;
            // Worked out here from the UTC times instead of being listed in the table:
            // 2026-01-15T23:30:00.000Z in Vienna becomes 2026-01-16T00:30:00+01:00. Qt::ISODate
            // drops the milliseconds and adds the zone's offset.
            for (const QString& test : tests)
                local.append(QDateTime::fromString(test, Qt::ISODateWithMs)
                                 .toTimeZone(QTimeZone(zone.toLatin1()))
                                 .toString(Qt::ISODate));
            QCOMPARE(got, local);

            if (onFile) {
                embedded = outputs;
                continue;
            }
            const QString differs = FirstDifference(commands, embedded, outputs);
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
    }

    // A phone passes, is tested again the next day and passes again, each
    // time through the station's own calls: the first day's figures are the
    // same before and after the second day's run, and the same on the
    // embedded file as on the server. (A file that kept only each phone's
    // last password status counted the first pass as failed once the phone
    // confirmed its password again.)
    void reTestKeepsEarlierDays_data()
    {
        QTest::addColumn<QString>("backend");
        // Has to stay the first row, because the PostgreSQL row compares its report with the one
        // this row leaves in m_strRetestEmbedded.
        QTest::newRow("embedded") << QStringLiteral("embedded");
        QTest::newRow("PostgreSQL") << QStringLiteral("PostgreSQL");
    }

    void reTestKeepsEarlierDays()
    {
        QFETCH(QString, backend);
        const bool onFile = backend == u"embedded";
        if (!onFile && m_strZoneServer.isEmpty())
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        QString settings = m_strZoneServer, error;
        if (onFile) {
            // The empty lists make a file with the tables but without the fixture's history, since
            // the phone's first test must be the one stored below.
            QVERIFY2(CReportFixture::WriteEmbedded(m_dir.filePath(QStringLiteral("retest")), {}, {}, settings, error),
                     qPrintable(error));
        } else {
            // Earlier cases left their rows in this database. phones is emptied too, so that the
            // station's calls meet a phone they have no record of, as on the new file.
            QVERIFY2(CReportFixture::Psql(m_zoneServer,
                                          QStringLiteral("TRUNCATE test_results, password_history, phones"
                                                         " RESTART IDENTITY;\n"),
                                          error),
                     qPrintable(error));
        }
        // The station's calls run inside this process and find their database through this
        // setting; the tool gets the same path as an argument.
        CSettings::SetFile(settings);

        // One run of the station, its records moved to the given day.
        const auto run = [&](const QString& runId, const QString& day) {
            CStationDb::TestResults results;
            results.strMAC = QStringLiteral("0A7E57000200");
            results.strMAC2 = QStringLiteral("0A7E57000201");
            results.strASN = QStringLiteral("ERT1");
            results.strSN = QStringLiteral("SRT1");
            results.nKeys = 0x3FFFFFFF;
            results.nLeds = 0x36;
            results.nAudio = 0xF;
            results.nDisplay = 0x7;
            results.nIsMAC1OK = results.nIsMAC2OK = results.nIsSNOK = results.nIsASNOK = 1;
            results.strRunID = runId;
            QString hash;
            // The test is stored before its password is reported, as in the station. The verdict
            // depends on the confirmation following the test. An empty string from this lambda
            // means success, anything else is the reason of the failure.
            if (CStationDb::StoreTestResults(results, hash) != 0
                || CStationDb::SetPasswordStatus(results.strMAC, true, runId) != 0)
                return QStringLiteral("the station's calls failed");
            // The confirmation stays one minute after the test. The rows to move are picked by run
            // identifier, so the second run's move leaves the first day's records where they are.
            const QString test = day + QStringLiteral("T10:00:00.000Z");
            const QString set = day + QStringLiteral("T10:01:00.000Z");
            if (onFile) {
                QString failure;
                {
                    // The connection and the query live in a block of their own: Qt wants them
                    // gone before removeDatabase, and warns that the connection is still in use
                    // otherwise. The name is free again for the second run.
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("retest"));
                    db.setDatabaseName(QFileInfo(QFileInfo(settings).absolutePath(), QStringLiteral("station.sqlite"))
                                           .absoluteFilePath());
                    QSqlQuery query(db);
                    const QStringList moves{
                        QStringLiteral("UPDATE test_result SET tested_at = ? WHERE run_id = ?"),
                        QStringLiteral("UPDATE password_status SET set_at = ? WHERE run_id = ?"),
                        QStringLiteral("UPDATE password_history SET set_at = ? WHERE run_id = ?")};
                    for (const QString& move : moves) {
                        if (!db.open() || !query.prepare(move)) {
                            failure = query.lastError().text() + db.lastError().text();
                            break;
                        }
                        // The first statement gets the time of the test, the two about passwords
                        // the time of the confirmation. The placeholders are bound by position,
                        // the time before the identifier.
                        query.addBindValue(move.startsWith(u"UPDATE test_result") ? test : set);
                        query.addBindValue(runId);
                        if (!query.exec())
                            failure = query.lastError().text();
                    }
                    db.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("retest"));
                return failure;
            }
            QString failure;
            // The server's history is the one password table moved here; the file has a table with
            // the last status besides. Place %3 appears in both statements and is filled in both.
            CReportFixture::Psql(m_zoneServer,
                                 QStringLiteral("UPDATE test_results SET tested_at = '%1' WHERE run_id = '%3';\n"
                                                "UPDATE password_history SET set_at = '%2' WHERE run_id = '%3';\n")
                                     .arg(test, set, runId),
                                 failure);
            return failure;
        };
        const QStringList firstDay{QStringLiteral("report"), QStringLiteral("--since"), QStringLiteral("2026-05-04"),
                                   QStringLiteral("--until"), QStringLiteral("2026-05-04")};
        const QStringList bothDays{QStringLiteral("report"), QStringLiteral("--since"), QStringLiteral("2026-05-04"),
                                   QStringLiteral("--until"), QStringLiteral("2026-05-05")};
        // A run that failed gives its error text in place of the report, so the comparison that
        // follows shows the reason instead of an empty string.
        const auto report = [&](const QStringList& command) {
            const CToolRun ran = Tool(QStringList{QStringLiteral("--settings"), settings} + command);
            return ran.exitCode == 0 ? QString::fromUtf8(ran.out) : QStringLiteral("failed: ") + ran.err;
        };

        QCOMPARE(run(QStringLiteral("5d0c2a71-1b3e-4f6a-9c84-7e2d1f0a3b01"), QStringLiteral("2026-05-04")), QString());
        const auto figures = [&](const QStringList& command) {
            QStringList got;
            for (const QJsonValue& period :
                 QJsonDocument::fromJson(report(command + QStringList{QStringLiteral("--format"),
                                                                      QStringLiteral("json")})
                                             .toUtf8())
                     .object()[u"periods"]
                     .toArray())
                got.append(Figures(period.toObject(), period[u"period"].toString()));
            return got;
        };
        // label tests phones passed failed retested first-tested first-passed yield% fpy%
        const QString day1 = QStringLiteral("2026-05-04 1 1 1 0 0 1 1 100.0 100.0");
        QCOMPARE(figures(firstDay), QStringList{day1});
        const QString before = report(firstDay);
        QCOMPARE(run(QStringLiteral("5d0c2a71-1b3e-4f6a-9c84-7e2d1f0a3b02"), QStringLiteral("2026-05-05")), QString());
        // The complete text has to be the same, not just the figures, after a later test and a
        // later confirmation of the same phone have been stored.
        QCOMPARE(report(firstDay), before);
        // The second day counts the phone as retested and not as first-tested, so its first-pass
        // share has nothing to divide by and is "-".
        QCOMPARE(figures(bothDays), (QStringList{day1, QStringLiteral("2026-05-05 1 1 1 0 1 0 0 100.0 -")}));
        // Passed on to the PostgreSQL row. A failed check above leaves the function first, so a
        // report that was wrong is not kept as the reference.
        if (onFile)
            m_strRetestEmbedded = before;
        else if (!m_strRetestEmbedded.isEmpty())
            QCOMPARE(before, m_strRetestEmbedded);
    }

    // Edge cases of the figures the hand-worked fixture does not reach, each
    // a few tests of its own with the figures worked out by hand, on both
    // backends. A test is "time MAC SN outcome": MAC or SN "-" for an empty
    // label; outcome "ok" (every check and answer held), "keys" (key 3 left
    // unpressed) or "mac1" (stopped at the MAC1 check). A confirmation is
    // "MAC time". Reports of 2 April 2026 by day, UTC.
    void edgeCases_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("tests");
        QTest::addColumn<QStringList>("confirmations");
        QTest::addColumn<bool>("schema3"); // the file made as schema 3 left it: no password history
        QTest::addColumn<QString>("day"); // label tests phones passed failed retested first-tested first-passed yield% fpy%
        QTest::addColumn<QString>("failures");

        for (const char* backend : {"embedded", "PostgreSQL"}) {
            const QString b = QString::fromLatin1(backend);
            // The failure of 1 April is outside the range and its cause is not listed, but it
            // still decides that the test of 2 April is no first test: 1 retested, 0 first-tested,
            // yield 100.0 and no first-pass share.
            QTest::addRow("%s, first test before the range: retested, not first-tested", backend)
                << b
                << QStringList{QStringLiteral("2026-04-01T10:00:00.000Z 0A7E57000301 S301 keys"),
                               QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000301 S301 ok")}
                << QStringList{QStringLiteral("0A7E57000301 2026-04-02T10:01:00.000Z")} << false
                << QStringLiteral("2026-04-02 1 1 1 0 1 0 0 100.0 -") << QString();
            // The first stored is the earlier test: its confirmation would be
            // at or after the next test, which has the same time.
            QTest::addRow("%s, equal times ordered by id", backend)
                << b
                << QStringList{QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000302 S302 ok"),
                               QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000302 S302 keys")}
                << QStringList{QStringLiteral("0A7E57000302 2026-04-02T10:00:30.000Z")} << false
                << QStringLiteral("2026-04-02 2 1 0 1 1 1 0 0.0 0.0")
                << QStringLiteral("keyboard 1 1 50.0, password 1 1 100.0");
            // The window for a confirmation includes the time of the test itself. With the next
            // row it pins the lower limit to the millisecond.
            QTest::addRow("%s, confirmed at the very time of the test", backend)
                << b << QStringList{QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000303 S303 ok")}
                << QStringList{QStringLiteral("0A7E57000303 2026-04-02T10:00:00.000Z")} << false
                << QStringLiteral("2026-04-02 1 1 1 0 0 1 1 100.0 100.0") << QString();
            // A confirmation from before the test belongs to nothing stored here, so the test
            // fails on its password.
            QTest::addRow("%s, confirmed a millisecond before the test", backend)
                << b << QStringList{QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000303 S303 ok")}
                << QStringList{QStringLiteral("0A7E57000303 2026-04-02T09:59:59.999Z")} << false
                << QStringLiteral("2026-04-02 1 1 0 1 0 1 0 0.0 0.0") << QStringLiteral("password 1 1 100.0");
            // The confirmation is found although it lies three days past the end of the report,
            // because no later test of the phone stands between. Test and confirmation write the
            // MAC in different case.
            QTest::addRow("%s, confirmed after the last test, past the range", backend)
                << b << QStringList{QStringLiteral("2026-04-02T23:00:00.000Z 0a7e57000304 S304 ok")}
                << QStringList{QStringLiteral("0A7E57000304 2026-04-05T08:00:00.000Z")} << false
                << QStringLiteral("2026-04-02 1 1 1 0 0 1 1 100.0 100.0") << QString();
            // The next test counts though it lies past the range: the
            // confirmation after it belongs to it.
            QTest::addRow("%s, tested again past the range before confirming", backend)
                << b
                << QStringList{QStringLiteral("2026-04-02T23:00:00.000Z 0A7E57000305 S305 ok"),
                               QStringLiteral("2026-04-03T00:30:00.000Z 0A7E57000305 S305 ok")}
                << QStringList{QStringLiteral("0A7E57000305 2026-04-03T01:00:00.000Z")} << false
                << QStringLiteral("2026-04-02 1 1 0 1 0 1 0 0.0 0.0") << QStringLiteral("password 1 1 100.0");
            // Known by its serial label in any case; one without either label
            // is a phone of its own. Neither can confirm a password by MAC.
            QTest::addRow("%s, phones without MAC1", backend)
                << b
                << QStringList{QStringLiteral("2026-04-02T08:00:00.000Z - s306 keys"),
                               QStringLiteral("2026-04-02T09:00:00.000Z - S306 ok"),
                               QStringLiteral("2026-04-02T09:30:00.000Z - - mac1")}
                << QStringList{} << false << QStringLiteral("2026-04-02 3 2 0 2 1 2 0 0.0 0.0")
                << QStringLiteral("mac1 1 1 33.3, keyboard 1 1 66.7, password 1 1 100.0");
        }
        // Such a file kept each phone's last report only: the first test's
        // confirmation is gone, and it failed on the password.
        const QStringList twice{QStringLiteral("2026-04-02T10:00:00.000Z 0A7E57000307 S307 ok"),
                                QStringLiteral("2026-04-02T12:00:00.000Z 0A7E57000307 S307 ok")};
        const QStringList confirmedTwice{QStringLiteral("0A7E57000307 2026-04-02T10:01:00.000Z"),
                                         QStringLiteral("0A7E57000307 2026-04-02T12:01:00.000Z")};
        // The counterpart of the next row, with the same tests and confirmations. Each test finds
        // its own confirmation, so the first test passed and the first-pass share is 100.0.
        QTest::newRow("embedded, both confirmations in the history")
            << QStringLiteral("embedded") << twice << confirmedTwice << false
            << QStringLiteral("2026-04-02 2 1 1 0 1 1 1 100.0 100.0") << QString();
        // Just the confirmation of 12:01 remains. The phone still passes by its second test, yield
        // 100.0, but its first test now lacks a password, and the first-pass share falls to 0.0.
        QTest::newRow("embedded, schema 3: the last status only")
            << QStringLiteral("embedded") << twice << confirmedTwice << true
            << QStringLiteral("2026-04-02 2 1 1 0 1 1 0 100.0 0.0") << QStringLiteral("password 1 1 100.0");
    }

    void edgeCases()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, tests);
        QFETCH(QStringList, confirmations);
        QFETCH(bool, schema3);
        QFETCH(QString, day);
        QFETCH(QString, failures);
        const bool onFile = backend == u"embedded";
        if (!onFile && m_strZoneServer.isEmpty())
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");

        QList<QByteArray> texts; // what the rows point into
        // Stores the text and returns a pointer to its bytes, which the rows keep. "-" becomes an
        // empty array, whose constData() points to an empty string and is not null.
        const auto keep = [&](const QString& text) {
            texts.append(text == u"-" ? QByteArray() : text.toLatin1());
            return texts.constLast().constData();
        };
        // Three texts are kept for a test and two for a confirmation, so this is more than enough:
        // two tests and one confirmation reserve 12 places and use 8. The list therefore does not
        // grow while the rows are being made.
        texts.reserve(4 * (tests.size() + confirmations.size()));
        QList<CReportFixture::CRow> rows;
        for (const QString& test : std::as_const(tests)) {
            const QStringList f = test.split(u' ');
            // Guards the indexes below. An empty label has to be written "-"; leaving it out would
            // give three fields, or an empty one that is easy to miss.
            QCOMPARE(f.size(), 4);
            CReportFixture::CRow row{keep(f[0]), keep(f[1]), keep(f[2]), 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1};
            // Key 0 has the highest of the 30 bits, bit 29, so key 3 has bit 26, and 0x3FFFFFFF
            // becomes 0x3BFFFFFF. The mac1 outcome keeps the time and the labels and sets the rest
            // to zero, as for a test that stopped there.
            if (f[3] == u"keys")
                row.keys &= ~(1u << (29 - 3));
            else if (f[3] == u"mac1")
                row = {row.at, row.mac, row.sn, 0, 0, 0, 0, 0, 0, 0, 0};
            rows.append(row);
        }
        QList<CReportFixture::CPassword> passwords;
        for (const QString& confirmation : std::as_const(confirmations)) {
            const QStringList f = confirmation.split(u' ');
            passwords.append(CReportFixture::CPassword{keep(f[0]), keep(f[1])});
        }

        QString settings, error;
        QString file;
        QVERIFY2(Store(onFile, QStringLiteral("edge"), rows, passwords, settings, error), qPrintable(error));
        if (onFile)
            file = m_dir.filePath(QStringLiteral("edge/station.sqlite"));
        QByteArray before;
        if (schema3) {
            // Back to what schema 3 was: no history, no index on the time.
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schema3"));
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QSqlQuery query(db);
                // The tool is to take the file for one of schema 3, so the version number goes
                // back along with the table and the index.
                for (const char* sql : {"DROP TABLE password_history", "DROP INDEX test_result_tested_at",
                                        "PRAGMA user_version = 3"})
                    QVERIFY2(query.exec(QString::fromLatin1(sql)), qPrintable(query.lastError().text()));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("schema3"));
            // Read after the connection is closed and removed, so that these bytes include the
            // changes just made and not a state in between.
            QFile original(file);
            QVERIFY(original.open(QIODevice::ReadOnly));
            before = original.readAll();
        }

        // The same bare date at both ends selects that one day in UTC, the default zone of Tool.
        const CToolRun run = Tool({QStringLiteral("--settings"), settings, QStringLiteral("report"),
                                   QStringLiteral("--since"), QStringLiteral("2026-04-02"), QStringLiteral("--until"),
                                   QStringLiteral("2026-04-02"), QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QJsonObject report = QJsonDocument::fromJson(run.out).object();
        QStringList got;
        for (const QJsonValue& period : report[u"periods"].toArray())
            got.append(Figures(period.toObject(), period[u"period"].toString()));
        QCOMPARE(got, QStringList{day});
        // One day: the total is the day's.
        QCOMPARE(Figures(report[u"total"].toObject(), QStringLiteral("2026-04-02")), day);
        QStringList causes;
        for (const QJsonValue& cause : report[u"failures"].toArray())
            causes.append(QStringLiteral("%1 %2 %3 %4")
                              .arg(cause[u"cause"].toString())
                              .arg(cause[u"tests"].toInt())
                              .arg(cause[u"phones"].toInt())
                              .arg(cause[u"cumulative"].toDouble() * 100, 0, 'f', 1));
        QCOMPARE(causes.join(QStringLiteral(", ")), failures);
        // The report must cope with the older schema without upgrading the file. The comparison
        // covers every byte, the version number included.
        if (schema3) {
            QFile after(file);
            QVERIFY(after.open(QIODevice::ReadOnly));
            QVERIFY2(after.readAll() == before, "the report changed the file");
        }
    }

    // A stored time that is no time stops the report and the phone's
    // history, naming the test and the value as stored.
    void unreadableTime_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("embedded, text that is no time")
            << QStringLiteral("embedded") << QStringLiteral("after lunch") << QStringLiteral("after lunch");
        // It has the form of a time but names no day. It must be refused and not carried over to 2
        // March, which would count the test on a day it was not made.
        QTest::newRow("embedded, a day February does not have")
            << QStringLiteral("embedded") << QStringLiteral("2026-02-30T10:00:00.000Z")
            << QStringLiteral("2026-02-30T10:00:00.000Z");
        // PostgreSQL accepts infinity as a value of its time type, so it can really be stored
        // there, yet it is no moment a report could place in a period.
        QTest::newRow("PostgreSQL, infinity") << QStringLiteral("PostgreSQL") << QStringLiteral("infinity")
                                              << QStringLiteral("infinity");
    }

    void unreadableTime()
    {
        QFETCH(QString, backend);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QByteArray bad = stored.toLatin1();
        // The readable test is stored first, so the bad one is number 2, the number the message
        // must name. The row points into the array above, which has to outlive Store.
        const QList<CReportFixture::CRow> rows{
            {"2026-03-29T01:30:00.000Z", "0A7E57000101", "SZ2", 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1},
            {bad.constData(), "0A7E57000101", "SZ2", 0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1}};
        QString settings, error;
        if (backend != u"embedded" && m_strZoneServer.isEmpty())
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        QVERIFY2(Store(backend == u"embedded", QStringLiteral("zone-embedded"), rows, {}, settings, error),
                 qPrintable(error));
        for (const QStringList& command : {QStringList{QStringLiteral("report")},
                                           QStringList{QStringLiteral("phone"), QStringLiteral("0A7E57000101")}}) {
            const CToolRun run = Tool(QStringList{QStringLiteral("--settings"), settings} + command,
                                      QStringLiteral("C"), QStringLiteral("Europe/Vienna"));
            QCOMPARE(run.exitCode, 1);
            // The full text is compared, so the error output holds this one line and nothing more.
            QCOMPARE(run.err, QStringLiteral("morvane-db: Test result 2 has no readable time (%1).\n").arg(shown));
            // Nothing may be printed before the bad time is met; half a report could be taken for
            // a whole one.
            QVERIFY(run.out.isEmpty());
        }
    }

    // A command line that cannot be reported is refused, and nothing is created.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // 2 means that the command line itself is wrong. 1 means that it was understood but could
        // not be carried out, as with too many periods or no database.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad date") << QStringList{QStringLiteral("report"), QStringLiteral("--since"),
                                                 QStringLiteral("2026-02-30")}
                                  << 2 << QStringLiteral("--since takes");
        QTest::newRow("until before since")
            << QStringList{QStringLiteral("report"), QStringLiteral("--since"), QStringLiteral("2026-03-04"),
                           QStringLiteral("--until"), QStringLiteral("2026-03-02")}
            << 2 << QStringLiteral("--until must come after --since");
        QTest::newRow("bad period") << QStringList{QStringLiteral("report"), QStringLiteral("--by"),
                                                   QStringLiteral("week")}
                                    << 2 << QStringLiteral("--by takes");
        // The first start lacks its minutes. Leaving out a leading zero is allowed, as 8:00 in
        // figures_data shows, but a bare hour is not.
        QTest::newRow("bad shifts") << QStringList{QStringLiteral("report"), QStringLiteral("--by"),
                                                   QStringLiteral("shift"), QStringLiteral("--shifts"),
                                                   QStringLiteral("6,14:00")}
                                    << 2 << QStringLiteral("--shifts takes");
        // From 2000-01-01 through 2026-01-01 there are 9,498 days, or 227,952 hours in UTC, well
        // over the limit. The options are valid in themselves, hence status 1.
        QTest::newRow("too many periods")
            << QStringList{QStringLiteral("report"), QStringLiteral("--by"), QStringLiteral("hour"),
                           QStringLiteral("--since"), QStringLiteral("2000-01-01"), QStringLiteral("--until"),
                           QStringLiteral("2026-01-01")}
            << 1 << QStringLiteral("more than 100000 periods");
        QTest::newRow("phone without its argument") << QStringList{QStringLiteral("phone")} << 2
                                                    << QStringLiteral("phone takes 1 argument(s): phone MAC|SN");
        // refused() recognises this row and the next by name and writes other settings for them.
        // Renaming either here without changing it there would run it on the embedded fixture.
        QTest::newRow("missing database") << QStringList{QStringLiteral("report")} << 1
                                          << QStringLiteral("There is no station database at");
        QTest::newRow("no database chosen") << QStringList{QStringLiteral("phone"), QStringLiteral("S1")} << 1
                                            << QStringLiteral("No database is chosen in");
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QString settings = m_strEmbedded;
        const QString missing = m_dir.filePath(QStringLiteral("missing/station.sqlite"));
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "missing database" || tag == "no database chosen") {
            settings = m_dir.filePath(QStringLiteral("other.ini"));
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Both rows write the same file, so it is truncated on opening. One names a database
            // in a folder that does not exist, the other has the section without a name. The QFile
            // closes at the end of the block, before the tool reads it.
            file.write(tag == "missing database" ? "[DB]\nName=" + missing.toUtf8() + '\n' : QByteArray("[DB]\n"));
        }
        const CToolRun run = Tool(QStringList{QStringLiteral("--settings"), settings} + arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(missing));
        // The folder is checked as well as the file: a tool that prepares a place for a new
        // database would already have left a trace there.
        QVERIFY(!QFileInfo::exists(QFileInfo(missing).path()));
    }
};

// A main function without a GUI application, so the test runs where there is no display. The moc
// file is included after the class because the class is declared in a source file and its
// generated code needs the full declaration.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
