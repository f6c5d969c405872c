#include "CPhonePicture.h"

#include "CTexts.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QPainter>
#include <QImageReader>

Q_LOGGING_CATEGORY(lcPicture, "morvane.ui.picture", QtInfoMsg)

namespace {

// left, top, right, bottom; right and bottom exclusive.
constexpr int kKeyRects[CPhonePicture::kKeys][4] = {
    {177, 44, 232, 75},   {290, 42, 320, 59},   {284, 71, 320, 88},   {290, 100, 320, 117}, {481, 42, 512, 59},
    {481, 71, 518, 88},   {481, 100, 512, 117}, {359, 164, 374, 179}, {392, 164, 409, 179}, {427, 164, 443, 179},
    {300, 190, 343, 210}, {300, 226, 343, 244}, {300, 260, 343, 278}, {300, 294, 343, 312}, {354, 186, 381, 213},
    {354, 222, 381, 248}, {354, 256, 381, 282}, {354, 290, 381, 316}, {388, 186, 415, 213}, {388, 222, 415, 248},
    {388, 256, 415, 282}, {388, 290, 415, 316}, {423, 186, 450, 213}, {423, 222, 450, 248}, {423, 256, 450, 282},
    {423, 290, 450, 316}, {462, 190, 505, 210}, {462, 226, 505, 244}, {462, 260, 505, 278}, {462, 294, 505, 312}};
constexpr int kLedRects[2][4] = {{317, 175, 325, 183}, {477, 175, 485, 183}};
constexpr int kDisplayRect[4] = {337, 49, 465, 113};
constexpr int kAudioRects[4][4] = {{50, 43, 76, 69}, {46, 277, 69, 292}, {166, 176, 236, 241}, {506, 140, 528, 152}};

QRect ToRect(const int (&r)[4])
{
    return QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1));
}

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kDisplayBackground(131, 156, 106);
const QString kPhonePictureFile = QStringLiteral(":/phone.svg");
constexpr int kVerdictCellHeight = 70;
constexpr int kVerdictNoteCellHeight = 24;

// Arial (or a metric-compatible face) of this cell height: sized by cell
// height (ascent plus descent), not by em, measured at one size and scaled,
// whichever Arial-compatible face the system substitutes.
QFont ArialOfCellHeight(int cellHeight, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    font.setPixelSize(cellHeight);
    const qreal cell = QFontMetricsF(font).height();
    if (cell > 0)
        font.setPixelSize(qRound(cellHeight * cellHeight / cell));
    return font;
}

} // namespace

CPhonePicture::CPhonePicture(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    // The overlay is drawn on top of what is there; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ResetState();
}

CPhonePicture::~CPhonePicture() = default;

QImage CPhonePicture::RenderPicture(const QString& path)
{
    // Drawn by Qt's SVG image plugin, which brings in Qt Svg only now: the
    // station does not load that library at start-up for a picture it shows
    // with the first phone.
    QImageReader reader(path, "svg");
    reader.setAutoDetectImageFormat(false);
    reader.setScaledSize(QSize(kWidth, kHeight));
    // Opaque, so the control can be painted piecewise without erasing first.
    reader.setBackgroundColor(Qt::white);
    const QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(lcPicture, "cannot draw the picture %s; plain background instead", qUtf8Printable(path));
        return QImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage CPhonePicture::PhonePicture()
{
    static const QImage picture = RenderPicture(kPhonePictureFile);
    return picture;
}

bool CPhonePicture::SetPictureFile(const QString& path)
{
    m_imgPicture = RenderPicture(path);
    m_bPictureLoaded = true;
    repaint();
    return !m_imgPicture.isNull();
}

QFont CPhonePicture::VerdictFont()
{
    return ArialOfCellHeight(kVerdictCellHeight, false);
}

QFont CPhonePicture::VerdictNoteFont()
{
    return ArialOfCellHeight(kVerdictNoteCellHeight, true);
}

QRect CPhonePicture::VerdictNoteRect()
{
    // The verdict's line is centred on the control.
    const int verdictHeight = QFontMetrics(VerdictFont()).height();
    const int verdictBottom = (kHeight - verdictHeight) / 2 + verdictHeight;
    return QRect(0, verdictBottom, kWidth, QFontMetrics(VerdictNoteFont()).height());
}

QRect CPhonePicture::KeyRect(int index)
{
    return index >= 0 && index < kKeys ? ToRect(kKeyRects[index]) : QRect();
}

QRect CPhonePicture::LedRect(int index)
{
    return index >= 0 && index < 2 ? ToRect(kLedRects[index]) : QRect();
}

QRect CPhonePicture::DisplayRect()
{
    return ToRect(kDisplayRect);
}

QRect CPhonePicture::AudioRect(int index)
{
    return index >= 0 && index < 4 ? ToRect(kAudioRects[index]) : QRect();
}

void CPhonePicture::ResetState()
{
    m_abKeyMark.fill(0);
    m_anLed.fill(0);
    m_nDisplayMode = DISPLAY_EMPTY;
    m_nAudioPoint = -1;
    m_nVerdict = -1;
    m_nVerdictNote = 0;
    // No repaint: the dialog resets the picture before it is ever shown.
}

void CPhonePicture::SetKeyMark(int index, quint8 mark)
{
    if (index < 0 || index >= kKeys)
        return;
    m_abKeyMark[size_t(index)] = mark;
    repaint(KeyRect(index));
}

void CPhonePicture::SetAllKeyMarks(quint8 mark)
{
    QRect keys;
    for (int i = 0; i < kKeys; ++i) {
        m_abKeyMark[size_t(i)] = mark;
        keys |= KeyRect(i);
    }
    repaint(keys);
}

void CPhonePicture::SetLed(int index, bool red, bool green)
{
    if (index < 0 || index > 1)
        return;
    m_anLed[size_t(index)] = (red ? 1 : 0) + (green ? 2 : 0);
    repaint(LedRect(index));
}

void CPhonePicture::SetDisplayMode(int mode)
{
    m_nDisplayMode = mode;
    repaint(DisplayRect());
}

void CPhonePicture::SetAudioPoint(int index)
{
    const int previous = m_nAudioPoint;
    m_nAudioPoint = index;
    if (previous != -1)
        repaint(AudioRect(previous));
    if (index != -1)
        repaint(AudioRect(index));
}

void CPhonePicture::SetVerdict(int verdict)
{
    m_nVerdict = verdict;
    repaint();
}

void CPhonePicture::SetVerdictNote(int textId)
{
    m_nVerdictNote = textId;
    repaint();
}

void CPhonePicture::paintEvent(QPaintEvent* event)
{
    // Drawn when first shown: a control that is never shown costs nothing.
    if (!m_bPictureLoaded) {
        m_imgPicture = PhonePicture();
        m_bPictureLoaded = true;
    }
    QPainter painter(this);
    // The photograph where something was invalidated, then the whole overlay
    // (Qt keeps all painting inside the invalidated region).
    const QRect area = event->rect();
    if (m_imgPicture.isNull())
        painter.fillRect(area, palette().window());
    else
        painter.drawImage(area.topLeft(), m_imgPicture, area);
    PaintOverlay(painter);
}

void CPhonePicture::PaintOverlay(QPainter& painter)
{
    for (int i = 0; i < kKeys; ++i)
        if (m_abKeyMark[size_t(i)] == 0)
            painter.fillRect(KeyRect(i), kRed);

    painter.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < 2; ++i) {
        painter.setBrush(QColor(m_anLed[size_t(i)] & 1 ? 255 : 0, m_anLed[size_t(i)] & 2 ? 255 : 0, 0));
        // A 1 px outline reaches one pixel past a QRect's right and bottom
        // edges; shrink so the ellipse stays inscribed in the LED's pixels.
        painter.drawEllipse(LedRect(i).adjusted(0, 0, -1, -1));
    }

    const QRect display = DisplayRect();
    painter.fillRect(display, kDisplayBackground);
    const QRect pattern(display.left() + (display.width() - 128) / 2, display.top() + (display.height() - 64) / 2, 128,
                        64);
    if (m_nDisplayMode == DISPLAY_BLACK) {
        painter.fillRect(pattern, Qt::black);
    } else if (m_nDisplayMode == DISPLAY_MESH) {
        for (int y = pattern.top(); y <= pattern.bottom(); y += 2)
            painter.fillRect(pattern.left(), y, pattern.width(), 1, Qt::black);
        for (int x = pattern.left(); x <= pattern.right(); x += 2)
            painter.fillRect(x, pattern.top(), 1, pattern.height(), Qt::black);
    }

    if (m_nAudioPoint >= 0)
        painter.fillRect(AudioRect(m_nAudioPoint), kRed);

    if (m_nVerdict >= 0) {
        painter.setFont(VerdictFont());
        painter.setPen(m_nVerdict == 0 ? kGreen : kRed);
        painter.drawText(QRect(0, 0, kWidth, kHeight), Qt::AlignCenter | Qt::TextSingleLine,
                         CTexts::Load(m_nVerdict == 0 ? CTexts::IDS_VERDICT_OK : CTexts::IDS_VERDICT_WRONG));
        if (m_nVerdictNote != 0) {
            painter.setFont(VerdictNoteFont());
            painter.drawText(VerdictNoteRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                             CTexts::Load(m_nVerdictNote));
        }
    }
}
