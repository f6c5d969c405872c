// The HTML report as a reader sees it: written by morvane-db from the
// hand-worked history, opened in a real headless Chromium started here, on a
// profile folder of its own. The screenshot must show the charts drawn (their
// bars and lines inside the chart areas), and the page's text must hold the
// figures, in the user's language. MORVANE_SCREENSHOTS=FOLDER keeps the
// screenshots (docs/report-en.png and report-sk.png come from here). Every
// label of a chart must show whole, inside the chart and clear of the others,
// for the longest texts the report has in either language.

#include "CReportFixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Milliseconds, as QProcess takes them, for one run of morvane-db or of Chromium. A run that takes
// longer fails the test instead of hanging it.
constexpr int kWait = 90000;

// The charts' colours, as the page writes them.
const QColor kBackground(0xf2, 0xf7, 0xfb);
// The four drawing colours lie much further apart than the tolerance of Near, so no pixel is
// counted for two of them.
const QColor kYield(0x00, 0x80, 0xc0);
const QColor kFirstPass(0x6c, 0xbf, 0x3c);
const QColor kFailure(0xd2, 0x45, 0x2d);
const QColor kCumulative(0x30, 0x30, 0x30);

// Compares each channel with a tolerance of 3 and ignores alpha. For kYield, blue 0xc0 is 192, so
// 189 to 195 passes. The tolerance must stay small: the white page differs from kBackground by
// just 13 in red and 4 in blue, and white taken for chart background would join the two charts
// into one band.
bool Near(QRgb pixel, const QColor& colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 3 && std::abs(qGreen(pixel) - colour.green()) <= 3
        && std::abs(qBlue(pixel) - colour.blue()) <= 3;
}

// The chart areas: bands of rows that show the chart background.
QList<QRect> ChartAreas(const QImage& image)
{
    // Scans from top to bottom, so the areas come out in the order they stand on the page. The
    // pixel test relies on that to tell the yield chart from the failure chart.
    QList<QRect> areas;
    int top = -1;
    // left and right grow with each row of a band. They start at impossible values, so that the
    // first row sets both.
    int left = image.width(), right = -1;
    // Goes one row past the image on purpose. That row has no pixels and a count of 0, which
    // closes a band reaching the very bottom; without it such a chart would never be appended.
    for (int y = 0; y <= image.height(); ++y) {
        int count = 0, first = -1, last = -1;
        if (y < image.height()) {
            for (int x = 0; x < image.width(); ++x) {
                if (Near(image.pixel(x, y), kBackground)) {
                    ++count;
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
        }
        // Gridlines and bars cross a chart, but leave its margins in the background colour.
        if (count >= 20) {
            if (top < 0)
                top = y;
            left = std::min(left, first);
            right = std::max(right, last);
        } else if (top >= 0) {
            // Drops bands of 40 rows or fewer. With top at 100, a first row without background at
            // 140 is too little, while one at 141 gives an area of rows 100 to 140.
            if (y - top > 40)
                areas.append(QRect(QPoint(left, top), QPoint(right, y - 1)));
            // Resets the extents as well as top, or the next chart would inherit the width of this
            // one.
            top = -1;
            left = image.width();
            right = -1;
        }
    }
    return areas;
}

// Counts the pixels of one colour in the area. QRect's bottom() and right() are the last row and
// column inside it, hence the <= in both loops.
int Count(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += Near(image.pixel(x, y), colour) ? 1 : 0;
    }
    return count;
}

// A label as drawn: its box on the page, and its corners, turned with it.
struct CLabel {
    // The text as the DOM holds it, compared whole with the expected period label.
    QString text;
    bool rotated = false;
    // The upright box around the text after its rotation. For a slanted label it is larger than
    // the text itself, so it serves to test for leaving the chart, not for overlaps.
    QRectF box;
    // Four points in order around the shape, in the same viewport coordinates as box. Overlap
    // takes neighbours in this list for edges, so the order matters.
    QList<QPointF> corners;
};
// One svg element with its texts. Its box is in the same viewport coordinates as the boxes of its
// labels, so they compare directly.
struct CChart {
    QString id;
    QRectF box;
    QList<CLabel> labels;
};

// Run in the page where it lies: each chart's box and each of its text's.
// getBBox is the text's own box, before its rotation; the screen matrix turns
// and places its corners.
const char kMeasure[] = R"(<script>
(() => {
  const charts = [];
  for (const svg of document.querySelectorAll('svg')) {
    const v = svg.getBoundingClientRect();
    const labels = [];
    for (const text of svg.querySelectorAll('text')) {
      const b = text.getBBox();
      const m = text.getScreenCTM();
      const corners = [[b.x, b.y], [b.x + b.width, b.y], [b.x + b.width, b.y + b.height], [b.x, b.y + b.height]]
        .map(([x, y]) => [m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f]);
      const r = text.getBoundingClientRect();
      labels.push({text: text.textContent, rotated: text.hasAttribute('transform'),
                   box: [r.left, r.top, r.width, r.height], corners});
    }
    charts.push({id: svg.id, box: [v.left, v.top, v.width, v.height], labels});
  }
  const out = document.createElement('pre');
  out.id = 'label-boxes';
  out.textContent = JSON.stringify(charts);
  document.body.appendChild(out);
})();
</script>
)";

// Reads left, top, width and height in the order the measuring script writes them. A missing
// element reads as 0, which gives an empty box that labelsInsideCharts reports as a fault.
QRectF Rect(const QJsonArray& a)
{
    return QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
}

// Takes the JSON that kMeasure left in the dumped page and turns it into charts, in document
// order. On failure it returns false with the reason in error.
bool Charts(const QString& dom, QList<CChart>& charts, QString& error)
{
    const QString start = QStringLiteral("<pre id=\"label-boxes\">");
    const qsizetype from = dom.indexOf(start);
    const qsizetype to = dom.indexOf(QStringLiteral("</pre>"), from);
    if (from < 0 || to < 0) {
        error = QStringLiteral("the measuring script left nothing in the page");
        return false;
    }
    // The dump is serialised HTML, so the text between the tags still has its entities and is not
    // yet JSON.
    QString json = dom.mid(from + start.size(), to - from - start.size());
    // &amp; must be decoded last. A label reading "&lt;" is dumped as "&amp;lt;"; decoded in this
    // order it becomes "&lt;" again, while with &amp; first it would end up as "<".
    json.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&nbsp;"), QString(QChar(0xa0)))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    // Catches both text that does not parse and JSON whose top level is something other than an
    // array.
    if (!doc.isArray()) {
        error = QStringLiteral("the measures do not read: ") + parseError.errorString();
        return false;
    }
    for (const QJsonValue& c : doc.array()) {
        CChart chart;
        chart.id = c[QStringLiteral("id")].toString();
        chart.box = Rect(c[QStringLiteral("box")].toArray());
        for (const QJsonValue& l : c[QStringLiteral("labels")].toArray()) {
            CLabel label;
            label.text = l[QStringLiteral("text")].toString();
            label.rotated = l[QStringLiteral("rotated")].toBool();
            label.box = Rect(l[QStringLiteral("box")].toArray());
            for (const QJsonValue& p : l[QStringLiteral("corners")].toArray())
                label.corners.append(QPointF(p[0].toDouble(), p[1].toDouble()));
            chart.labels.append(label);
        }
        charts.append(chart);
    }
    return true;
}

// Whether two labels' turned boxes share more than a sliver: they do unless
// some edge of either separates them (both are convex).
bool Overlap(const QList<QPointF>& a, const QList<QPointF>& b)
{
    // In CSS pixels. Labels that merely touch, or share a rounding error, do not count as
    // overlapping.
    constexpr double kSliver = 0.5;
    // The edges of both shapes have to be tried. A slanted label beside a level one may be
    // separated only along the slanted one's edge.
    for (const QList<QPointF>* shape : {&a, &b}) {
        for (qsizetype i = 0; i < shape->size(); ++i) {
            // The modulo closes the shape: the last edge runs from corner 3 back to corner 0.
            const QPointF edge = shape->at((i + 1) % shape->size()) - shape->at(i);
            // The edge turned by a quarter. Projecting both shapes onto it shows whether a line
            // along this edge can pass between them.
            const QPointF axis(-edge.y(), edge.x());
            const double length = std::hypot(axis.x(), axis.y());
            // An edge without length has no direction, and dividing by it would spoil the
            // projections.
            if (length == 0)
                continue;
            double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
            for (const QPointF& p : a) {
                // Dividing by the length makes the projections distances in pixels, which kSliver
                // needs in order to mean the same for long and short edges.
                const double d = QPointF::dotProduct(p, axis) / length;
                minA = std::min(minA, d);
                maxA = std::max(maxA, d);
            }
            for (const QPointF& p : b) {
                const double d = QPointF::dotProduct(p, axis) / length;
                minB = std::min(minB, d);
                maxB = std::max(maxB, d);
            }
            // One gap is enough to prove them apart. If a ends at 10 and b starts at 9.6, then 9.5
            // <= 9.6 and they count as separate; if b starts at 9.4, this axis does not separate
            // them.
            if (maxA - kSliver <= minB || maxB - kSliver <= minA)
                return false;
        }
    }
    return true;
}

// Writes left, top, right and bottom for the fault messages, so that a label's box and its chart's
// can be compared by eye.
QString Describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2)-(%3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

} // namespace

// initTestCase writes three histories, and each data row then has morvane-db make a page from one
// of them and Chromium render it. The helpers return false with a message instead of using
// QVERIFY, which would leave only the helper and let the test run on.
class TestReportHtml : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // These three are filled by WriteEmbedded and go to morvane-db as its --settings argument. The
    // tests only read them, so the rows do not depend on each other.
    QString m_strSettings; // the hand-worked history
    QString m_strEvery;    // every cause of failure
    QString m_strOne;      // a single cause
    // The path found in initTestCase. If there is none, that function skips or fails the whole
    // run, so Chromium() is not reached with it empty.
    QString m_strChromium;

    // Headless Chromium on the file, with nothing of the user's and no
    // network services of its own; the sandbox needs a user other than root.
    bool Chromium(const QStringList& what, const QString& page, QByteArray& out, QString& error)
    {
        // A new profile for each call, so no state passes from one run to the next. It is declared
        // before the QProcess and so destroyed after it: the folder goes only once the process is
        // done with it.
        QTemporaryDir profile(m_dir.filePath(QStringLiteral("profile-XXXXXX")));
        // The window size also sets the size of the screenshot. It has to be tall enough for both
        // charts, or ChartAreas would not find two.
        QStringList arguments{QStringLiteral("--headless"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--disable-quic"),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--user-data-dir=") + profile.path(),
                              QStringLiteral("--hide-scrollbars"),
                              QStringLiteral("--window-size=1000,1700")};
        if (geteuid() == 0)
            arguments.append(QStringLiteral("--no-sandbox"));
        // The caller's switches choose the result: --dump-dom prints the rendered page to standard
        // output, --screenshot= writes a picture to a file.
        arguments += what;
        // The path is joined to the scheme as it is, without escaping, so page must be absolute
        // and free of characters that mean something in a URL.
        arguments.append(QStringLiteral("file://") + page);
        QProcess chromium;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), profile.path()); // its caches too
        chromium.setProcessEnvironment(env);
        chromium.start(m_strChromium, arguments);
        // waitForFinished is also false when the program did not start or ran out of time. The
        // exit status is looked at separately, because a crash ends the process too.
        if (!chromium.waitForFinished(kWait) || chromium.exitStatus() != QProcess::NormalExit
            || chromium.exitCode() != 0) {
            // Ends a browser that ran out of time, then waits for it, so that its error output can
            // be read and no process is left behind.
            chromium.kill();
            chromium.waitForFinished();
            error = QStringLiteral("chromium failed: ") + QString::fromUtf8(chromium.readAllStandardError().right(2000));
            return false;
        }
        out = chromium.readAllStandardOutput();
        return true;
    }

    // The report as morvane-db writes it, into page.
    bool Report(const QString& settings, const QString& lang, const QStringList& options, const QString& page,
                QString& error)
    {
        // The language reaches the tool through its environment and not as an option; this is how
        // the rows choose between English and Slovak.
        QProcess tool;
        tool.setProcessEnvironment(CReportFixture::ToolEnvironment(lang, m_dir.path()));
        tool.start(QStringLiteral(MORVANEDB_PATH), QStringList{QStringLiteral("--settings"), settings,
                                                               QStringLiteral("report"), QStringLiteral("--format"),
                                                               QStringLiteral("html"), QStringLiteral("--output"), page}
                                                       + options);
        if (!tool.waitForFinished(kWait) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            error = QStringLiteral("morvane-db failed: ") + QString::fromUtf8(tool.readAllStandardError());
            return false;
        }
        // The page goes to the file named by --output, so anything on standard output is a fault
        // even if the exit code is 0.
        if (!tool.readAllStandardOutput().isEmpty()) {
            error = QStringLiteral("morvane-db wrote to its output besides the page");
            return false;
        }
        return true;
    }

    // Makes the row's name fit for a file name and a file URL: "Slovak, by day" becomes
    // "Slovak--by-day". The names must stay distinct after this, or rows would write over each
    // other's pages.
    QString DataTag() const
    {
        return QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').replace(u',', u'-');
    }

private slots:
    void initTestCase()
    {
        // A failure or skip in initTestCase applies to every test of the class, so no row runs
        // without a folder, a browser and its histories.
        QVERIFY(m_dir.isValid());
        m_strChromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (m_strChromium.isEmpty()) {
            // A machine that is meant to have the browser sets this variable, and a missing
            // Chromium then fails instead of passing as a skip. Set but empty counts as not set.
            if (!qEnvironmentVariableIsEmpty("MORVANE_TEST_BROWSER_REQUIRED"))
                QFAIL("MORVANE_TEST_BROWSER_REQUIRED is set but chromium is not installed (tools/install-deps.sh --tests)");
            QSKIP("chromium is not installed (tools/install-deps.sh --tests installs it)");
        }
        QString error;
        QVERIFY2(CReportFixture::WriteEmbedded(m_dir.path(), m_strSettings, error), qPrintable(error));

        // Every cause in the first week of 2026, the serial label most often:
        // it has the longest name in Slovak, and the first bar's label
        // reaches furthest to the left.
        const quint32 all = 0x3FFFFFFF;
        // After the key, LED, audio and display words come the MAC1, MAC2, SN and ASN checks. T1
        // to T3 stop at the serial label, T4 at MAC1, T5 at the envelope and T6 at MAC2. The zero
        // words count as failed answers only in T7, whose checks all held.
        const QList<CReportFixture::CRow> every = {
            {"2026-01-05T07:00:00.000Z", "0A7E57100001", "T1", 0, 0, 0, 0, 1, 1, 0, 1, nullptr},
            {"2026-01-05T08:00:00.000Z", "0A7E57100002", "T2", 0, 0, 0, 0, 1, 1, 0, 1, nullptr},
            {"2026-01-05T09:00:00.000Z", "0A7E57100003", "T3", 0, 0, 0, 0, 1, 1, 0, 1, nullptr},
            {"2026-01-06T07:00:00.000Z", "0A7E57100004", "T4", 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
            {"2026-01-06T08:00:00.000Z", "0A7E57100005", "T5", 0, 0, 0, 0, 1, 1, 1, 0, nullptr},
            {"2026-01-07T07:00:00.000Z", "0A7E57100006", "T6", 0, 0, 0, 0, 1, 0, 1, 1, nullptr},
            // every key left and every answer No
            {"2026-01-07T15:00:00.000Z", "0A7E57100007", "T7", 0, 0, 0, 0, 1, 1, 1, 1, nullptr},
            // passed, the password never confirmed
            {"2026-01-09T23:00:00.000Z", "0A7E57100008", "T8", all, 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        };
        // Each further history gets a folder of its own, apart from the first one, which lies in
        // m_dir itself.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("every")));
        QVERIFY2(CReportFixture::WriteEmbedded(m_dir.filePath(QStringLiteral("every")), every, {}, m_strEvery, error),
                 qPrintable(error));
        // One failure, for the serial label, beside a phone that passed.
        const QList<CReportFixture::CRow> one = {
            {"2026-01-05T07:00:00.000Z", "0A7E57200001", "U1", 0, 0, 0, 0, 1, 1, 0, 1, nullptr},
            {"2026-01-05T08:00:00.000Z", "0A7E57200002", "U2", all, 0x36, 0xF, 0x7, 1, 1, 1, 1, nullptr},
        };
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("one")));
        // The second phone confirms its password a minute after its test. Without that entry it
        // would fail for its password, and the chart would have two causes instead of one.
        QVERIFY2(CReportFixture::WriteEmbedded(m_dir.filePath(QStringLiteral("one")), one,
                                               {{"0A7E57200002", "2026-01-05T08:01:00.000Z"}}, m_strOne, error),
                 qPrintable(error));
    }

    void pageInTheBrowser_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("range");
        // False means that not one pixel may show a bar colour.
        QTest::addColumn<bool>("bars");
        QTest::addColumn<QStringList>("texts"); // each somewhere in the rendered page's text
        // The file name used under MORVANE_SCREENSHOTS; empty for a row whose picture is not kept.
        QTest::addColumn<QString>("screenshot");
        const QStringList days{QStringLiteral("--since"), QStringLiteral("2026-03-02"), QStringLiteral("--until"),
                               QStringLiteral("2026-03-04")};
        // The texts are matched against the page's markup, so a figure can be tied to its row: the
        // cell with the date must stand right before the cell with the count.
        QTest::newRow("English") << QStringLiteral("en_GB.UTF-8") << days << true
                                 << QStringList{QStringLiteral("Production report, by day"),
                                                QStringLiteral("<td>2026-03-02</td><td class=\"n\">6</td>"),
                                                QStringLiteral("40.0 %"), QStringLiteral("20.0 %"),
                                                QStringLiteral("14.3 %"), QStringLiteral("28.6 %"),
                                                QStringLiteral("<td>2026-03-03</td><td colspan=\"7\">no tests</td>"),
                                                QStringLiteral("<td>Keyboard incomplete</td><td class=\"n\">2</td>"),
                                                QStringLiteral("<td>5</td><td class=\"n\">2</td>")}
                                 << QStringLiteral("report-en.png");
        // The same history and days as the English row, so the figures agree and only the words
        // and the decimal mark differ: 40,0 % for 40.0 %.
        QTest::newRow("Slovak") << QStringLiteral("sk_SK.UTF-8") << days << true
                                << QStringList{QStringLiteral("Výrobná správa, po dňoch"), QStringLiteral("40,0 %"),
                                               QStringLiteral("<td>2026-03-03</td><td colspan=\"7\">žiadne testy</td>"),
                                               QStringLiteral("<td>Klávesnica neúplná</td><td class=\"n\">2</td>")}
                                << QStringLiteral("report-sk.png");
        // Nothing to draw: the charts say so instead of drawing bars.
        QTest::newRow("a range without tests")
            << QStringLiteral("en_GB.UTF-8")
            << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-05"), QStringLiteral("--until"),
                           QStringLiteral("2026-03-06")}
            << false
            << QStringList{QStringLiteral("No tests in this range."),
                           QStringLiteral("<td>2026-03-05</td><td colspan=\"7\">no tests</td>")}
            << QString();
    }

    // Renders the same page twice, once for its text and once for its picture, because each
    // Chromium run gives just one of them.
    void pageInTheBrowser()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, range);
        QFETCH(bool, bars);
        QFETCH(QStringList, texts);
        QFETCH(QString, screenshot);

        const QString page = m_dir.filePath(QStringLiteral("report-%1.html").arg(DataTag()));
        QString error;
        QVERIFY2(Report(m_strSettings, lang, range, page, error), qPrintable(error));

        // Self-contained: nothing to run, nothing to fetch.
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        // Searches the file as morvane-db wrote it, before a browser has touched it. These are
        // plain substrings, so even visible text containing one of them would fail.
        for (const char* fetchesOrRuns : {"<script", "src=", "href=", "url(", "@import", "<link"})
            QVERIFY2(!html.contains(QString::fromLatin1(fetchesOrRuns), Qt::CaseInsensitive), fetchesOrRuns);

        QByteArray out;
        QVERIFY2(Chromium({QStringLiteral("--dump-dom")}, page, out, error), qPrintable(error));
        const QString dom = QString::fromUtf8(out);
        for (const QString& text : texts)
            QVERIFY2(dom.contains(text), qPrintable(QStringLiteral("not in the page: %1").arg(text)));

        const QString png = m_dir.filePath(QStringLiteral("shot.png"));
        // Every row uses the same name. If Chromium ended well but wrote nothing, the picture of
        // the previous row would otherwise be judged in its place.
        QFile::remove(png);
        QVERIFY2(Chromium({QStringLiteral("--screenshot=") + png}, page, out, error), qPrintable(error));
        const QImage image(png);
        QVERIFY2(!image.isNull(), "no screenshot");
        const QList<QRect> areas = ChartAreas(image);
        QCOMPARE(areas.size(), 2);
        // With the first area wholly above the second, areas[0] is the yield chart and areas[1]
        // the failure chart, as the counts below assume.
        QVERIFY(areas[0].bottom() < areas[1].top());
        const int yieldBars = Count(image, areas[0], kYield);
        const int firstPassBars = Count(image, areas[0], kFirstPass);
        const int failureBars = Count(image, areas[1], kFailure);
        const int cumulative = Count(image, areas[1], kCumulative);
        if (bars) {
            // More than 500 pixels asks for real bars: a block of 25 by 20 falls just short. The
            // message gives the counts, to show which colour is missing.
            QVERIFY2(yieldBars > 500 && firstPassBars > 500,
                     qPrintable(QStringLiteral("yield %1, first-pass %2 pixels").arg(yieldBars).arg(firstPassBars)));
            // The cumulative curve is a thin line and covers far less than a bar, hence its lower
            // limit.
            QVERIFY2(failureBars > 500 && cumulative > 100,
                     qPrintable(QStringLiteral("failures %1, cumulative %2 pixels").arg(failureBars).arg(cumulative)));
        } else {
            // None of the counts can be negative, so a sum of 0 means that each is 0. The
            // cumulative count is left out.
            QCOMPARE(yieldBars + firstPassBars + failureBars, 0);
        }

        // Comes after all the checks, so a picture is kept only from a row that passed them.
        const QString keep = qEnvironmentVariable("MORVANE_SCREENSHOTS");
        if (!keep.isEmpty() && !screenshot.isEmpty()) {
            QDir().mkpath(keep);
            // The page ends above the window's bottom: the blank below is left out.
            int last = image.height() - 1;
            const auto blank = [&](int y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != qRgb(255, 255, 255))
                        return false;
                }
                return true;
            };
            // Climbs from the bottom to the last row that is not pure white, and stops at row 0 if
            // the whole picture is blank.
            while (last > 0 && blank(last))
                --last;
            // The third number is a height, not a row. If the last inked row is 1000, the copy
            // holds rows 0 to 1023 and so 23 blank ones below it; min keeps it within the picture.
            QVERIFY(image.copy(0, 0, image.width(), std::min(image.height(), last + 24))
                        .save(QDir(keep).filePath(screenshot)));
        }
    }
    void labelsInsideCharts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("data"); // "fixture", "every" or "one"
        QTest::addColumn<QStringList>("options");
        // Compared with the number of rotated texts, so a chart that dropped some labels to make
        // room would fail too.
        QTest::addColumn<int>("causes");  // slanted labels under the failure chart
        QTest::addColumn<QString>("first"); // the first period's label, under the yield chart

        const auto range = [](const char* since, const char* until, const char* by) {
            return QStringList{QStringLiteral("--since"), QString::fromLatin1(since), QStringLiteral("--until"),
                               QString::fromLatin1(until), QStringLiteral("--by"), QString::fromLatin1(by)};
        };
        const QString en = QStringLiteral("en_GB.UTF-8");
        const QString sk = QStringLiteral("sk_SK.UTF-8");
        const QString fixture = QStringLiteral("fixture"), every = QStringLiteral("every"),
                      one = QStringLiteral("one");
        const QStringList days = range("2026-03-02", "2026-03-04", "day");
        const QStringList shifts = range("2026-03-02", "2026-03-04", "shift");
        const QStringList hours = range("2026-03-02", "2026-03-04", "hour");
        // The shift that holds midnight began at 22:00 the day before, so the first label for a
        // range from 2 March carries the date 1 March. 0x2013 is the en dash between the times.
        const QString shift0 = QStringLiteral("2026-03-01 22:00") + QChar(0x2013) + QStringLiteral("06:00");

        QTest::newRow("English, by day") << en << fixture << days << 7 << QStringLiteral("2026-03-02");
        QTest::newRow("Slovak, by day") << sk << fixture << days << 7 << QStringLiteral("2026-03-02");
        QTest::newRow("English, by shift") << en << fixture << shifts << 7 << shift0;
        QTest::newRow("Slovak, by shift") << sk << fixture << shifts << 7 << shift0;
        QTest::newRow("English, by hour") << en << fixture << hours << 7 << QStringLiteral("2026-03-02 00:00");
        QTest::newRow("Slovak, by hour") << sk << fixture << hours << 7 << QStringLiteral("2026-03-02 00:00");
        // Every cause, over many periods.
        QTest::newRow("English, every cause, a year by day")
            << en << every << range("2026-01-01", "2026-12-31", "day") << 17 << QStringLiteral("2026-01-01");
        // The 17 causes are the 4 label checks, the incomplete keyboard, the 11 answers (4 LED, 3
        // display, 4 audio) and the unconfirmed password. A cause added to the report needs a
        // failure in the "every" history and a higher number here.
        QTest::newRow("Slovak, every cause, a year by day")
            << sk << every << range("2026-01-01", "2026-12-31", "day") << 17 << QStringLiteral("2026-01-01");
        QTest::newRow("English, every cause, a month by shift")
            << en << every << range("2026-01-01", "2026-01-31", "shift") << 17
            << QStringLiteral("2025-12-31 22:00") + QChar(0x2013) + QStringLiteral("06:00");
        QTest::newRow("Slovak, every cause, a week by hour")
            << sk << every << range("2026-01-05", "2026-01-11", "hour") << 17 << QStringLiteral("2026-01-05 00:00");
        // One cause: a single wide slot.
        QTest::newRow("English, one cause, by day")
            << en << one << range("2026-01-05", "2026-01-05", "day") << 1 << QStringLiteral("2026-01-05");
        // With a single shift from 06:00 to 06:00, midnight of 5 January still belongs to the
        // shift that began on the 4th, hence the label's date.
        QTest::newRow("Slovak, one cause, one shift a day")
            << sk << one
            << range("2026-01-05", "2026-01-06", "shift") + QStringList{QStringLiteral("--shifts"), QStringLiteral("06:00")}
            << 1 << QStringLiteral("2026-01-04 06:00") + QChar(0x2013) + QStringLiteral("06:00");
    }

    void labelsInsideCharts()
    {
        QFETCH(QString, lang);
        QFETCH(QString, data);
        QFETCH(QStringList, options);
        QFETCH(int, causes);
        QFETCH(QString, first);

        // Any name other than "every" or "one" falls through to the hand-worked history, so a
        // misspelt one in the data would not be noticed here.
        const QString settings = data == u"every" ? m_strEvery : data == u"one" ? m_strOne : m_strSettings;
        const QString page = m_dir.filePath(QStringLiteral("labels-%1.html").arg(DataTag()));
        QString error;
        QVERIFY2(Report(settings, lang, options, page, error), qPrintable(error));

        // A copy that measures itself: the page's own policy forbids scripts.
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString html = QString::fromUtf8(file.readAll());
        // [^>]* stops at the first closing bracket, so only this one tag is removed.
        const QRegularExpression policy(QStringLiteral("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"));
        // Also requires the page to carry a policy at all. Were the tag written differently, the
        // removal would do nothing and the script would stay blocked.
        QVERIFY(html.contains(policy));
        html.remove(policy);
        QVERIFY(html.contains(QStringLiteral("</body>")));
        // At the end of the body both charts are already parsed when the script runs, and its
        // output is in the page before Chromium dumps it.
        html.replace(QStringLiteral("</body>"), QString::fromLatin1(kMeasure) + QStringLiteral("</body>"));
        const QString measured = m_dir.filePath(QStringLiteral("measured-%1.html").arg(DataTag()));
        QFile copy(measured);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(copy.write(html.toUtf8()) > 0);
        // Flushes the copy to disk before another process reads it.
        copy.close();

        QByteArray out;
        QVERIFY2(Chromium({QStringLiteral("--dump-dom")}, measured, out, error), qPrintable(error));
        QList<CChart> charts;
        QVERIFY2(Charts(QString::fromUtf8(out), charts, error), qPrintable(error));
        // Exactly two and in this order, since the checks below reach for them by index.
        QCOMPARE(charts.size(), 2);
        QCOMPARE(charts[0].id, QStringLiteral("yield-chart"));
        QCOMPARE(charts[1].id, QStringLiteral("pareto-chart"));

        bool firstShown = false;
        for (const CLabel& label : charts[0].labels)
            firstShown = firstShown || label.text == first;
        QVERIFY2(firstShown, qPrintable(QStringLiteral("no label %1 under the yield chart").arg(first)));
        qsizetype slanted = 0;
        for (const CLabel& label : charts[1].labels)
            slanted += label.rotated ? 1 : 0;
        QCOMPARE(slanted, qsizetype(causes));

        // Collected instead of stopping at the first, so one run shows every label that is out of
        // place.
        QStringList faults;
        for (const CChart& chart : charts) {
            // A hair of rounding is not a clipped label.
            const QRectF inside = chart.box.adjusted(-0.01, -0.01, 0.01, 0.01);
            for (qsizetype i = 0; i < chart.labels.size(); ++i) {
                const CLabel& label = chart.labels[i];
                // Text without an area, such as an empty label, can be neither inside nor
                // overlapping, so it is a fault of its own and skips the other checks.
                if (label.corners.size() != 4 || label.box.isEmpty()) {
                    faults.append(QStringLiteral("%1: \"%2\" has no box").arg(chart.id, label.text));
                    continue;
                }
                // The box encloses the turned text, so if it lies inside the chart, the whole
                // label does.
                if (!inside.contains(label.box))
                    faults.append(QStringLiteral("%1: \"%2\" at %3 leaves the chart %4")
                                      .arg(chart.id, label.text, Describe(label.box), Describe(chart.box)));
                // Looks only at earlier labels, so each pair is tested and reported once: 10
                // labels make 45 pairs. Labels of different charts are not compared.
                for (qsizetype j = 0; j < i; ++j) {
                    if (chart.labels[j].corners.size() == 4 && Overlap(label.corners, chart.labels[j].corners))
                        faults.append(QStringLiteral("%1: \"%2\" overlaps \"%3\"")
                                          .arg(chart.id, label.text, chart.labels[j].text));
                }
            }
        }
        // Shows at most 12 faults and adds the total if there are more: 30 faults give 12 lines
        // and "... 30 in all".
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 12).join(u'\n')
                                             + (faults.size() > 12 ? QStringLiteral("\n... %1 in all").arg(faults.size())
                                                                   : QString())));
    }
};

// A main without a GUI application, so the test needs no display of its own; QImage and QColor
// work without one.
QTEST_GUILESS_MAIN(TestReportHtml)
#include "tst_reporthtml.moc"
