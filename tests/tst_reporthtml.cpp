// The HTML report as a reader sees it: written by morvane-db from the
// hand-worked history, opened in a real headless Chromium started here, on a
// profile folder of its own. The screenshot must show the charts drawn (their
// bars and lines inside the chart areas), and the page's text must hold the
// figures, in the user's language. MORVANE_SCREENSHOTS=FOLDER keeps the
// screenshots (docs/report-en.png and report-sk.png come from here).

#include "CReportFixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kWait = 90000;

// The charts' colours, as the page writes them.
const QColor kBackground(0xf2, 0xf7, 0xfb);
const QColor kYield(0x00, 0x80, 0xc0);
const QColor kFirstPass(0x6c, 0xbf, 0x3c);
const QColor kFailure(0xd2, 0x45, 0x2d);
const QColor kCumulative(0x30, 0x30, 0x30);

bool Near(QRgb pixel, const QColor& colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 3 && std::abs(qGreen(pixel) - colour.green()) <= 3
        && std::abs(qBlue(pixel) - colour.blue()) <= 3;
}

// The chart areas: bands of rows that show the chart background.
QList<QRect> ChartAreas(const QImage& image)
{
    QList<QRect> areas;
    int top = -1;
    int left = image.width(), right = -1;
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
            if (y - top > 40)
                areas.append(QRect(QPoint(left, top), QPoint(right, y - 1)));
            top = -1;
            left = image.width();
            right = -1;
        }
    }
    return areas;
}

int Count(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += Near(image.pixel(x, y), colour) ? 1 : 0;
    }
    return count;
}

} // namespace

class TestReportHtml : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_strSettings;
    QString m_strChromium;

    // Headless Chromium on the file, with nothing of the user's and no
    // network services of its own; the sandbox needs a user other than root.
    bool Chromium(const QStringList& what, const QString& page, QByteArray& out, QString& error)
    {
        QTemporaryDir profile(m_dir.filePath(QStringLiteral("profile-XXXXXX")));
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
        arguments += what;
        arguments.append(QStringLiteral("file://") + page);
        QProcess chromium;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), profile.path()); // its caches too
        chromium.setProcessEnvironment(env);
        chromium.start(m_strChromium, arguments);
        if (!chromium.waitForFinished(kWait) || chromium.exitStatus() != QProcess::NormalExit
            || chromium.exitCode() != 0) {
            chromium.kill();
            chromium.waitForFinished();
            error = QStringLiteral("chromium failed: ") + QString::fromUtf8(chromium.readAllStandardError().right(2000));
            return false;
        }
        out = chromium.readAllStandardOutput();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_strChromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (m_strChromium.isEmpty()) {
            if (!qEnvironmentVariableIsEmpty("MORVANE_TEST_BROWSER_REQUIRED"))
                QFAIL("MORVANE_TEST_BROWSER_REQUIRED is set but chromium is not installed (tools/install-deps.sh --tests)");
            QSKIP("chromium is not installed (tools/install-deps.sh --tests installs it)");
        }
        QString error;
        QVERIFY2(CReportFixture::WriteEmbedded(m_dir.path(), m_strSettings, error), qPrintable(error));
    }

    void pageInTheBrowser_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("range");
        QTest::addColumn<bool>("bars");
        QTest::addColumn<QStringList>("texts"); // each somewhere in the rendered page's text
        QTest::addColumn<QString>("screenshot");
        const QStringList days{QStringLiteral("--since"), QStringLiteral("2026-03-02"), QStringLiteral("--until"),
                               QStringLiteral("2026-03-04")};
        QTest::newRow("English") << QStringLiteral("en_GB.UTF-8") << days << true
                                 << QStringList{QStringLiteral("Production report, by day"),
                                                QStringLiteral("<td>2026-03-02</td><td class=\"n\">6</td>"),
                                                QStringLiteral("40.0 %"), QStringLiteral("20.0 %"),
                                                QStringLiteral("14.3 %"), QStringLiteral("28.6 %"),
                                                QStringLiteral("<td>2026-03-03</td><td colspan=\"7\">no tests</td>"),
                                                QStringLiteral("<td>Keyboard incomplete</td><td class=\"n\">2</td>"),
                                                QStringLiteral("<td>5</td><td class=\"n\">2</td>")}
                                 << QStringLiteral("report-en.png");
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

    void pageInTheBrowser()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, range);
        QFETCH(bool, bars);
        QFETCH(QStringList, texts);
        QFETCH(QString, screenshot);

        const QString page = m_dir.filePath(QStringLiteral("report-%1.html").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QProcess tool;
        tool.setProcessEnvironment(CReportFixture::ToolEnvironment(lang, m_dir.path()));
        tool.start(QStringLiteral(MORVANEDB_PATH), QStringList{QStringLiteral("--settings"), m_strSettings,
                                                               QStringLiteral("report"), QStringLiteral("--format"),
                                                               QStringLiteral("html"), QStringLiteral("--output"), page}
                                                       + range);
        QVERIFY(tool.waitForFinished(kWait));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        QVERIFY(tool.readAllStandardOutput().isEmpty());

        // Self-contained: nothing to run, nothing to fetch.
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        for (const char* fetchesOrRuns : {"<script", "src=", "href=", "url(", "@import", "<link"})
            QVERIFY2(!html.contains(QString::fromLatin1(fetchesOrRuns), Qt::CaseInsensitive), fetchesOrRuns);

        QByteArray out;
        QString error;
        QVERIFY2(Chromium({QStringLiteral("--dump-dom")}, page, out, error), qPrintable(error));
        const QString dom = QString::fromUtf8(out);
        for (const QString& text : texts)
            QVERIFY2(dom.contains(text), qPrintable(QStringLiteral("not in the page: %1").arg(text)));

        const QString png = m_dir.filePath(QStringLiteral("shot.png"));
        QFile::remove(png);
        QVERIFY2(Chromium({QStringLiteral("--screenshot=") + png}, page, out, error), qPrintable(error));
        const QImage image(png);
        QVERIFY2(!image.isNull(), "no screenshot");
        const QList<QRect> areas = ChartAreas(image);
        QCOMPARE(areas.size(), 2);
        QVERIFY(areas[0].bottom() < areas[1].top());
        const int yieldBars = Count(image, areas[0], kYield);
        const int firstPassBars = Count(image, areas[0], kFirstPass);
        const int failureBars = Count(image, areas[1], kFailure);
        const int cumulative = Count(image, areas[1], kCumulative);
        if (bars) {
            QVERIFY2(yieldBars > 500 && firstPassBars > 500,
                     qPrintable(QStringLiteral("yield %1, first-pass %2 pixels").arg(yieldBars).arg(firstPassBars)));
            QVERIFY2(failureBars > 500 && cumulative > 100,
                     qPrintable(QStringLiteral("failures %1, cumulative %2 pixels").arg(failureBars).arg(cumulative)));
        } else {
            QCOMPARE(yieldBars + firstPassBars + failureBars, 0);
        }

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
            while (last > 0 && blank(last))
                --last;
            QVERIFY(image.copy(0, 0, image.width(), std::min(image.height(), last + 24))
                        .save(QDir(keep).filePath(screenshot)));
        }
    }
};

QTEST_GUILESS_MAIN(TestReportHtml)
#include "tst_reporthtml.moc"
