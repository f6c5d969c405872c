/*
 * Shows a clip by cutting its PNG strip into frames and stepping through them with a timer. Open
 * keeps two lists: the frames as loaded, and copies with the key colour replaced by the widget's
 * background, which are the ones painted. A palette change rebuilds the copies from the untouched
 * originals. Each step goes through Seek, which repaints and emits frameChanged.
 */
#include "CAnimation.h"

#include "CImageFile.h"

#include <QEvent>
#include <QPainter>

CAnimation::CAnimation(QWidget* parent)
    : QWidget(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CAnimation::Advance);
}

bool CAnimation::Open(const QString& path)
{
    // The timer stops before the frames go, because Advance divides by their count.
    Stop();
    m_frames.clear();
    m_shown.clear();
    m_nFrame = 0;
    // With nothing to show, paintEvent draws nothing, so the widget must no longer claim to fill
    // its whole area.
    UpdateOpaque();

    const QImage strip = CImageFile::ReadPng(path);
    const int count = strip.text(QStringLiteral("Frames")).toInt();
    const int delay = strip.text(QStringLiteral("Delay")).toInt();
    // Missing or unreadable text counts as 0 and is rejected before the division. A strip 640 wide
    // with 8 frames gives frames of 80.
    if (strip.isNull() || count < 1 || delay < 1 || strip.width() % count != 0) {
        update();
        return false;
    }
    const int width = strip.width() / count;
    for (int i = 0; i < count; ++i)
        m_frames.append(strip.copy(i * width, 0, width, strip.height()).convertToFormat(QImage::Format_RGB32));
    m_key = m_frames.first().pixelColor(0, 0);
    m_nDelay = delay;
    PutOnBackground();
    if (!m_bCentered)
        resize(FrameSize());
    UpdateOpaque();
    update();
    return true;
}

void CAnimation::SetCentered(bool centered)
{
    m_bCentered = centered;
    if (!m_bCentered && !m_frames.isEmpty())
        resize(FrameSize());
    UpdateOpaque();
    update();
}

void CAnimation::Play()
{
    if (m_frames.isEmpty())
        return;
    Seek(0);
    m_timer.start(m_nDelay);
}

void CAnimation::Stop()
{
    m_timer.stop();
}

void CAnimation::Seek(int frame)
{
    if (frame < 0 || frame >= FrameCount())
        return;
    m_nFrame = frame;
    update();
    emit frameChanged(m_nFrame);
}

QSize CAnimation::FrameSize() const
{
    return m_frames.isEmpty() ? QSize() : m_frames.first().size();
}

void CAnimation::Advance()
{
    // Wraps to the start: with 8 frames, 7 is followed by 0.
    Seek((m_nFrame + 1) % FrameCount());
}

void CAnimation::PutOnBackground()
{
    const QColor background = palette().color(backgroundRole());
    // The copies still fit this background. Open empties m_shown, so a new clip always passes this
    // check.
    if (background == m_shownOn && m_shown.size() == m_frames.size())
        return;
    m_shownOn = background;
    m_shown.clear();
    const QRgb key = m_key.rgb(), fill = background.rgb();
    for (QImage frame : std::as_const(m_frames)) {
        for (int y = 0; y < frame.height(); ++y) {
            // The loop variable is a copy, and scanLine detaches it, so m_frames keeps the key
            // colour for the next rebuild.
            auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                if (line[x] == key)
                    line[x] = fill;
            }
        }
        m_shown.append(frame);
    }
}

QPoint CAnimation::FrameCorner() const
{
    const QSize frame = FrameSize();
    // A frame larger than the widget gets a negative corner: 120 wide in 100 starts at -10 and is
    // cut evenly on both sides.
    return m_bCentered ? QPoint((width() - frame.width()) / 2, (height() - frame.height()) / 2) : QPoint();
}

void CAnimation::UpdateOpaque()
{
    // A frame that covers the whole control is all there is to see of it: the
    // window behind is then not drawn first for every frame of the clip.
    const bool covered = !m_shown.isEmpty() && QRect(FrameCorner(), FrameSize()).contains(rect());
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
}

void CAnimation::paintEvent(QPaintEvent*)
{
    if (m_shown.isEmpty())
        return;
    QPainter(this).drawImage(FrameCorner(), m_shown[m_nFrame]);
}

void CAnimation::resizeEvent(QResizeEvent* event)
{
    UpdateOpaque();
    QWidget::resizeEvent(event);
}

void CAnimation::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && !m_frames.isEmpty()) {
        PutOnBackground();
        update();
    }
    QWidget::changeEvent(event);
}
