// The phone's picture in the test dialog: the photograph from the resources,
// the overlay over it, and what each setter leaves on the screen.

#include "CPhonePicture.h"
#include "CTexts.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kDisplay = qRgb(131, 156, 106);
const QRect kWhole(0, 0, CPhonePicture::kWidth, CPhonePicture::kHeight);

QString Hex(QRgb c)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Every pixel of the rectangle has the colour; otherwise says where not.
bool AllOf(const QImage& image, const QRect& rect, QRgb colour, QString* where = nullptr)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != colour) {
                if (where)
                    *where = QStringLiteral("%1,%2 is %3, not %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(Hex(image.pixel(x, y)), Hex(colour));
                return false;
            }
    return true;
}

// The two images agree on every pixel of the rectangle.
bool Same(const QImage& a, const QImage& b, const QRect& rect, QString* where = nullptr)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (where)
                    *where = QStringLiteral("%1,%2 is %3, not %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(Hex(a.pixel(x, y)), Hex(b.pixel(x, y)));
                return false;
            }
    return true;
}

// The two images agree everywhere outside the rectangles.
bool SameOutside(const QImage& a, const QImage& b, const QList<QRect>& except, QString* where = nullptr)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QPoint p(x, y);
            if (std::any_of(except.begin(), except.end(), [&](const QRect& r) { return r.contains(p); }))
                continue;
            if (a.pixel(p) != b.pixel(p)) {
                if (where)
                    *where = QStringLiteral("%1,%2 is %3, not %4").arg(x).arg(y).arg(Hex(a.pixel(p)), Hex(b.pixel(p)));
                return false;
            }
        }
    return true;
}

// Bounding box of the pixels of exactly that colour.
QRect BoxOf(const QImage& image, QRgb colour)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

QList<QRect> KeyRects()
{
    QList<QRect> rects;
    for (int i = 0; i < CPhonePicture::kKeys; ++i)
        rects << CPhonePicture::KeyRect(i);
    return rects;
}

// Every rectangle the overlay paints on, named for messages.
QList<std::pair<QString, QRect>> AllRects()
{
    QList<std::pair<QString, QRect>> rects;
    for (int i = 0; i < CPhonePicture::kKeys; ++i)
        rects.append({QStringLiteral("key %1").arg(i), CPhonePicture::KeyRect(i)});
    for (int i = 0; i < 2; ++i)
        rects.append({QStringLiteral("LED %1").arg(i), CPhonePicture::LedRect(i)});
    rects.append({QStringLiteral("display"), CPhonePicture::DisplayRect()});
    for (int i = 0; i < 4; ++i)
        rects.append({QStringLiteral("audio %1").arg(i), CPhonePicture::AudioRect(i)});
    return rects;
}

} // namespace

class TstPhonePicture : public QObject
{
    Q_OBJECT

    std::unique_ptr<CPhonePicture> m_pPicture;
    // The resource drawn here, independently of the control.
    QImage m_imgPhoto;

    // A full repaint of the control.
    QImage Grab() const { return m_pPicture->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // What the window shows now, painting nothing anew: whatever the last
    // setter left there.
    QImage Shown() const
    {
        return m_pPicture->screen()->grabWindow(m_pPicture->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The screen already shows what a full repaint would: the setter
    // repainted all it changed, before it returned.
    void VerifyShownIsCurrent()
    {
        const QImage shown = Shown();
        const QImage full = Grab();
        QString where;
        QVERIFY2(Same(shown, full, kWhole, &where), qPrintable(QStringLiteral("screen behind: ") + where));
    }

private slots:
    void initTestCase()
    {
        // In a program that links the station library, through the static morvane_res.
        QVERIFY(QFile::exists(QStringLiteral(":/phone.svg")));
        QSvgRenderer renderer(QStringLiteral(":/phone.svg"));
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.defaultSize(), QSize(CPhonePicture::kWidth, CPhonePicture::kHeight));
        QCOMPARE(renderer.viewBoxF(), QRectF(kWhole));

        m_imgPhoto = QImage(kWhole.size(), QImage::Format_RGB32);
        m_imgPhoto.fill(Qt::black);
        QPainter painter(&m_imgPhoto);
        renderer.render(&painter);
        painter.end();
        // Rendered on black here and on white by the control: equal only
        // where the picture covers every pixel, as an opaque photograph must.
        QCOMPARE(CPhonePicture::PhonePicture(), m_imgPhoto);

        // The overlay's colours are not in the photograph, so finding them
        // means the overlay drew them.
        for (QRgb colour : {kRed, kGreen, kYellow})
            QVERIFY2(BoxOf(m_imgPhoto, colour).isNull(), qPrintable(Hex(colour)));
    }

    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_pPicture = std::make_unique<CPhonePicture>();
        m_pPicture->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pPicture.get()));
        QTRY_VERIFY(Same(Shown(), Grab(), kWhole));
    }

    void cleanup()
    {
        m_pPicture.reset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void rectanglesInsideThePicture()
    {
        for (const auto& [name, rect] : AllRects()) {
            QVERIFY2(!rect.isEmpty(), qPrintable(name));
            QVERIFY2(kWhole.contains(rect), qPrintable(name));
        }
        QVERIFY(CPhonePicture::KeyRect(-1).isNull());
        QVERIFY(CPhonePicture::KeyRect(CPhonePicture::kKeys).isNull());
        QVERIFY(CPhonePicture::LedRect(2).isNull());
        QVERIFY(CPhonePicture::AudioRect(4).isNull());
    }

    // One mark never hides another: no key box covers another key, and no
    // LED, display or audio marker covers a key or each other.
    void rectanglesDoNotOverlap()
    {
        const auto rects = AllRects();
        for (qsizetype i = 0; i < rects.size(); ++i)
            for (qsizetype j = i + 1; j < rects.size(); ++j)
                QVERIFY2(!rects[i].second.intersects(rects[j].second),
                         qPrintable(rects[i].first + QStringLiteral(" and ") + rects[j].first));
    }

    // The state a test run starts in: every key to press, LEDs off, the
    // display empty, and nothing else drawn over the photograph.
    void resetState()
    {
        m_pPicture->SetKeyMark(4, 1);
        m_pPicture->SetLed(0, true, true);
        m_pPicture->SetDisplayMode(CPhonePicture::DISPLAY_BLACK);
        m_pPicture->SetAudioPoint(2);
        m_pPicture->SetVerdict(0);
        m_pPicture->ResetState(); // which does not repaint by itself: the dialog resets before showing

        for (const QImage& image : {Grab()}) {
            QString where;
            for (int i = 0; i < CPhonePicture::kKeys; ++i)
                QVERIFY2(AllOf(image, CPhonePicture::KeyRect(i), kRed, &where),
                         qPrintable(QStringLiteral("key %1: ").arg(i) + where));
            for (int i = 0; i < 2; ++i) {
                const QRect led = CPhonePicture::LedRect(i);
                QCOMPARE(image.pixel(led.center()), kBlack);
                QCOMPARE(image.pixel(led.center().x(), led.top()), kBlack);
                QCOMPARE(image.pixel(led.left(), led.center().y()), kBlack);
            }
            QVERIFY2(AllOf(image, CPhonePicture::DisplayRect(), kDisplay, &where), qPrintable(where));

            QList<QRect> overlay = KeyRects();
            overlay << CPhonePicture::LedRect(0) << CPhonePicture::LedRect(1) << CPhonePicture::DisplayRect();
            QVERIFY2(SameOutside(image, m_imgPhoto, overlay, &where), qPrintable(where));
        }
    }

    void keyMarks_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mark");
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            QTest::addRow("key %d", i) << i << 1;
        // The test run knows only 1, but any mark but 0 counts as pressed.
        QTest::newRow("mark 2") << 19 << 2;
        QTest::newRow("mark 255") << 0 << 255;
    }

    // A pressed key shows the photograph again; every other box stays.
    void keyMarks()
    {
        QFETCH(int, index);
        QFETCH(int, mark);
        const QImage before = Shown();
        m_pPicture->SetKeyMark(index, quint8(mark));
        VerifyShownIsCurrent();

        const QImage after = Shown();
        const QRect key = CPhonePicture::KeyRect(index);
        QString where;
        QVERIFY2(Same(after, m_imgPhoto, key, &where), qPrintable(where));
        QVERIFY2(SameOutside(after, before, {key}, &where), qPrintable(where));
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            if (i != index)
                QVERIFY2(AllOf(after, CPhonePicture::KeyRect(i), kRed), qPrintable(QString::number(i)));

        // And pressed again to be tested again, the box comes back.
        m_pPicture->SetKeyMark(index, 0);
        VerifyShownIsCurrent();
        QVERIFY(AllOf(Shown(), key, kRed));
    }

    // Indexes the tables do not have are ignored, and nothing is painted.
    void indexesOutOfRange()
    {
        const QImage before = Shown();
        m_pPicture->SetKeyMark(-1, 1);
        m_pPicture->SetKeyMark(CPhonePicture::kKeys, 1);
        m_pPicture->SetLed(-1, true, false);
        m_pPicture->SetLed(2, true, true);
        QCOMPARE(Shown(), before);
        QCOMPARE(Grab(), before);
    }

    void leds_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("red");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QRgb>("colour");
        for (int i = 0; i < 2; ++i) {
            QTest::addRow("LED %d off", i) << i << false << false << kBlack;
            QTest::addRow("LED %d red", i) << i << true << false << kRed;
            QTest::addRow("LED %d green", i) << i << false << true << kGreen;
            QTest::addRow("LED %d red and green", i) << i << true << true << kYellow;
        }
    }

    // A filled ellipse inscribed in the LED's rectangle, outlined in black;
    // the photograph stays at the rectangle's corners and around it.
    void leds()
    {
        QFETCH(int, index);
        QFETCH(bool, red);
        QFETCH(bool, green);
        QFETCH(QRgb, colour);
        m_pPicture->SetLed(1 - index, true, false);
        const QImage before = Shown();
        m_pPicture->SetLed(index, red, green);
        VerifyShownIsCurrent();

        const QImage image = Shown();
        const QRect led = CPhonePicture::LedRect(index);
        QCOMPARE(m_pPicture->m_anLed[size_t(index)], (red ? 1 : 0) | (green ? 2 : 0));
        QCOMPARE(image.pixel(led.center()), colour);
        QCOMPARE(image.pixel(led.center() + QPoint(-1, 1)), colour);
        for (const QPoint& edge : {QPoint(led.center().x(), led.top()), QPoint(led.center().x(), led.bottom()),
                                   QPoint(led.left(), led.center().y()), QPoint(led.right(), led.center().y())})
            QCOMPARE(image.pixel(edge), kBlack);
        for (const QPoint& corner : {led.topLeft(), led.topRight(), led.bottomLeft(), led.bottomRight()})
            QCOMPARE(image.pixel(corner), m_imgPhoto.pixel(corner));
        QString where;
        QVERIFY2(SameOutside(image, before, {led}, &where), qPrintable(where));
        // The other LED keeps its own colour.
        QCOMPARE(image.pixel(CPhonePicture::LedRect(1 - index).center()), kRed);
    }

    void displayModes_data()
    {
        QTest::addColumn<int>("mode");
        // Pixels of the 128 x 64 pattern, from its top-left.
        QTest::addColumn<QList<QPoint>>("black");
        QTest::addColumn<QList<QPoint>>("background");
        const QList<QPoint> corners{{0, 0}, {127, 0}, {0, 63}, {127, 63}};
        const QList<QPoint> inside{{1, 1}, {64, 31}, {77, 40}};
        QTest::newRow("black") << int(CPhonePicture::DISPLAY_BLACK) << corners + inside << QList<QPoint>();
        QTest::newRow("mesh") << int(CPhonePicture::DISPLAY_MESH)
                              << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {2, 2},
                                               {126, 62}, {127, 62}, {126, 63}, {64, 31}}
                              << QList<QPoint>{{1, 1}, {3, 5}, {127, 63}, {65, 33}, {125, 61}};
        QTest::newRow("empty") << int(CPhonePicture::DISPLAY_EMPTY) << QList<QPoint>() << corners + inside;
        QTest::newRow("7, as empty") << 7 << QList<QPoint>() << corners + inside;
        QTest::newRow("-1, as empty") << -1 << QList<QPoint>() << corners + inside;
    }

    void displayModes()
    {
        QFETCH(int, mode);
        QFETCH(QList<QPoint>, black);
        QFETCH(QList<QPoint>, background);
        // From a different pattern, so the setter has to clear the old one.
        m_pPicture->SetDisplayMode(mode == CPhonePicture::DISPLAY_BLACK ? CPhonePicture::DISPLAY_MESH
                                                                         : CPhonePicture::DISPLAY_BLACK);
        const QImage before = Shown();
        m_pPicture->SetDisplayMode(mode);
        VerifyShownIsCurrent();

        const QImage image = Shown();
        const QRect display = CPhonePicture::DisplayRect();
        const QPoint origin = display.topLeft() + QPoint((display.width() - 128) / 2, (display.height() - 64) / 2);
        for (const QPoint& p : black)
            QVERIFY2(image.pixel(origin + p) == kBlack, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        for (const QPoint& p : background)
            QVERIFY2(image.pixel(origin + p) == kDisplay, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        for (int y = display.top(); y <= display.bottom(); ++y)
            for (int x = display.left(); x <= display.right(); ++x)
                QVERIFY(image.pixel(x, y) == kBlack || image.pixel(x, y) == kDisplay);
        QString where;
        QVERIFY2(SameOutside(image, before, {display}, &where), qPrintable(where));
    }

    void audioPoints_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("none to 0") << -1 << 0;
        QTest::newRow("0 to 1") << 0 << 1;
        QTest::newRow("1 to 2") << 1 << 2;
        QTest::newRow("2 to 3") << 2 << 3;
        QTest::newRow("3 to none") << 3 << -1;
        QTest::newRow("2 again") << 2 << 2;
    }

    // The marker moves: the old point shows the photograph again, the new
    // one is filled red, nothing else changes.
    void audioPoints()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const QImage untouched = Shown();
        m_pPicture->SetAudioPoint(from);
        VerifyShownIsCurrent();
        m_pPicture->SetAudioPoint(to);
        VerifyShownIsCurrent();

        const QImage image = Shown();
        QList<QRect> marked;
        if (to >= 0) {
            marked << CPhonePicture::AudioRect(to);
            QVERIFY(AllOf(image, CPhonePicture::AudioRect(to), kRed));
        }
        QString where;
        QVERIFY2(SameOutside(image, untouched, marked, &where), qPrintable(where));
        if (from >= 0 && from != to)
            QVERIFY2(Same(image, m_imgPhoto, CPhonePicture::AudioRect(from), &where), qPrintable(where));
    }

    void verdicts_data()
    {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("slovak");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("OK") << 0 << false << QStringLiteral("OK") << kGreen;
        QTest::newRow("Wrong") << 1 << false << QStringLiteral("Wrong") << kRed;
        QTest::newRow("any other: Wrong") << 7 << false << QStringLiteral("Wrong") << kRed;
        QTest::newRow("Slovak OK") << 0 << true << QStringLiteral("OK") << kGreen;
        QTest::newRow("Slovak Wrong") << 1 << true << QStringLiteral("Zlý") << kRed;
    }

    // One line, centred on the whole control, in the verdict's colour.
    void verdicts()
    {
        QFETCH(int, verdict);
        QFETCH(bool, slovak);
        QFETCH(QString, text);
        QFETCH(QRgb, colour);
        if (slovak)
            QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        // No red boxes, so that only the text can be red.
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            m_pPicture->SetKeyMark(i, 1);
        const QImage before = Shown();
        m_pPicture->SetVerdict(verdict);
        VerifyShownIsCurrent();

        const QImage image = Shown();
        const QRect ink = BoxOf(image, colour);
        QVERIFY(!ink.isNull());
        const QPoint centre(CPhonePicture::kWidth / 2, CPhonePicture::kHeight / 2);
        QVERIFY2(qAbs(ink.center().x() - centre.x()) <= 3, qPrintable(QString::number(ink.center().x())));

        // Where the glyphs of that text fall when its line is centred.
        const QFontMetrics metrics(CPhonePicture::VerdictFont());
        const QRect glyphs = metrics.tightBoundingRect(text).translated(
            (CPhonePicture::kWidth - metrics.horizontalAdvance(text)) / 2,
            (CPhonePicture::kHeight - metrics.height()) / 2 + metrics.ascent());
        const auto near = [](int a, int b) { return qAbs(a - b) <= 3; };
        QVERIFY2(near(ink.left(), glyphs.left()) && near(ink.right(), glyphs.right()) &&
                     near(ink.top(), glyphs.top()) && near(ink.bottom(), glyphs.bottom()),
                 qPrintable(QStringLiteral("text at %1,%2 %3x%4, expected %5,%6 %7x%8")
                                .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                .arg(glyphs.x()).arg(glyphs.y()).arg(glyphs.width()).arg(glyphs.height())));
        QVERIFY(qAbs(glyphs.center().y() - centre.y()) <= metrics.descent());

        // Gone again with no verdict; a negative value is no verdict either.
        for (int none : {-1, -2}) {
            m_pPicture->SetVerdict(verdict);
            m_pPicture->SetVerdict(none);
            VerifyShownIsCurrent();
            QCOMPARE(Shown(), before);
        }
    }

    // The text covers whatever lies under it: each of its pixels on the
    // bare photograph is still there over boxes, LEDs and markers.
    void verdictOverTheOverlay()
    {
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            m_pPicture->SetKeyMark(i, 1);
        m_pPicture->SetVerdict(0);
        const QImage bare = Grab();

        m_pPicture->ResetState();
        m_pPicture->SetLed(0, true, false);
        m_pPicture->SetLed(1, true, false);
        m_pPicture->SetDisplayMode(CPhonePicture::DISPLAY_BLACK);
        m_pPicture->SetAudioPoint(2);
        m_pPicture->SetVerdict(0);
        VerifyShownIsCurrent();
        const QImage covered = Shown();

        const QList<QRect> keys = KeyRects();
        int overKeys = 0;
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x)
                if (bare.pixel(x, y) == kGreen) {
                    QVERIFY2(covered.pixel(x, y) == kGreen, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                    if (std::any_of(keys.begin(), keys.end(), [&](const QRect& r) { return r.contains(x, y); }))
                        ++overKeys;
                }
        // Otherwise this would prove nothing.
        QVERIFY(overKeys > 0);
    }

    void verdictNote_data()
    {
        QTest::addColumn<bool>("slovak");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("note");
        QTest::newRow("English") << false << QStringLiteral("Wrong") << QStringLiteral("Results not stored");
        QTest::newRow("Slovak") << true << QStringLiteral(u"Zlý") << QStringLiteral(u"Výsledky neboli uložené");
    }

    // The line under a verdict: in the verdict's colour, centred, below the
    // verdict's line; the verdict and everything else as they were without
    // it. Gone again with the verdict, at a reset, or when taken back.
    void verdictNote()
    {
        QFETCH(bool, slovak);
        QFETCH(QString, verdict);
        QFETCH(QString, note);
        if (slovak)
            QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            m_pPicture->SetKeyMark(i, 1);
        const QImage none = Shown();
        m_pPicture->SetVerdict(1);
        const QImage plain = Shown();
        const QRect line = CPhonePicture::VerdictNoteRect();
        QVERIFY(kWhole.contains(line));
        // The verdict's glyphs end above the line, so its red there is the note's.
        QVERIFY(BoxOf(plain.copy(line), kRed).isNull());

        m_pPicture->SetVerdictNote(CTexts::IDS_RESULTS_NOT_STORED);
        VerifyShownIsCurrent();
        const QImage image = Shown();
        QString where;
        QVERIFY2(SameOutside(image, plain, {line}, &where), qPrintable(where));
        const QRect ink = BoxOf(image.copy(line), kRed).translated(line.topLeft());
        QVERIFY(!ink.isNull());
        const QFontMetrics metrics(CPhonePicture::VerdictNoteFont());
        const QRect glyphs = metrics.tightBoundingRect(note).translated(
            (CPhonePicture::kWidth - metrics.horizontalAdvance(note)) / 2, line.top() + metrics.ascent());
        const auto near = [](int a, int b) { return qAbs(a - b) <= 3; };
        QVERIFY2(near(ink.left(), glyphs.left()) && near(ink.right(), glyphs.right()) && near(ink.top(), glyphs.top())
                     && near(ink.bottom(), glyphs.bottom()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, expected %6,%7 %8x%9")
                                .arg(note).arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                .arg(glyphs.x()).arg(glyphs.y()).arg(glyphs.width()).arg(glyphs.height())));
        QVERIFY(qAbs(ink.center().x() - CPhonePicture::kWidth / 2) <= 3);
        const QFontMetrics verdictMetrics(CPhonePicture::VerdictFont());
        const int verdictBaseline = (CPhonePicture::kHeight - verdictMetrics.height()) / 2 + verdictMetrics.ascent();
        QVERIFY(ink.top() > verdictBaseline + verdictMetrics.tightBoundingRect(verdict).bottom());

        m_pPicture->SetVerdictNote(0);
        VerifyShownIsCurrent();
        QCOMPARE(Shown(), plain);
        // No verdict, no line.
        m_pPicture->SetVerdictNote(CTexts::IDS_RESULTS_NOT_STORED);
        m_pPicture->SetVerdict(-1);
        VerifyShownIsCurrent();
        QCOMPARE(Shown(), none);
        // A new run starts without it.
        m_pPicture->ResetState();
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            m_pPicture->SetKeyMark(i, 1);
        m_pPicture->SetVerdict(1);
        QCOMPARE(Shown(), plain);
    }

    void verdictFont()
    {
        const QFont font = CPhonePicture::VerdictFont();
        QVERIFY(qAbs(QFontMetrics(font).height() - 70) <= 1);
        const QString family = QFontInfo(font).family();
        QVERIFY2(QStringList({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")})
                     .contains(family),
                 qPrintable(family));
    }

    void unusablePicture_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not XML") << QByteArray("this is no picture");
        QTest::newRow("cut short")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"561\" height=\"361\"><rect");
    }

    // A picture that cannot be drawn leaves a plain background under the
    // overlay, and a warning.
    void unusablePicture()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("phone.svg"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot draw the picture")));
        QVERIFY(CPhonePicture::RenderPicture(path).isNull());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot draw the picture")));
        QVERIFY(!m_pPicture->SetPictureFile(path));

        const QImage image = Grab();
        QVERIFY(AllOf(image, CPhonePicture::KeyRect(0), kRed));
        QVERIFY(AllOf(image, CPhonePicture::DisplayRect(), kDisplay));
        QImage plain(kWhole.size(), QImage::Format_RGB32);
        plain.fill(m_pPicture->palette().window().color());
        QList<QRect> overlay = KeyRects();
        overlay << CPhonePicture::LedRect(0) << CPhonePicture::LedRect(1) << CPhonePicture::DisplayRect();
        QString where;
        QVERIFY2(SameOutside(image, plain, overlay, &where), qPrintable(where));
    }

    // MORVANE_SCREENSHOTS=<dir>: the control as a test run starts, and with
    // every key done, for the documentation.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("MORVANE_SCREENSHOTS");
        if (dir.isEmpty())
            QSKIP("MORVANE_SCREENSHOTS not set");
        QVERIFY(Grab().save(dir + QStringLiteral("/phone-overlay.png")));
        for (int i = 0; i < CPhonePicture::kKeys; ++i)
            m_pPicture->SetKeyMark(i, 1);
        QVERIFY(Grab().save(dir + QStringLiteral("/phone-picture.png")));
    }
};

QTEST_MAIN(TstPhonePicture)
#include "tst_phonepicture.moc"
