#pragma once

#include <QPushButton>

// The station window's Close: a flat button, a thin black line round it on
// the window's blue, its text in the system's button text colour, stepping
// in (2 pixels left and top) while pressed; no focus mark. Drawn here rather
// than by a style sheet, which brought up the style sheet machinery (half a
// megabyte of it resident) for one button before the waiting window's first
// paint.
class CCloseButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CCloseButton(QWidget* parent = nullptr);

    // Where the text is centred: inside the line, stepped in while pressed.
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
