#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QProxyStyle>
#include <QSize>
#include <QString>

// The test dialog's Yes/No buttons: a flat face with a thin dark border that
// darkens while pressed, drawn directly rather than through a style sheet,
// whose rule matching ran on every synchronous repaint of a press and of a
// release, before the click reached the test run. The face covers the whole
// button, so the buttons it draws are opaque.
//
// A press and a release each repaint the button before the click goes on, so
// a button drawn on an image (the window's, a grab) comes from a copy kept
// per look (state, text, size, palette, font, the image's format): laying
// out its text anew was half of each repaint. Other targets (a printer, a
// scaled painter) are drawn directly, as the copies are made.
class CFlatButtonStyle : public QProxyStyle
{
public:
    static const QColor kFace;
    static const QColor kPressed;
    static const QColor kBorder;
    // Looks kept at most; the oldest goes first.
    static constexpr int kMaxCached = 16;

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    // Its push buttons are opaque: nothing under them is painted before them.
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // Times a button was drawn from a kept copy and a copy was made, and
    // whether copies are used at all (tests compare the two ways).
    static int CachedDraws();
    static int CopiesMade();
    static void SetCopiesUsed(bool used);

private:
    // Everything the face of a button depends on.
    struct Look {
        int state = 0;
        int features = 0;
        QString text;
        qint64 icon = 0;
        QSize iconSize;
        QSize size;
        qint64 palette = 0;
        QFont font;
        int direction = 0;
        int hints = 0;
        qreal ratio = 1;
        int format = 0;
        bool operator==(const Look& other) const;
    };
    struct Copy {
        Look look;
        QImage image;
    };

    // The button from a kept copy; false when the target cannot take one.
    bool DrawFromCopy(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    // Shared by every dialog's style: the next test dialog looks the same.
    static QList<Copy>& Copies();
};
