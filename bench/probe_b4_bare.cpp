// The baseline start-up: a bare Qt Widgets window of the given size
// ("--size WxH"), on the same platform plugin, with the same probe; with
// "--text" it shows one line of text, which brings up the font system.

#include "CStartupProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    int width = 300, height = 100;
    bool text = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        text = text || std::strcmp(argv[i], "--text") == 0;
    }
    QApplication app(argc, argv);
    CStartupProbe probe(CStartupProbe::IdleFromEnvironment());
    app.installEventFilter(&probe);
    QWidget window;
    window.setFixedSize(width, height);
    if (text)
        (new QLabel(QStringLiteral("Waiting for phone connection... "), &window))->move(10, 10);
    window.show();
    return app.exec();
}
