// How the station window and the bar-code dialog look and handle: their
// templates in dialog units, fonts, the blue, the clip, dragging the captionless
// window, and both languages. With MORVANE_SCREENSHOTS=<dir> it also writes
// pictures of both windows in English and Slovak there.

// Mouse events go through the window system, so they find their widget the way
// a real pointer does (and pass through the statics).
#define QTEST_QPA_MOUSE_HANDLING

#include "CBarCodeDlg.h"
#include "CDialogUnits.h"
#include "CStationDlg.h"
#include "CTexts.h"

#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A rectangle as a dialog template gives it: corner and size in dialog units, not pixels. It goes
// through StationPixels or BarCodePixels before being compared with a widget's geometry. Unlike
// QRect it has no inclusive right edge: the status at x 37 with width 166 ends before 203, seven
// units short of the 210 wide client area.
struct Rect {
    int x, y, width, height;
};

// The templates, as the windows were drawn.
const Rect kStationClient = {0, 0, 210, 54};
const Rect kBarCodeClient = {0, 0, 223, 63};

// Compared exactly, channel by channel, with what the windows paint, so a shade that is off by one
// fails the pixel counts and the point checks.
const QColor kBlue(0, 128, 192);

// a * b / c rounded to the nearest integer, for values that are not negative. The multiplication
// comes first so that no fraction is lost: 15 points at 96 dpi give (15 * 96 + 36) / 72 = 20
// pixels.
int MulDiv(int a, int b, int c)
{
    return (a * b + c / 2) / c;
}

// Dialog units depend on the font, so this must name the font the station window itself uses;
// stationFonts checks that the window really has Verdana at 10 points. With another font here the
// expected rectangles would no longer match the controls.
CDialogUnits StationUnits()
{
    return CDialogUnits(CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 10));
}

// The bar-code dialog has another template font and so another unit: the same template numbers
// give different pixels than in the station window, and the two helpers must not be mixed.
CDialogUnits BarCodeUnits()
{
    return CDialogUnits(CDialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 8));
}

// Template rectangle to pixels of the station's client area, which lies inside
// the window's frame.
QRect StationPixels(const CStationDlg& dlg, const Rect& r)
{
    return StationUnits().ToPixels(r.x, r.y, r.width, r.height).translated(dlg.contentsRect().topLeft());
}

// Needs no offset, unlike StationPixels: this dialog's client area starts at the widget's own
// origin, because its caption and border belong to the window manager and lie outside the widget.
QRect BarCodePixels(const Rect& r)
{
    return BarCodeUnits().ToPixels(r.x, r.y, r.width, r.height);
}

// The values are used as indices into the row names of
// stationControlsAtTheirTemplateRectangles_data and travel as int in some test columns, where -1
// stands for the background. A new control has to be added to that name list in the same position.
enum StationControl { Animation, Status, Label, LastPhone, Close };

// Turns a table entry into the live widget, so that test rows can be built before a window exists.
// Close is returned after the switch, which gives the function a result on each path without a
// default label that would hide a forgotten enumerator from the compiler's warning.
QWidget* ControlOf(CStationDlg& dlg, StationControl control)
{
    switch (control) {
    case Animation:
        return &dlg.m_ctlAnimate;
    case Status:
        return &dlg.m_stStatus;
    case Label:
        return &dlg.m_stLabel;
    case LastPhone:
        return &dlg.m_stLastPhone;
    case Close:
        break;
    }
    return &dlg.m_btnClose;
}

// Expected places in dialog units. The pairs are looked up by their enumerator, so their order is
// free. The animation's size here, 26 by 23, is just the template's: the control takes the clip's
// pixel size instead, as the geometry test allows for.
const std::pair<StationControl, Rect> kStationControls[] = {
    {Animation, {7, 7, 26, 23}}, {Status, {37, 7, 166, 21}}, {Label, {7, 36, 74, 11}},
    {LastPhone, {84, 36, 75, 11}}, {Close, {164, 33, 39, 14}}};

// The order is a contract: ControlOf and the row names in barCodeTemplate_data both index arrays
// with these values.
enum BarCodeControl { SnLabel, Mac1Label, Mac2Label, AsnLabel, SnEdit, Mac1Edit, Mac2Edit, AsnEdit, Ok };

QWidget* ControlOf(CBarCodeDlg& dlg, BarCodeControl control)
{
    // One pointer per enumerator, in the order of BarCodeControl: labels first, then edits, then
    // OK. Swapping two entries would make the geometry test measure the wrong widget.
    QWidget* const controls[] = {&dlg.m_stSN,   &dlg.m_stMAC1,   &dlg.m_stMAC2,   &dlg.m_stASN, &dlg.m_editSN,
                                 &dlg.m_editMAC1, &dlg.m_editMAC2, &dlg.m_editASN, &dlg.m_btnOK};
    return controls[control];
}

// Listed row by row as the dialog looks, which is not the order of the enum; that does no harm,
// since each rectangle carries its enumerator.
const std::pair<BarCodeControl, Rect> kBarCodeControls[] = {
    {SnLabel, {7, 7, 65, 11}},   {SnEdit, {83, 7, 70, 12}},   {Mac1Label, {7, 20, 66, 11}},
    {Mac1Edit, {83, 19, 70, 12}}, {Mac2Label, {7, 33, 67, 11}}, {Mac2Edit, {83, 32, 70, 12}},
    {AsnLabel, {7, 45, 64, 11}},  {AsnEdit, {83, 44, 70, 12}},  {Ok, {166, 7, 50, 14}}};

// Waits until the window system has really exposed the window, running the event loop meanwhile,
// and returns false on a timeout. Tests wrap it in QVERIFY so that they stop there instead of
// measuring a window that has not been laid out or painted.
bool Shown(QWidget& window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// The window as the screen shows it, in its own pixels.
QImage Picture(QWidget& window)
{
    // RGB32 makes each pixel opaque, so pixel() can be compared directly with qRgb values, whose
    // alpha is 255.
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // On a scaled screen the grab carries that screen's ratio. With it reset to 1, drawing the
    // image into another one copies it pixel for pixel instead of shrinking it.
    image.setDevicePixelRatio(1);
    return image;
}

// Number of pixels in the area that have exactly this colour; blended edge pixels of text do not
// count. The area must lie inside the image. QRect's bottom() and right() are the last row and
// column inside it, hence the <= in both loops.
int Count(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) == colour;
    }
    return count;
}

// A caption bar like the window manager's over the client area, for the pictures.
QImage WithCaption(QWidget& window)
{
    // grab() paints the widget alone, without the window manager's caption, so the bar has to be
    // drawn separately by the style and put on top.
    const QImage client = Picture(window);
    QStyleOptionTitleBar option;
    option.initFrom(&window);
    option.text = window.windowTitle();
    option.icon = window.windowIcon();
    option.titleBarState = Qt::WindowActive;
    option.titleBarFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    option.subControls = QStyle::SC_All;
    option.state |= QStyle::State_Active;
    // The height is asked for only after flags and state are filled in, as the style may depend on
    // them, and before the rectangle and the image, which both need it. A client picture of 300 by
    // 100 with a bar of 24 gives an image of 300 by 124.
    const int height = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, &window);
    option.rect = QRect(0, 0, client.width(), height);
    QImage image(client.width(), client.height() + height, QImage::Format_RGB32);
    QPainter painter(&image);
    window.style()->drawComplexControl(QStyle::CC_TitleBar, &option, &painter, &window);
    painter.drawImage(0, height, client);
    return image;
}

} // namespace

// QTest keeps the values of data columns as meta types, so addColumn and QFETCH need these
// declarations. They must stand at global scope, outside the unnamed namespace, and before the
// test class that uses them.
Q_DECLARE_METATYPE(Rect)
Q_DECLARE_METATYPE(StationControl)
Q_DECLARE_METATYPE(BarCodeControl)

class TstStationLook : public QObject
{
    Q_OBJECT

    QLocale m_initialLocale;
    // The window of the running test row, built on demand by Station() and destroyed in cleanup(),
    // so that a moved window, a stopped clip or a changed text does not leak into the next row.
    std::unique_ptr<CStationDlg> m_pStation;

    // Builds the window on the first call in a test and returns the same one afterwards. Its texts
    // are loaded at that moment, so a test that wants a certain language must set the default
    // locale before calling this; changing it later leaves the window in the old language.
    CStationDlg& Station()
    {
        if (!m_pStation) {
            m_pStation = std::make_unique<CStationDlg>();
            m_pStation->m_stStatus.setText(CTexts::Load(CTexts::IDS_WAITING));
        }
        return *m_pStation;
    }

private slots:
    void initTestCase()
    {
        // Kept so that cleanup() can put the default locale back, whichever language a test has
        // chosen.
        m_initialLocale = QLocale();
        CStationDlg::SetListenPort(0);
    }

    // QTest runs this after each data row, also after a failed one. A failing QVERIFY returns from
    // the test at once, so undoing things at the end of a test body would not be reliable.
    void cleanup()
    {
        m_pStation.reset();
        QLocale::setDefault(m_initialLocale);
    }

    // --- the station window ----------------------------------------------

    void stationHasItsTemplateSize()
    {
        CStationDlg& dlg = Station();
        const CDialogUnits units = StationUnits();
        QCOMPARE(dlg.contentsRect().size(), QSize(units.X(kStationClient.width), units.Y(kStationClient.height)));
        // The frame goes round the client area on every side.
        QCOMPARE(dlg.contentsRect().center(), dlg.rect().center());
        // Without this a window with no frame at all would pass the comparison of the centres,
        // since both rectangles would then be the same.
        QVERIFY(dlg.contentsRect().left() > 0);
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QCOMPARE(dlg.size(), dlg.minimumSize());
        QVERIFY(dlg.windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    void stationControlsAtTheirTemplateRectangles_data()
    {
        QTest::addColumn<StationControl>("control");
        QTest::addColumn<Rect>("units");
        const char* names[] = {"animation 1004", "status 1005", "label", "last phone 1000", "Close 2"};
        // The name is picked by the enumerator's value, not by the position in kStationControls,
        // so the table can be reordered freely.
        for (const auto& [control, rect] : kStationControls)
            QTest::newRow(names[control]) << control << rect;
    }

    void stationControlsAtTheirTemplateRectangles()
    {
        QFETCH(StationControl, control);
        QFETCH(Rect, units);
        CStationDlg& dlg = Station();
        QWidget* widget = ControlOf(dlg, control);
        QCOMPARE(widget->parentWidget(), &dlg);
        const QRect expected = StationPixels(dlg, units);
        // The template's rectangle gives just the corner here. The clip is shown unscaled at 48 by
        // 45 pixels, whatever size its 26 by 23 units come to in this font.
        if (control == Animation) // at its corner, the clip's own size
            QCOMPARE(widget->geometry(), QRect(expected.topLeft(), QSize(48, 45)));
        else
            QCOMPARE(widget->geometry(), expected);
        QVERIFY(dlg.contentsRect().contains(widget->geometry()));
        // The clip does not follow its template size, so non-overlapping template rectangles alone
        // would not prove that the real controls keep clear of one another.
        for (const auto& [other, rect] : kStationControls) {
            if (other != control)
                QVERIFY(!ControlOf(dlg, other)->geometry().intersects(widget->geometry()));
        }
    }

    void stationOpensCentredOnTheScreen()
    {
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        // One pixel of slack covers the rounding of a centre when the sizes of window and screen
        // are not both even or both odd. The Manhattan length adds x and y, so being off by one in
        // both directions already fails.
        const QPoint offset = dlg.geometry().center() - dlg.screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 1, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    void stationFonts_data()
    {
        QTest::addColumn<StationControl>("control");
        QTest::addColumn<QString>("family");   // asked for
        QTest::addColumn<QString>("resolved"); // what this system gives for it
        QTest::addColumn<int>("pixels");       // 0: the size is in points
        QTest::addColumn<int>("points");

        // Status and Close: 15 points of Arial, asked for by height in pixels.
        const int status = MulDiv(15, qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 72);
        const QString arial = QStringLiteral("Arial"), verdana = QStringLiteral("Verdana");
        const QString liberation = QStringLiteral("Liberation Sans"), dejavu = QStringLiteral("DejaVu Sans");
        QTest::newRow("status") << Status << arial << liberation << status << -1;
        QTest::newRow("Close") << Close << arial << liberation << status << -1;
        QTest::newRow("label") << Label << verdana << dejavu << 0 << 10;
        QTest::newRow("last phone") << LastPhone << verdana << dejavu << 0 << 10;
    }

    void stationFonts()
    {
        QFETCH(StationControl, control);
        QFETCH(QString, family);
        QFETCH(QString, resolved);
        QFETCH(int, pixels);
        QFETCH(int, points);

        CStationDlg& dlg = Station();
        const QFont font = ControlOf(dlg, control)->font();
        QCOMPARE(font.family(), family);
        // Family() is the name asked for, QFontInfo tells what the system substitutes for it. The
        // expected substitutes make this test depend on the fonts installed where it runs.
        QCOMPARE(QFontInfo(font).family(), resolved);
        // A QFont has its size either in pixels or in points; the other getter returns -1. So one
        // of the two is compared, and the -1 in the pixel rows is never looked at.
        if (pixels)
            QCOMPARE(font.pixelSize(), pixels);
        else
            QCOMPARE(font.pointSize(), points);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());
        // The template's units come from the window's own font.
        QCOMPARE(dlg.font().family(), QStringLiteral("Verdana"));
        QCOMPARE(dlg.font().pointSize(), 10);
    }

    void stationBlueBehindEverything_data()
    {
        QTest::addColumn<QPoint>("units"); // a point of the client area, in dialog units
        QTest::addColumn<int>("control");  // -1: none, else the control it lies in

        // These points lie in the gaps and margins of the template. For example (100, 31) is below
        // the status, which ends at 7 + 21 = 28, and above the label, which starts at 36.
        QTest::newRow("top left corner") << QPoint(2, 2) << -1;
        QTest::newRow("between status and label") << QPoint(100, 31) << -1;
        QTest::newRow("between label and value") << QPoint(82, 40) << -1;
        QTest::newRow("right of Close") << QPoint(206, 50) << -1;
        QTest::newRow("bottom left corner") << QPoint(3, 52) << -1;
        // The texts are at the top left of their statics.
        QTest::newRow("status, bottom right") << QPoint(201, 27) << int(Status);
        QTest::newRow("label, bottom right") << QPoint(79, 46) << int(Label);
        QTest::newRow("last phone, bottom right") << QPoint(157, 46) << int(LastPhone);
        QTest::newRow("Close, inside its edge") << QPoint(166, 35) << int(Close);
        QTest::newRow("Close, left of its text") << QPoint(167, 40) << int(Close);
        QTest::newRow("animation, bottom left") << QPoint(7, 29) << int(Animation);
    }

    void stationBlueBehindEverything()
    {
        QFETCH(QPoint, units);
        QFETCH(int, control);

        CStationDlg& dlg = Station();
        // The value gets a text first, so that the row for the last phone shows the blue behind a
        // label that has something to draw.
        dlg.m_stLastPhone.setText(QStringLiteral("001A2B3C4D5E Wrong"));
        QVERIFY(Shown(dlg));
        const CDialogUnits du = StationUnits();
        const QPoint pixel = QPoint(du.X(units.x()), du.Y(units.y())) + dlg.contentsRect().topLeft();
        if (control >= 0)
            QVERIFY(ControlOf(dlg, StationControl(control))->geometry().contains(pixel));
        // Confirms that the point tests what its row name says. With control -1 no enumerator is
        // equal to it, so all five controls are checked for not covering the point.
        for (const auto& [other, rect] : kStationControls) {
            if (other != control)
                QVERIFY(!ControlOf(dlg, other)->geometry().contains(pixel));
        }
        QCOMPARE(Picture(dlg).pixelColor(pixel), kBlue);
    }

    // The blue is the background's only: the texts keep the system's colour.
    void stationTextsInTheSystemColour()
    {
        CStationDlg& dlg = Station();
        const QPalette system = QApplication::palette();
        for (QLabel* label : {&dlg.m_stStatus, &dlg.m_stLabel, &dlg.m_stLastPhone})
            QCOMPARE(label->palette().color(QPalette::WindowText), system.color(QPalette::WindowText));
        QCOMPARE(dlg.m_btnClose.palette().color(QPalette::ButtonText), system.color(QPalette::ButtonText));
        QVERIFY(dlg.m_btnClose.isFlat());

        // And the status text is really drawn in it, on the blue.
        QVERIFY(Shown(dlg));
        const QImage picture = Picture(dlg);
        const QRect status = dlg.m_stStatus.geometry();
        // The darkest grey found anywhere in the status. The blue itself has qGray (128 * 16 + 192
        // * 5) / 32 = 94, so a value below 48 can come only from drawn text. The limit is above
        // zero because smoothing lightens thin strokes; it presumes a dark system text colour.
        int darkest = 255;
        for (int y = status.top(); y <= status.bottom(); ++y) {
            for (int x = status.left(); x <= status.right(); ++x)
                darkest = qMin(darkest, qGray(picture.pixel(x, y)));
        }
        QVERIFY2(darkest < 48, qPrintable(QString::number(darkest)));
        QVERIFY(Count(picture, status, kBlue.rgb()) > status.width() * status.height() / 2);
    }

    void closeLook_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia);
    }

    // Close is a thin black line on the blue with its text inside, which
    // steps in while the button is held down, whether or not it has the focus
    // (no focus mark).
    void closeLook()
    {
        QFETCH(QLocale, locale);
        // Has to come before Station(), which creates the button with its text in the language of
        // the moment.
        QLocale::setDefault(locale);
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        QPushButton& close = dlg.m_btnClose;
        close.setFocus();
        const QImage focused = Picture(dlg);
        close.clearFocus();
        const QImage up = Picture(dlg);
        // setDown changes the look without emitting pressed or clicked, so the button can be
        // pictured held down and released again without closing the dialog.
        close.setDown(true);
        const QImage down = Picture(dlg);
        close.setDown(false);
        QCOMPARE(focused, up);

        const QRect button = close.geometry();
        const QRect inside = button.adjusted(1, 1, -1, -1);
        for (const QImage* picture : {&up, &down}) {
            // Black pixels of the whole button less those of its inside leave just the outermost
            // ring, so black text does not disturb the count. The ring has 2 * (w + h) - 4 pixels,
            // as each corner belongs to two sides: for 10 by 4 that is 24, the same as 40 - 8 * 2.
            const int line = Count(*picture, button, qRgb(0, 0, 0)) - Count(*picture, inside, qRgb(0, 0, 0));
            QCOMPARE(line, 2 * (button.width() + button.height()) - 4);
            // Blue round the text, which is drawn in the button text colour.
            QVERIFY(Count(*picture, inside, kBlue.rgb()) > inside.width() * inside.height() / 2);
            QVERIFY(Count(*picture, inside, close.palette().color(QPalette::ButtonText).rgb()) > 0);
        }
        // Held down, the text sits one pixel further right and down (its
        // room loses two pixels on the left and at the top; it stays centred).
        const QRect text = inside.adjusted(0, 0, -1, -1);
        QVERIFY(up.copy(inside) != down.copy(inside));
        QCOMPARE(down.copy(text.translated(1, 1)), up.copy(text));
    }

    void stationIcon()
    {
        CStationDlg& dlg = Station();
        const QIcon icon = dlg.windowIcon();
        // The two sizes must exist as images of their own; asking pixmap() alone would not show
        // that, since an icon can scale a larger image down to 16.
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)));
        QVERIFY(sizes.contains(QSize(32, 32)));
        for (const int size : {16, 32}) {
            const QImage image = icon.pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
    }

    // --- the clip ---------------------------------------------------------

    void clipHasItsFrames()
    {
        CAnimation& clip = Station().m_ctlAnimate;
        QCOMPARE(clip.FrameCount(), 8);
        QCOMPARE(clip.FrameSize(), QSize(48, 45));
        QCOMPARE(clip.FrameInterval(), 200);
        QVERIFY(clip.IsPlaying());
            QVERIFY(!clip.autoFillBackground());

        // The corner pixel of the first frame stands for the clip's background colour, and
        // KeyColor() has to agree with it.
        const QRgb key = clip.ClipFrame(0).pixel(0, 0);
        QCOMPARE(clip.KeyColor().rgb(), key);
        for (int i = 0; i < clip.FrameCount(); ++i) {
            const QImage frame = clip.ClipFrame(i);
            const QImage shown = clip.ShownFrame(i);
            // Key-coloured pixels of the raw frame. The shown frame must have none left and
            // exactly that many more blue ones, so nothing but the background was recoloured. A
            // frame has 48 * 45 = 2160 pixels, of which more than 720 must be background.
            const int background = Count(frame, frame.rect(), key);
            // On a single-colour background that covers most of it.
            QVERIFY2(background > frame.width() * frame.height() / 3, qPrintable(QString::number(i)));
            QCOMPARE(Count(shown, shown.rect(), key), 0);
            QCOMPARE(Count(shown, shown.rect(), kBlue.rgb()), background + Count(frame, frame.rect(), kBlue.rgb()));
            // The modulo compares the last frame with the first as well, (7 + 1) % 8 = 0, so
            // playing on past the end also changes the picture.
            QVERIFY2(frame != clip.ClipFrame((i + 1) % clip.FrameCount()), qPrintable(QString::number(i)));
        }
    }

    void clipShownOnTheBlue_data()
    {
        QTest::addColumn<int>("frame");
        for (int i = 0; i < 8; ++i)
            QTest::addRow("frame %d", i) << i;
    }

    void clipShownOnTheBlue()
    {
        QFETCH(int, frame);
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        CAnimation& clip = dlg.m_ctlAnimate;
        // Stopped before seeking, so that a playing step cannot replace the chosen frame before
        // the picture is taken.
        clip.Stop();
        clip.Seek(frame);
        QCOMPARE(clip.CurrentFrame(), frame);

        const QImage picture = Picture(dlg);
        const QRect control = clip.geometry();
        QCOMPARE(Count(picture, control, clip.KeyColor().rgb()), 0);
        // The frame whole, just as made for the blue.
        QCOMPARE(picture.copy(control), clip.ShownFrame(frame));
    }

    // A new frame is drawn by the clip alone: the window behind it is not
    // painted again for each frame. Centred in a larger control, the clip
    // leaves the window's blue around it, drawn by the window.
    void clipRepaintsAlone_data()
    {
        QTest::addColumn<bool>("centred");
        QTest::newRow("at its corner") << false;
        QTest::newRow("centred in a larger control") << true;
    }

    void clipRepaintsAlone()
    {
        QFETCH(bool, centred);
        CStationDlg& dlg = Station();
        CAnimation& clip = dlg.m_ctlAnimate;
        clip.Stop();
        if (centred) {
            clip.SetCentered(true);
            // Ten pixels wider and eight higher than the clip: centred, it has margins of 5 at the
            // sides and 4 above and below, which is the offset used for the frame further down.
            clip.resize(clip.FrameSize() + QSize(10, 8));
        }
        QVERIFY(Shown(dlg));
        int windowPaints = 0;
        // Counts the paint events sent to the window while it is installed as a filter. It returns
        // false so that the events go on to the window and painting is not altered. It is
        // installed after the window is exposed, which keeps the first painting out of the count.
        struct Counter : QObject {
            int& count;
            explicit Counter(int& c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override
            {
                count += event->type() == QEvent::Paint;
                return false;
            }
        } counter(windowPaints);
        dlg.installEventFilter(&counter);
        for (int frame = 1; frame <= 3; ++frame) {
            clip.Seek(frame);
            // repaint() paints at once, unlike update(), so the paint events of this frame have
            // arrived before the loop goes on and before the filter is removed.
            clip.repaint();
        }
        dlg.removeEventFilter(&counter);
        // At its corner the clip covers its control entirely and the window must not be painted at
        // all. Centred, the margins show the window, so Qt has to paint that first and the count
        // must be above zero.
        QCOMPARE(windowPaints > 0, centred);

        const QImage picture = Picture(dlg);
        const QRect control = clip.geometry();
        const QRect frame(control.topLeft() + QPoint(5, 4), clip.FrameSize());
        QCOMPARE(picture.copy(centred ? frame : control), clip.ShownFrame(3));
        if (centred) {
            // Blue expected in the control: the margins, 58 * 53 - 48 * 45 = 914 pixels, plus the
            // blue inside the frame itself.
            QCOMPARE(Count(picture, control, kBlue.rgb()),
                     control.width() * control.height() - frame.width() * frame.height()
                         + Count(clip.ShownFrame(3), clip.ShownFrame(3).rect(), kBlue.rgb()));
        }
    }

    // A frame after another, round and round, at the pace of the clip's own
    // frame delay (200 ms in the station's clip).
    void clipPlaysInALoop()
    {
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        CAnimation& clip = dlg.m_ctlAnimate;
        QVERIFY(clip.IsPlaying());
        QCOMPARE(clip.FrameInterval(), 200);
        QCOMPARE(clip.PlayInterval(), clip.FrameInterval());
        QList<int> frames;
        // Context object of the connection: its destruction disconnects the lambda. It is declared
        // after the list the lambda refers to and so is destroyed before it, also on an early
        // return, while the clip plays on until cleanup().
        const QObject listening; // no more counting once the test is over
        connect(&clip, &CAnimation::frameChanged, &listening, [&](int frame) { frames.append(frame); });
        // Eleven steps are more than the eight frames, so the jump from 7 back to 0 is among them.
        // At 200 ms a step they take a little over two seconds; the long timeout is for slow
        // machines.
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 11, 30000);
        for (int i = 1; i < frames.size(); ++i)
            QCOMPARE(frames[i], (frames[i - 1] + 1) % 8);
    }

    // It goes on under a modal dialog (the bar-code one, the test dialog).
    void clipPlaysUnderOtherDialogs()
    {
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        CAnimation& clip = dlg.m_ctlAnimate;
        CBarCodeDlg barCodes;
        int steps = 0;
        const QObject listening;
        connect(&clip, &CAnimation::frameChanged, &listening, [&] { ++steps; });
        bool waited = false;
        // exec() blocks until the dialog ends, so the check is queued beforehand and runs inside
        // the dialog's own event loop, when it is already modal.
        QTimer::singleShot(0, &barCodes, [&] {
            // A failing QCOMPARE or QTRY_VERIFY returns from the function it stands in. The inner
            // lambda limits that return to itself, so reject() below is reached either way, and
            // waited stays false to report the failure after exec().
            [&] {
                QCOMPARE(QApplication::activeModalWidget(), &barCodes);
                // Steps counted before the dialog was up are dropped: the three awaited ones must
                // happen while it is modal.
                steps = 0;
                QTRY_VERIFY_WITH_TIMEOUT(steps >= 3, 20000);
                waited = true;
            }();
            barCodes.reject(); // also when a step failed: end the loop rather than hang
        });
        barCodes.exec();
        QVERIFY(waited);
    }

    // --- dragging ---------------------------------------------------------

    void dragFollowsThePointer_data()
    {
        QTest::addColumn<int>("target"); // -1 the background, else the static pressed on
        QTest::addColumn<QPoint>("at");  // where on it: in its own pixels, on the background in dialog units
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("drags");

        QTest::newRow("background") << -1 << QPoint(100, 31) << int(Qt::LeftButton) << true;
        QTest::newRow("status text") << int(Status) << QPoint(20, 8) << int(Qt::LeftButton) << true;
        QTest::newRow("label") << int(Label) << QPoint(10, 5) << int(Qt::LeftButton) << true;
        QTest::newRow("last phone") << int(LastPhone) << QPoint(30, 5) << int(Qt::LeftButton) << true;
        QTest::newRow("animation") << int(Animation) << QPoint(24, 22) << int(Qt::LeftButton) << true;
        QTest::newRow("right button") << -1 << QPoint(100, 31) << int(Qt::RightButton) << false;
    }

    void dragFollowsThePointer()
    {
        QFETCH(int, target);
        QFETCH(QPoint, at);
        QFETCH(int, button);
        QFETCH(bool, drags);

        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        QWidget* on = target < 0 ? static_cast<QWidget*>(&dlg) : ControlOf(dlg, StationControl(target));
        if (on == &dlg) {
            const CDialogUnits units = StationUnits();
            at = dlg.contentsRect().topLeft() + QPoint(units.X(at.x()), units.Y(at.y()));
            // Makes sure that the converted point hits the bare window; a press on a static would
            // test another row's case.
            QCOMPARE(dlg.childAt(at), nullptr);
        }
        QVERIFY(on->rect().contains(at));
        const QPoint corner = dlg.pos();
        const QPoint start = on->mapToGlobal(at);
        // Moves the pointer to an offset from the place of the press on the screen. The window
        // moves during the drag, so the screen point has to be mapped into it anew at each call; a
        // local position worked out earlier would point elsewhere by then.
        const auto moveTo = [&](QPoint offset) { QTest::mouseMove(&dlg, dlg.mapFromGlobal(start + offset)); };

        QTest::mousePress(on, Qt::MouseButton(button), {}, at);
        moveTo({40, 25});
        QCOMPARE(dlg.pos(), drags ? corner + QPoint(40, 25) : corner);
        // Offsets count from the press, not from the previous move: after (40, 25) the pointer
        // goes to (-30, 7) and the window must stand at its first corner plus (-30, 7), not at the
        // sum of (10, 32).
        moveTo({-30, 7});
        QCOMPARE(dlg.pos(), drags ? corner + QPoint(-30, 7) : corner);
        // Released where the last move ended, so the release itself brings no further movement.
        QTest::mouseRelease(&dlg, Qt::MouseButton(button), {}, dlg.mapFromGlobal(start + QPoint(-30, 7)));
        const QPoint released = dlg.pos();
        // After the release the window stays where it was left.
        moveTo({-20, 12});
        moveTo({-35, 2});
        QCOMPARE(dlg.pos(), released);
        QVERIFY(dlg.isVisible());
    }

    void movesWithoutAPressDoNothing()
    {
        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        const QPoint corner = dlg.pos();
        // Places across the window in its own pixels, passed with no button down. The position is
        // checked after each move, so a shift that a later move would undo is noticed too.
        for (const QPoint& at : {QPoint(200, 62), QPoint(230, 70), QPoint(20, 20), QPoint(300, 10)}) {
            QTest::mouseMove(&dlg, at);
            QCOMPARE(dlg.pos(), corner);
        }
    }

    void pressOnCloseDoesNotDrag_data()
    {
        QTest::addColumn<QPoint>("releaseAt"); // from the press
        QTest::addColumn<bool>("closes");
        QTest::newRow("released on Close") << QPoint(4, 2) << true;
        QTest::newRow("released away from it") << QPoint(-120, -30) << false;
    }

    void pressOnCloseDoesNotDrag()
    {
        QFETCH(QPoint, releaseAt);
        QFETCH(bool, closes);

        CStationDlg& dlg = Station();
        QVERIFY(Shown(dlg));
        // Connected before the press, so it catches the one finished signal of a real click and
        // shows that none is sent when the button is left.
        QSignalSpy finished(&dlg, &QDialog::finished);
        const QPoint corner = dlg.pos();
        const QPoint start = dlg.m_btnClose.mapToGlobal(dlg.m_btnClose.rect().center());
        QTest::mousePress(&dlg.m_btnClose, Qt::LeftButton);
        QVERIFY(dlg.m_btnClose.isDown());
        // Goes halfway first, for example (-60, -15) on the way to (-120, -30), so that the window
        // gets moves during the press as in a real drag, not just one jump to the end.
        QTest::mouseMove(&dlg, dlg.mapFromGlobal(start + releaseAt / 2));
        QTest::mouseMove(&dlg, dlg.mapFromGlobal(start + releaseAt));
        QCOMPARE(dlg.pos(), corner);
        QTest::mouseRelease(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(start + releaseAt));
        QCOMPARE(dlg.pos(), corner);
        QCOMPARE(finished.size(), closes ? 1 : 0);
        if (closes)
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        // A click closes the dialog with Rejected; letting go away from the button cancels the
        // click and leaves the window open in its place.
        QCOMPARE(dlg.isVisible(), !closes);
    }

    // Units are kept per font once measured: each font still gets its own,
    // whichever was measured before it, and the same ones the next time.
    void dialogUnitsOfEachFont()
    {
        // Differs from the first font of the list in weight alone, so units remembered by family
        // and size without the weight would give it the wrong values.
        QFont bold = CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 10);
        bold.setBold(true);
        QFont pixels(QStringLiteral("Arial"));
        // A font sized in pixels has a point size of -1; its units must be told apart by the pixel
        // size.
        pixels.setPixelSize(20);
        const QList<QFont> fonts = {CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 10),
                                    CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 8),
                                    CDialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 8),
                                    CDialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 14), bold, pixels};
        QSet<QPair<int, int>> distinct;
        // More rounds than the fonts kept, so that some are measured again.
        for (int round = 0; round < 3; ++round) {
            for (qsizetype i = 0; i < fonts.size(); ++i) {
                // The middle round runs backwards, so a font is measured after a different
                // neighbour than in the other rounds, and a result left over from the previous
                // font would show.
                const QFont& font = fonts[round == 1 ? fonts.size() - 1 - i : i];
                const QFontMetrics metrics(font);
                const int letters = metrics.horizontalAdvance(
                    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
                const CDialogUnits units(font);
                // The average width of the 52 letters, rounded to the nearest pixel by integer
                // arithmetic: a total of 390 gives 15, then 16 / 2 = 8, for an average of 7.5; a
                // total of 380 gives 14, then 15 / 2 = 7.
                QCOMPARE(units.BaseX(), (letters / 26 + 1) / 2);
                QCOMPARE(units.BaseY(), metrics.height());
                distinct.insert({units.BaseX(), units.BaseY()});
            }
        }
        // If the fonts had the same units, mixing them up would go unnoticed. Four different pairs
        // out of six fonts are enough, as two similar fonts may share theirs.
        QVERIFY(distinct.size() >= 4); // the fonts really differ
    }

    // --- the bar-code dialog ----------------------------------------------

    void barCodeTemplate_data()
    {
        QTest::addColumn<BarCodeControl>("control");
        QTest::addColumn<QRect>("expected");
        const char* names[] = {"SN label", "MAC1 label", "MAC2 label", "ASN label", "SN edit 1001",
                               "MAC1 edit 1002", "MAC2 edit 1003", "ASN edit 1004", "OK"};
        // The pixels can be worked out here because no window is needed for them. The station's
        // rows carry dialog units instead, since their offset depends on the live window's frame.
        for (const auto& [control, rect] : kBarCodeControls)
            QTest::newRow(names[control]) << control << BarCodePixels(rect);
    }

    void barCodeTemplate()
    {
        QFETCH(BarCodeControl, control);
        QFETCH(QRect, expected);

        CBarCodeDlg dlg;
        QCOMPARE(dlg.size(), BarCodePixels(kBarCodeClient).size());
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QWidget* widget = ControlOf(dlg, control);
        QCOMPARE(widget->geometry(), expected);
        QVERIFY(dlg.rect().contains(widget->geometry()));
        QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(widget->font().pointSize(), 8);
        // As for the station, the substitute depends on the installed fonts; the text widths
        // measured in texts() depend on it too.
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("DejaVu Sans"));
    }

    void barCodeCentredOverItsWindow_data()
    {
        QTest::addColumn<bool>("station"); // else no other window
        QTest::addColumn<QPoint>("moveTo"); // where the station is moved first, if not null

        QTest::newRow("over the station") << true << QPoint();
        QTest::newRow("over the station moved") << true << QPoint(20, 300);
        QTest::newRow("over the station at the edge") << true << QPoint(-200, 40);
        QTest::newRow("no window: the screen") << false << QPoint();
    }

    void barCodeCentredOverItsWindow()
    {
        QFETCH(bool, station);
        QFETCH(QPoint, moveTo);

        QRect owner;
        if (station) {
            CStationDlg& dlg = Station();
            QVERIFY(Shown(dlg));
            // The dialog below is given no owner, so the station is made the active window before
            // it is built and shown.
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            // A null point means "leave it where it opened". QPoint(0, 0) is null as well, so a
            // row cannot ask for the screen's origin.
            if (!moveTo.isNull())
                dlg.move(moveTo);
            // Read after the move and with the frame, so the dialog is measured against where the
            // station stands now.
            owner = dlg.frameGeometry();
        }
        CBarCodeDlg barCodes;
        QVERIFY(Shown(barCodes));
        const QRect area = barCodes.screen()->availableGeometry();
        const QRect frame = barCodes.frameGeometry();
        const QPoint centre = station ? owner.center() : area.center();
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y())));
        QVERIFY(qAbs(frame.center().y() - centre.y()) <= 1);
        // Either the dialog is centred, or it sits at the left edge because centring would have
        // pushed it off the screen. With a station 300 wide at x -200 the centre is at -51; a
        // dialog 400 wide would need at least 200 from the edge, so it is held.
        if (frame.left() > area.left())
            QVERIFY(qAbs(frame.center().x() - centre.x()) <= 1);
        else
            QVERIFY(centre.x() < area.left() + frame.width() / 2); // held on the screen
    }

    // --- both languages ----------------------------------------------------

    void texts_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("station"); // label, Close
        QTest::addColumn<QStringList>("barCodes"); // caption, the four labels

        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << QStringList{QStringLiteral("Last phone:"), QStringLiteral("Close")}
                                 << QStringList{QStringLiteral("BAR codes"), QStringLiteral("SN Phone:"),
                                                QStringLiteral("MAC1:"), QStringLiteral("MAC2:"),
                                                QStringLiteral("SN Envelopes:")};
        QTest::newRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia)
                                << QStringList{QStringLiteral(u"Ostatne testovaný:"), QStringLiteral(u"Ukončiť")}
                                << QStringList{QStringLiteral(u"BAR kódy"), QStringLiteral(u"SN Telefón:"),
                                               QStringLiteral("MAC1:"), QStringLiteral("MAC2:"),
                                               QStringLiteral(u"SN Obálka:")};
    }

    // The texts, each whole in its control in that control's font.
    void texts()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, station);
        QFETCH(QStringList, barCodes);

        // The texts are chosen while the windows are built, so the locale must be set before the
        // first Station() and before the bar-code dialog.
        QLocale::setDefault(locale);
        CStationDlg& dlg = Station();
        QCOMPARE(dlg.m_stLabel.text(), station[0]);
        QCOMPARE(dlg.m_btnClose.text(), station[1]);
        // Lays the text out in the widget's own font and compares the space it takes with the
        // widget's. Without word wrap a long text shows as too wide; with it, as for the status,
        // it shows as too high. A button 80 wide leaves 76 for its text.
        const auto fits = [](const QWidget& widget, const QString& text, int flags) {
            // A button keeps a little of its room for its edge.
            const int edge = qobject_cast<const QPushButton*>(&widget) ? 2 : 0;
            const QRect room = widget.rect();
            const QRect needed = QFontMetrics(widget.font()).boundingRect(room, flags, text);
            return needed.width() <= room.width() - 2 * edge && needed.height() <= room.height();
        };
        QVERIFY(fits(dlg.m_stLabel, station[0], Qt::AlignLeft | Qt::AlignTop));
        QVERIFY(fits(dlg.m_btnClose, station[1], Qt::AlignCenter));
        QVERIFY(fits(dlg.m_stStatus, CTexts::Load(CTexts::IDS_WAITING), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap));
        dlg.m_stLastPhone.setText(QStringLiteral("001A2B3C4D5E Wrong"));
        QVERIFY(fits(dlg.m_stLastPhone, dlg.m_stLastPhone.text(), Qt::AlignLeft | Qt::AlignTop));

        CBarCodeDlg codes;
        QCOMPARE(codes.windowTitle(), barCodes[0]);
        const QLabel* labels[] = {&codes.m_stSN, &codes.m_stMAC1, &codes.m_stMAC2, &codes.m_stASN};
        // Shifted by one because the first entry of barCodes is the caption, compared above.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(labels[i]->text(), barCodes[i + 1]);
            QVERIFY2(fits(*labels[i], barCodes[i + 1], Qt::AlignLeft | Qt::AlignTop), qPrintable(barCodes[i + 1]));
        }
        QVERIFY(fits(codes.m_btnOK, codes.m_btnOK.text(), Qt::AlignCenter));
    }

    // Pictures of both windows in both languages, for the documentation.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("MORVANE_SCREENSHOTS");
        // Without the variable the test counts as skipped, not as failed, and nothing is written
        // to the disk.
        if (dir.isEmpty())
            QSKIP("MORVANE_SCREENSHOTS=<dir> writes the pictures there");
        QVERIFY(QDir().mkpath(dir));
        QApplication::setWindowIcon(CStationDlg::Icon()); // as the program has it
        QApplication::setCursorFlashTime(0);               // the same picture every time
        const std::pair<const char*, QLocale> languages[] = {{"en", QLocale(QLocale::English, QLocale::UnitedStates)},
                                                             {"sk", QLocale(QLocale::Slovak, QLocale::Slovakia)}};
        for (const auto& [name, locale] : languages) {
            QLocale::setDefault(locale);
            // The window of the previous language is dropped, as it would keep its texts; the next
            // Station() builds one in the locale just set.
            m_pStation.reset();
            CStationDlg& dlg = Station();
            dlg.m_stLastPhone.setText(QStringLiteral("001A2B3C4D5E OK"));
            // Stopped on a fixed frame, so that repeated runs give the same picture.
            dlg.m_ctlAnimate.Stop();
            dlg.m_ctlAnimate.Seek(3);
            QVERIFY(Shown(dlg));
            const QString station = QDir(dir).filePath(QStringLiteral("station-%1.png").arg(QLatin1String(name)));
            // The station has no caption and draws its frame itself, so the plain picture is
            // complete. The bar-code dialog below needs WithCaption for the part the window
            // manager would add.
            QVERIFY2(Picture(dlg).save(station), qPrintable(station));

            CBarCodeDlg codes;
            QVERIFY(Shown(codes));
            // The keys are sent straight to the named fields, so the text lands in them wherever
            // the focus is. The dialog is shown with show() rather than exec(), so the test goes
            // on and can type into it.
            QTest::keyClicks(&codes.m_editSN, QStringLiteral("SN0000000042"));
            QTest::keyClick(&codes.m_editSN, Qt::Key_Return);
            QTest::keyClicks(&codes.m_editMAC1, QStringLiteral("001A2B3C4D5E"));
            const QString barCode = QDir(dir).filePath(QStringLiteral("barcode-%1.png").arg(QLatin1String(name)));
            QVERIFY2(WithCaption(codes).save(barCode), qPrintable(barCode));
        }
    }

};

// Creates the application object and runs the private slots in the order they are declared, with
// initTestCase first. The moc output is included below because the class with Q_OBJECT is defined
// in this source and not in a header.
QTEST_MAIN(TstStationLook)
#include "tst_stationlook.moc"
