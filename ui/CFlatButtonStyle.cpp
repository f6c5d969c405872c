/*
 * Draws push buttons as flat bordered rectangles and keeps finished pictures of them for reuse. A
 * CE_PushButton request goes first to DrawFromCopy, which finds a copy with an equal Look or has
 * the base style draw a new one; the bevel drawn on the way comes back to drawControl here. Where
 * the painter doesn't suit copying, the base style draws directly. The copies, counters and switch
 * are shared by all instances of the style.
 */
#include "CFlatButtonStyle.h"

#include <QCoreApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

const QColor CFlatButtonStyle::kFace(0xf0, 0xf0, 0xf0);
const QColor CFlatButtonStyle::kPressed(0xd0, 0xd0, 0xd0);
const QColor CFlatButtonStyle::kBorder(0x40, 0x40, 0x40);

namespace {
int s_nCachedDraws = 0;
int s_nCopiesMade = 0;
bool s_bCopiesUsed = true;
}

// A field added to Look must be compared here and filled in DrawFromCopy, or differing buttons
// would share a picture. Position is not part of it, so equal buttons at (0, 0) and (80, 0) use
// the same copy.
bool CFlatButtonStyle::Look::operator==(const Look& other) const
{
    return state == other.state && features == other.features && text == other.text && icon == other.icon
        && iconSize == other.iconSize && size == other.size && palette == other.palette && font == other.font
        && direction == other.direction && hints == other.hints && ratio == other.ratio && format == other.format;
}

QList<CFlatButtonStyle::Copy>& CFlatButtonStyle::Copies()
{
    // Emptied with the application: fonts and images must not outlive it.
    static QList<Copy> copies;
    // A static initialiser runs once, so the clean-up routine is registered a single time however
    // often Copies is called.
    static const bool emptiedAtExit = [] {
        qAddPostRoutine([] { Copies().clear(); });
        return true;
    }();
    Q_UNUSED(emptiedAtExit);
    return copies;
}

int CFlatButtonStyle::CachedDraws()
{
    return s_nCachedDraws;
}

int CFlatButtonStyle::CopiesMade()
{
    return s_nCopiesMade;
}

void CFlatButtonStyle::SetCopiesUsed(bool used)
{
    s_bCopiesUsed = used;
}

void CFlatButtonStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget); // the base style may clear the attribute
    // The bevel fills the button's whole rectangle, so Qt need not paint what lies behind it
    // first.
    if (qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
}

void CFlatButtonStyle::unpolish(QWidget* widget)
{
    if (qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}

void CFlatButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    // False means nothing has been drawn yet, and the request falls through to the base style
    // below.
    if (element == CE_PushButton && DrawFromCopy(option, painter, widget))
        return;
    if (element == CE_PushButtonBevel) {
        const bool down = option->state & (State_Sunken | State_On);
        painter->fillRect(option->rect, down ? kPressed : kFace);
        painter->setPen(kBorder);
        // A one-pixel outline reaches one pixel beyond the given width and height: a 50 by 20
        // button is outlined as 49 by 19 to stay inside.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

bool CFlatButtonStyle::DrawFromCopy(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Only the window's own image, unscaled, at whole pixels: there a copy
    // made on an image of the same kind gives the same pixels.
    QPaintDevice* device = painter->paintEngine() ? painter->paintEngine()->paintDevice() : nullptr;
    const QTransform transform = painter->transform();
    // A translation by whole pixels is the most that is accepted; an offset of 10.5 would make
    // drawImage resample the copy and blur it.
    if (!s_bCopiesUsed || !button || !device || device->devType() != QInternal::Image || painter->opacity() != 1.0
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || transform.type() > QTransform::TxTranslate || transform.dx() != qRound(transform.dx())
        || transform.dy() != qRound(transform.dy()) || option->rect.isEmpty())
        return false;
    const auto* target = static_cast<const QImage*>(device);

    Look look;
    look.state = int(button->state);
    look.features = int(button->features);
    look.text = button->text;
    look.icon = button->icon.isNull() ? 0 : button->icon.cacheKey();
    look.iconSize = button->iconSize;
    look.size = button->rect.size();
    // The key stands for the palette's contents without comparing them. Equal palettes built
    // separately may differ in it, which costs an extra copy but never a wrong picture.
    look.palette = button->palette.cacheKey();
    look.font = painter->font();
    look.direction = int(button->direction);
    look.hints = int(painter->renderHints());
    look.ratio = target->devicePixelRatio();
    look.format = int(target->format());

    QList<Copy>& copies = Copies();
    for (const Copy& copy : copies) {
        if (copy.look == look) {
            ++s_nCachedDraws;
            painter->drawImage(button->rect.topLeft(), copy.image);
            return true;
        }
    }

    // The face is drawn as it would be here, at the copy's origin.
    QImage image(look.size * look.ratio, target->format());
    // At a ratio of 2, an 80 by 24 button has an image of 160 by 48, still painted in 80 by 24
    // coordinates.
    image.setDevicePixelRatio(look.ratio);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is stored and drawn.
        QPainter copyPainter(&image);
        copyPainter.setFont(painter->font());
        copyPainter.setPen(painter->pen());
        copyPainter.setBrush(painter->brush());
        copyPainter.setBackground(painter->background());
        copyPainter.setLayoutDirection(painter->layoutDirection());
        // Two calls are needed: the first only switches hints on, the second switches off those
        // the new painter has by default but the original lacks.
        copyPainter.setRenderHints(painter->renderHints(), true);
        copyPainter.setRenderHints(~painter->renderHints(), false);
        QStyleOptionButton origin(*button);
        origin.rect.moveTopLeft(QPoint(0, 0));
        // Called on the base class: this style's own drawControl would enter DrawFromCopy again
        // for the image and recurse without end.
        QProxyStyle::drawControl(CE_PushButton, &origin, &copyPainter, widget);
    }
    // The copy made first goes, even if recently used, since a hit doesn't move it in the list.
    if (copies.size() >= kMaxCached)
        copies.removeFirst();
    copies.append({look, image});
    ++s_nCopiesMade;
    painter->drawImage(button->rect.topLeft(), image);
    return true;
}

int CFlatButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The text stays where it is while the button is pressed.
    if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical)
        return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
