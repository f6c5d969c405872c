/*
 * Paints the button entirely itself, leaving the press state and clicks to QPushButton.
 */
#include "CCloseButton.h"

#include <QPainter>
#include <QStyle>

CCloseButton::CCloseButton(QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
}

QRect CCloseButton::TextRect() const
{
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    return isDown() ? inside.adjusted(2, 2, 0, 0) : inside;
}

void CCloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    // A one-pixel pen reaches one pixel past the rectangle's right and bottom, hence the shrink.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    style()->drawItemText(&painter, TextRect(), Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                          text(), QPalette::ButtonText);
}
