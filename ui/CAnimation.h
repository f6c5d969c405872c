#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

// Plays a short clip in a loop, the way an animation control does: the clip is
// a PNG strip of equal frames side by side, with its frame count and the delay
// of a frame in milliseconds written into the picture ("Frames", "Delay"). The
// clip's background colour, that of the first frame's top-left pixel, is shown
// in the widget's own background colour, so the clip sits on the window's
// background; around the clip nothing is painted. Like an animation control
// without centring, it takes the size of the clip's frames when it opens one,
// keeping its top-left corner; centred, it keeps its size.
class CAnimation : public QWidget
{
    Q_OBJECT

public:
    explicit CAnimation(QWidget* parent = nullptr);

    // Loads a clip; false (and nothing to play) if it cannot be read.
    bool Open(const QString& path);
    void SetCentered(bool centered);
    // From the first frame, without end.
    void Play();
    void Stop();
    // Shows one frame; playing goes on from there.
    void Seek(int frame);

    bool IsPlaying() const { return m_timer.isActive(); }
    int FrameCount() const { return int(m_frames.size()); }
    int CurrentFrame() const { return m_nFrame; }
    int FrameInterval() const { return m_nDelay; }
    // The interval the clip plays at: that of the timer that steps it.
    int PlayInterval() const { return m_timer.interval(); }
    QSize FrameSize() const;
    // The clip's own background colour.
    QColor KeyColor() const { return m_key; }
    // A frame as the clip has it, and as the widget shows it.
    QImage ClipFrame(int frame) const { return m_frames.value(frame); }
    QImage ShownFrame(int frame) const { return m_shown.value(frame); }

signals:
    void frameChanged(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Advance();
    void PutOnBackground();
    QPoint FrameCorner() const;
    void UpdateOpaque();

    QList<QImage> m_frames;
    QList<QImage> m_shown;
    QColor m_key;
    QColor m_shownOn; // the background the shown frames were made for
    bool m_bCentered = false;
    int m_nDelay = 0;
    int m_nFrame = 0;
    QTimer m_timer;
};
