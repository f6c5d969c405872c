// The baseline start-up: a bare Qt Widgets window of the given size
// ("--size WxH"), on the same platform plugin, with the same probe; with
// "--text" it shows one line of text, which brings up the font system; with
// "--station-fonts" the station window's three texts, each in the font the
// station shows it in (Arial by pixel height, Verdana 10 points), as plain
// labels: what the station's texts cost without anything else of it.

#include "CStartupProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    int width = 300, height = 100;
    bool text = false, stationFonts = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        text = text || std::strcmp(argv[i], "--text") == 0;
        stationFonts = stationFonts || std::strcmp(argv[i], "--station-fonts") == 0;
    }
    QApplication app(argc, argv);
    CStartupProbe probe(CStartupProbe::IdleFromEnvironment());
    app.installEventFilter(&probe);
    QWidget window;
    window.setFixedSize(width, height);
    if (text)
        (new QLabel(QStringLiteral("Waiting for phone connection... "), &window))->move(10, 10);
    if (stationFonts) {
        QFont arial(QStringLiteral("Arial"));
        arial.setStyleHint(QFont::SansSerif);
        arial.setPixelSize((15 * window.logicalDpiY() + 36) / 72);
        QFont verdana(QStringLiteral("Verdana"));
        verdana.setPointSize(10);
        const auto add = [&](const char* label, const QFont& font, int x, int y) {
            auto* shown = new QLabel(QString::fromLatin1(label), &window);
            shown->setFont(font);
            shown->move(x, y);
        };
        add("Waiting for phone connection... ", arial, 60, 10);
        add("Last phone:", verdana, 10, 70);
        add("Close", arial, width - 60, 64);
    }
    window.show();
    return app.exec();
}
