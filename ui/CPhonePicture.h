#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>

class QPainter;

// The phone's picture in the test dialog, with the state of the test painted
// over it: red boxes on keys still to be pressed, the two LEDs, the display
// pattern, the audio point under test and, at the end, the verdict. Every
// setter repaints what it changed before it returns.
class CPhonePicture : public QWidget
{
    Q_OBJECT

public:
    enum { DISPLAY_BLACK = 0, DISPLAY_MESH = 1, DISPLAY_EMPTY = 2 };
    static constexpr int kKeys = 30;
    static constexpr int kWidth = 561;
    static constexpr int kHeight = 361;

    explicit CPhonePicture(QWidget* parent = nullptr);
    ~CPhonePicture() override;

    void ResetState();
    void SetKeyMark(int index, quint8 mark);
    // Every key's mark at once, then one repaint of the area of the keys
    // rather than one per key.
    void SetAllKeyMarks(quint8 mark);
    void SetLed(int index, bool red, bool green);
    void SetDisplayMode(int mode);
    void SetAudioPoint(int index);
    void SetVerdict(int verdict);
    // A line under the verdict, in its colour, by the number of its text;
    // 0 for none.
    void SetVerdictNote(int textId);

    // Draws another picture (an SVG file) under the overlay instead of the
    // phone's; false, and a plain background, if the file cannot be drawn.
    bool SetPictureFile(const QString& path);
    // The picture of an SVG file drawn at the control's size on an opaque
    // image; a null image (and a warning) if the file is missing or broken.
    static QImage RenderPicture(const QString& path);
    // The phone's own picture, drawn once for all controls.
    static QImage PhonePicture();
    // The verdict's font: Arial (or a metric-compatible face), cell height 70 px.
    static QFont VerdictFont();
    // The font of the line under it: the same face, cell height 24 px, bold.
    static QFont VerdictNoteFont();
    // Where that line goes: right under the verdict's line, the width of the control.
    static QRect VerdictNoteRect();

    // Rectangles on the picture, in its pixels.
    static QRect KeyRect(int index);
    static QRect LedRect(int index);
    static QRect DisplayRect();
    static QRect AudioRect(int index);

    std::array<quint8, kKeys> m_abKeyMark{};
    std::array<int, 2> m_anLed{};
    int m_nDisplayMode = DISPLAY_EMPTY;
    int m_nAudioPoint = -1;
    int m_nVerdict = -1;
    int m_nVerdictNote = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void PaintOverlay(QPainter& painter);

private:
    QImage m_imgPicture;
    bool m_bPictureLoaded = false;
};
