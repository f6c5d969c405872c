#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    // The station window comes with the station cycle; until then the program
    // says so instead of pretending to wait for phones.
    QLabel window(QStringLiteral("Morvane: the station is not built yet.\nThe phone link and the phone simulator are."));
    window.setWindowTitle(QStringLiteral("Morvane"));
    window.setMargin(24);
    window.show();
    return app.exec();
}
