/*
 * Replaces just the push button's bevel and its pressed-text shift; other elements, the label
 * among them, and other metrics go to the base style.
 */
#include "CFlatButtonStyle.h"

#include <QPainter>
#include <QStyleOption>

const QColor CFlatButtonStyle::kFace(0xf0, 0xf0, 0xf0);
const QColor CFlatButtonStyle::kPressed(0xd0, 0xd0, 0xd0);
const QColor CFlatButtonStyle::kBorder(0x40, 0x40, 0x40);

void CFlatButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    if (element == CE_PushButtonBevel) {
        // A checked button counts as down too.
        const bool down = option->state & (State_Sunken | State_On);
        painter->fillRect(option->rect, down ? kPressed : kFace);
        painter->setPen(kBorder);
        // A one-pixel outline covers one pixel more than the rectangle's size, so a 40 by 20
        // button passes 39 by 19 to keep its right and bottom edges inside.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

int CFlatButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The text stays where it is while the button is pressed.
    if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical)
        return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
