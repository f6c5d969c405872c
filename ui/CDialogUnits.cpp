#include "CDialogUnits.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QList>
#include <QScreen>

namespace {
// a * b / c rounded to the nearest integer, as dialog templates compute it.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    return int(product >= 0 ? (product + c / 2) / c : (product - c / 2) / c);
}
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    // Measured once per font and resolution: laying out the 52 letters cost a
    // dialog more than making one of its edits.
    struct Measured {
        QFont font;
        qreal dpi;
        int baseX;
        int baseY;
    };
    static QList<Measured> s_measured;
    static const bool s_emptiedAtExit = [] {
        qAddPostRoutine([] { s_measured.clear(); }); // no font outlives the application
        return true;
    }();
    Q_UNUSED(s_emptiedAtExit);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 0;
    for (const Measured& measured : std::as_const(s_measured)) {
        if (measured.dpi == dpi && measured.font == font && measured.font.resolveMask() == font.resolveMask()) {
            m_nBaseX = measured.baseX;
            m_nBaseY = measured.baseY;
            return;
        }
    }
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nBaseX = (letters / 26 + 1) / 2;
    m_nBaseY = metrics.height();
    if (s_measured.size() >= kMaxMeasured)
        s_measured.removeFirst();
    s_measured.append({font, dpi, m_nBaseX, m_nBaseY});
}

QFont CDialogUnits::TemplateFont(const QString& family, int points)
{
    QFont font(family);
    font.setPointSize(points);
    return font;
}

QFont CDialogUnits::CellHeightFont(const QString& family, int pixels)
{
    QFont font(family);
    // The em is smaller than the cell: the largest size whose cell still fits.
    for (int size = pixels; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= pixels)
            break;
    }
    return font;
}

int CDialogUnits::X(int units) const
{
    return MulDiv(units, m_nBaseX, 4);
}

int CDialogUnits::Y(int units) const
{
    return MulDiv(units, m_nBaseY, 8);
}

QRect CDialogUnits::ToPixels(int x, int y, int width, int height) const
{
    // Edges are converted, not sizes, so that neighbouring controls still meet.
    const int left = X(x);
    const int top = Y(y);
    return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}
