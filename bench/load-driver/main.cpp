// load-station: one station of a load on the production database. With
// --plan it prints what every run of the load must leave in the database, with
// --envelopes the envelopes to seed first (asn,hash); with --station it plays
// that station: every run a real test run over loopback against a simulated
// phone, the operator scripted, every database call timed (--calls FILE).

#include "CDbCall.h"
#include "CLoadPlan.h"
#include "CLoadStation.h"
#include "CMessageBox.h"
#include "CSettings.h"
#include "CTimedBackend.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

int Number(const QCommandLineParser& parser, const QString& name, int fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    return ok ? value : -1;
}

void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("load-station"));
    // The message boxes are the only windows: closing one must not end the station.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One station of a load on the production database."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("plan"), QStringLiteral("Print every run's expected record as CSV.")},
        {QStringLiteral("envelopes"), QStringLiteral("Print the envelopes to seed as CSV (asn,hash).")},
        {QStringLiteral("stations"), QStringLiteral("Stations in the load."), QStringLiteral("N")},
        {QStringLiteral("runs"), QStringLiteral("Runs per station."), QStringLiteral("M")},
        {QStringLiteral("station"), QStringLiteral("Play this station (0 to N-1)."), QStringLiteral("S")},
        {QStringLiteral("settings"), QStringLiteral("The station's settings file."), QStringLiteral("FILE")},
        {QStringLiteral("calls"), QStringLiteral("Write one line per database call here."), QStringLiteral("FILE")},
        {QStringLiteral("retest"),
         QStringLiteral("Test a run again after a database error (its server failing over), writing every attempt "
                        "here."),
         QStringLiteral("FILE")},
        {QStringLiteral("pause-ms"), QStringLiteral("Wait this long before each run (with --retest)."),
         QStringLiteral("MS")},
    });
    parser.process(app);

    const int stations = Number(parser, QStringLiteral("stations"), 1);
    const int runs = Number(parser, QStringLiteral("runs"), 1);
    std::optional<CLoadPlan> plan;
    try {
        plan.emplace(stations, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load-station: %s\n", e.what());
        return 2;
    }

    if (parser.isSet(QStringLiteral("plan"))) {
        Print(CLoadPlan::CsvHeading() + u'\n');
        for (int s = 0; s < stations; ++s)
            for (int r = 0; r < runs; ++r)
                Print(CLoadPlan::CsvLine(plan->At(s, r)) + u'\n');
        return 0;
    }
    if (parser.isSet(QStringLiteral("envelopes"))) {
        for (const QString& asn : plan->Envelopes())
            Print(asn + u',' + CLoadPlan::HashFor(asn) + u'\n');
        return 0;
    }

    const int station = Number(parser, QStringLiteral("station"), -1);
    if (station < 0 || station >= stations || !parser.isSet(QStringLiteral("calls"))) {
        std::fprintf(stderr, "load-station: --station S (0 to N-1) and --calls FILE are needed, or --plan, or --envelopes\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("settings")))
        CSettings::SetFile(parser.value(QStringLiteral("settings")));

    CTimedBackend backend(parser.value(QStringLiteral("calls")));
    QString why;
    if (!backend.Open(why)) {
        std::fprintf(stderr, "load-station: %s\n", qPrintable(why));
        return 1;
    }
    CDbCall::SetBackendForTests(&backend);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "load-station: no temporary folder: %s\n", qPrintable(dir.errorString()));
        return 1;
    }
    CLoadStation load(*plan, station, dir.filePath(QStringLiteral("arp")));
    if (parser.isSet(QStringLiteral("retest"))) {
        const int pauseMs = Number(parser, QStringLiteral("pause-ms"), 0);
        if (pauseMs < 0) {
            std::fprintf(stderr, "load-station: --pause-ms needs a number of milliseconds\n");
            return 2;
        }
        load.SetRetestAfterDbErrors(pauseMs, parser.value(QStringLiteral("retest")));
    }

    // The operator reads every message box and closes it: Yes where it asks
    // (a new envelope number is taken), else OK.
    CMessageBox::SetObserver([&load](QMessageBox& box) {
        load.CountBox(box.text());
        QTimer::singleShot(0, &box, [&box] {
            QAbstractButton* button = box.button(QMessageBox::Yes);
            if (!button)
                button = box.button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box.close();
        });
    });

    int status = 0;
    QObject::connect(&load, &CLoadStation::Finished, &app, [&status](bool ok) {
        status = ok ? 0 : 1;
        QApplication::quit();
    }, Qt::QueuedConnection);
    if (!load.Start(why)) {
        std::fprintf(stderr, "load-station: %s\n", qPrintable(why));
        return 1;
    }
    QElapsedTimer wall;
    wall.start();
    app.exec();
    CDbCall::SetBackendForTests(nullptr);

    const CLoadStation::Tally& t = load.Counts();
    std::fprintf(stderr, "station %d: %d runs in %.1f s; verdict OK %d, Wrong %d, none %d (%d not as scripted); "
                         "stuck %d; tested again after a database error %d; %d database calls, %d failed\n",
                 station, t.runs, double(wall.elapsed()) / 1000.0, t.verdictsOk, t.verdictsWrong, t.noVerdict,
                 t.verdictsUnexpected, t.stuck, t.retests, backend.Calls(), backend.Failures());
    for (const auto& [text, count] : t.boxes)
        std::fprintf(stderr, "  box %5d x %s\n", count, qPrintable(text));
    // Without retests every failed call is a failure; with them, the runs
    // the calls cut are tested again and the checks judge the outcome.
    if (backend.Failures() != 0 && !parser.isSet(QStringLiteral("retest")))
        status = 1;
    return status;
}
