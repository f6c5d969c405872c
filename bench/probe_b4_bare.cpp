// The baseline start-up: a bare Qt Widgets window of the given size
// ("--size WxH"), on the same platform plugin, with the same probe.

#include "CStartupProbe.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    int width = 300, height = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    }
    QApplication app(argc, argv);
    CStartupProbe probe(CStartupProbe::IdleFromEnvironment());
    app.installEventFilter(&probe);
    QWidget window;
    window.setFixedSize(width, height);
    window.show();
    return app.exec();
}
