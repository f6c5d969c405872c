#pragma once

#include <QColor>
#include <QProxyStyle>

// The test dialog's Yes/No buttons: a flat face with a thin dark border that
// darkens while pressed, drawn directly rather than through a style sheet,
// whose rule matching ran on every synchronous repaint of a press and of a
// release, before the click reached the test run.
class CFlatButtonStyle : public QProxyStyle
{
public:
    static const QColor kFace;
    static const QColor kPressed;
    static const QColor kBorder;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
