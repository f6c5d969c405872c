#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the simulated phone does, as given on its command line.
struct CPhoneSimOptions
{
    enum class ParseResult { Run, Help, Version, Error };

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8000;
    QByteArray mac2 = QByteArrayLiteral("00-1A-2B-3C-4D-5F");
    QList<quint16> keys = AllKeys(); // pressed then released, in this order, on KBD1
    int keyDelayMs = 50;
    int aliveMs = 1000;               // 0: no keep-alives
    std::optional<int> endCode = 0;   // empty: the end command gets no reply
    bool byteByByte = false;
    QByteArray disconnectAfter;       // empty: never
    QByteArray silentAfter;           // empty: never
    int connectTimeoutMs = 5000;
    bool verbose = false;             // print the keep-alives too

    // Fills options from the arguments (arguments[0] is the program). For
    // Help and Version, text is what to print; for Error, it says what is wrong.
    static ParseResult Parse(const QStringList& arguments, CPhoneSimOptions& options, QString& text);

    // The phone's 30 keys, in the order --keys all presses them.
    static QList<quint16> AllKeys();
};
