#include "CPhoneSim.h"
#include "CPhoneSimOptions.h"

#include <QCoreApplication>

#include <cstdio>

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "0"
#endif

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("phonesim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    CPhoneSimOptions options;
    QString text;
    switch (CPhoneSimOptions::Parse(QCoreApplication::arguments(), options, text)) {
    case CPhoneSimOptions::ParseResult::Help:
    case CPhoneSimOptions::ParseResult::Version:
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    case CPhoneSimOptions::ParseResult::Error:
        std::fprintf(stderr, "phonesim: %s\nTry 'phonesim --help' for more information.\n",
                     text.toLocal8Bit().constData());
        return CPhoneSim::ExitUsage;
    case CPhoneSimOptions::ParseResult::Run:
        break;
    }

    CPhoneSim sim(options);
    // Queued: the simulator may finish before the event loop has started.
    QObject::connect(&sim, &CPhoneSim::Finished, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    sim.Start();
    return app.exec();
}
