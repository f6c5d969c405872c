#pragma once

#include <QFont>
#include <QRect>

// Dialog layouts are given in dialog units of their font: a quarter of the
// font's average character width across, an eighth of its height down. This
// turns them into pixels the way dialog templates always have: the average
// width from the 52 letters, the height from the font's line height, each
// product divided with rounding.
class CDialogUnits
{
public:
    // Fonts whose units are kept; the oldest goes first.
    static constexpr int kMaxMeasured = 8;

    explicit CDialogUnits(const QFont& font);

    // The font of a template: family and size in points, on this screen.
    static QFont TemplateFont(const QString& family, int points);

    // A font whose cell (ascent plus descent) is the given number of pixels
    // high, the way a font is asked for by its cell height.
    static QFont CellHeightFont(const QString& family, int pixels);

    QRect ToPixels(int x, int y, int width, int height) const;
    int X(int units) const;
    int Y(int units) const;

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};
