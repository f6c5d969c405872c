#include "CMorvaneDb.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "0"
#endif

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvane-db"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    return CMorvaneDb::Run(QCoreApplication::arguments(), out, err);
}
