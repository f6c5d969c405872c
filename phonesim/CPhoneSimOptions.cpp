#include "CPhoneSimOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

namespace
{
// Leaves room for the "MAC2" in front within the 1024-byte payload limit.
constexpr int kMaxMac2Length = 1020;
constexpr int kMaxPayload = 1024;

struct Key
{
    quint16 code;
    const char* name;
};

constexpr Key kKeys[] = {
    {0x0023, "hash"},         {0x002A, "star"},        {0x0030, "0"},          {0x0031, "1"},
    {0x0032, "2"},            {0x0033, "3"},           {0x0034, "4"},          {0x0035, "5"},
    {0x0036, "6"},            {0x0037, "7"},           {0x0038, "8"},          {0x0039, "9"},
    {0xF000, "Function"},     {0xF001, "Delete"},      {0xF002, "Select-left"}, {0xF003, "Up"},
    {0xF004, "Down"},         {0xF005, "Select-right"}, {0xF006, "Hold"},      {0xF007, "Record"},
    {0xF008, "Alt"},          {0xF009, "handset key"}, {0xF00A, "Speaker"},    {0xF00B, "Volume +"},
    {0xF00C, "Volume -"},     {0xF00D, "MIC OFF"},     {0xF00E, "hook switch"}, {0xF00F, "book"},
    {0xF010, "envelope"},     {0xF011, "Settings"},
};

QString KeyTable()
{
    QStringList entries;
    for (const Key& key : kKeys) {
        if (key.code == 0x0030)
            entries << QStringLiteral("30-39 digits 0-9");
        else if (key.code > 0x0030 && key.code <= 0x0039)
            continue;
        else
            entries << QStringLiteral("%1 %2").arg(key.code, 0, 16).toUpper().arg(QLatin1String(key.name));
    }
    return entries.join(QStringLiteral(", "));
}

bool IsKnownKey(uint code)
{
    for (const Key& key : kKeys)
        if (key.code == code)
            return true;
    return false;
}

bool ParseInt(const QString& value, int min, int max, int& out)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok, 10);
    if (!ok || n < min || n > max)
        return false;
    out = n;
    return true;
}

// Message text goes on the wire one byte per character, so it must fit in
// Latin-1; control characters are refused because they would only be typos.
bool ToMessageText(const QString& value, int maxLength, QByteArray& out)
{
    if (value.isEmpty() || value.size() > maxLength)
        return false;
    for (QChar c : value)
        if (c.unicode() > 0xFF || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    out = value.toLatin1();
    return true;
}

bool ParseKeys(const QString& value, QList<quint16>& keys, QString& error)
{
    const QString v = value.trimmed();
    if (v.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        keys = CPhoneSimOptions::AllKeys();
        return true;
    }
    if (v.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        keys.clear();
        return true;
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    QList<quint16> parsed;
    for (const QString& item : value.split(QLatin1Char(','))) {
        const QString code = item.trimmed();
        if (code.isEmpty()) {
            error = QStringLiteral("invalid value '%1' for --keys: empty key code in the list").arg(value);
            return false;
        }
        const uint n = hex.match(code).hasMatch() ? code.toUInt(nullptr, 16) : 0;
        if (!IsKnownKey(n)) {
            error = QStringLiteral("invalid key code '%1' in --keys: expected all, none or a comma list of the "
                                   "phone's key codes in hexadecimal (%2)")
                        .arg(code, KeyTable());
            return false;
        }
        parsed << quint16(n);
    }
    keys = parsed;
    return true;
}
} // namespace

QList<quint16> CPhoneSimOptions::AllKeys()
{
    QList<quint16> keys;
    for (const Key& key : kKeys)
        keys << key.code;
    return keys;
}

CPhoneSimOptions::ParseResult CPhoneSimOptions::Parse(const QStringList& arguments, CPhoneSimOptions& options,
                                                      QString& text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a desk IP phone running its factory test firmware: connects to the test station over TCP,\n"
        "answers its commands (START, KBD1/KBD0, LED.., DIS., AUD.., END1<hash>) and reports key presses.\n"
        "\n"
        "Each message is printed on standard output, one per line, as 'recv <text>' (from the station)\n"
        "or 'send <text>' (to the station), but for the keep-alives sent, which only --verbose prints;\n"
        "other events are 'info <text>'. Bytes outside printable ASCII are shown as \\xHH, a backslash\n"
        "as \\\\. Errors go to standard error.\n"
        "\n"
        "Exit status: 0 the connection was closed (by the station, or by --disconnect-after),\n"
        "1 could not connect or the connection failed, 2 bad options, 3 protocol error from the station.\n"
        "\n"
        "Key codes (hexadecimal): %1.")
                                         .arg(KeyTable()));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Station to connect to (default %1).").arg(options.host),
                                        QStringLiteral("address"), options.host);
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port of the station, 1 to 65535 (default %1).").arg(options.port),
                                        QStringLiteral("port"), QString::number(options.port));
    const QCommandLineOption macOption(
        QStringLiteral("mac2"),
        QStringLiteral("Value of the MAC2 report sent in answer to START, sent exactly as given, with or without "
                       "dashes (default %1).")
            .arg(QString::fromLatin1(options.mac2)),
        QStringLiteral("value"), QString::fromLatin1(options.mac2));
    const QCommandLineOption keysOption(
        QStringLiteral("keys"),
        QStringLiteral("Keys pressed and released, one after the other, on KBD1: all (the 30 keys), none, or a comma "
                       "list of key codes in hexadecimal such as 35,F00E (default all)."),
        QStringLiteral("all|none|list"), QStringLiteral("all"));
    const QCommandLineOption keyDelayOption(
        QStringLiteral("key-delay-ms"),
        QStringLiteral("Milliseconds before each key press and each key release, 0 to 60000 (default %1).")
            .arg(options.keyDelayMs),
        QStringLiteral("ms"), QString::number(options.keyDelayMs));
    const QCommandLineOption aliveOption(
        QStringLiteral("alive-ms"),
        QStringLiteral("Send the keep-alive message ALIVE every so many milliseconds, 0 to 60000; 0 sends none "
                       "(default %1). The station drops a phone silent for more than 3 seconds.")
            .arg(options.aliveMs),
        QStringLiteral("ms"), QString::number(options.aliveMs));
    const QCommandLineOption endOption(
        QStringLiteral("end-code"),
        QStringLiteral("Reply to the end command END1<hash>: 0 (END0, password set), 1 (END1, shadow file could not "
                       "be opened), 2 (END2, no root entry in the shadow file) or none (no reply) (default 0)."),
        QStringLiteral("0|1|2|none"), QStringLiteral("0"));
    const QCommandLineOption byteOption(
        QStringLiteral("byte-by-byte"),
        QStringLiteral("Send every frame one byte per write, flushing after each byte, to exercise the station's "
                       "reassembly of frames."));
    const QCommandLineOption disconnectOption(
        QStringLiteral("disconnect-after"),
        QStringLiteral("Close the connection as soon as a message beginning with this text arrives (so END1 matches "
                       "any end command); that message is not answered, and the exit status is 0."),
        QStringLiteral("text"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent-after"),
        QStringLiteral("Once a message beginning with this text arrives, send nothing more at all, that message's "
                       "answer and keep-alives included, but stay connected and keep printing what arrives."),
        QStringLiteral("text"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("connect-timeout-ms"),
        QStringLiteral("Give up connecting after so many milliseconds, 1 to 600000 (default %1).")
            .arg(options.connectTimeoutMs),
        QStringLiteral("ms"), QString::number(options.connectTimeoutMs));

    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Also print every keep-alive sent ('send ALIVE'), which otherwise goes unprinted so that the "
                       "other messages stand out."));

    parser.addOptions({hostOption, portOption, macOption, keysOption, keyDelayOption, aliveOption, endOption,
                       byteOption, disconnectOption, silentOption, timeoutOption, verboseOption});

    if (!parser.parse(arguments)) {
        text = parser.errorText();
        return ParseResult::Error;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        text = parser.helpText();
        return ParseResult::Help;
    }
    if (parser.isSet(versionOption)) {
        text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
        return ParseResult::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        text = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());
        return ParseResult::Error;
    }

    auto invalid = [&text](const QCommandLineOption& option, const QString& value, const QString& expected) {
        text = QStringLiteral("invalid value '%1' for --%2: expected %3").arg(value, option.names().constFirst(), expected);
        return ParseResult::Error;
    };

    CPhoneSimOptions o;

    o.host = parser.value(hostOption).trimmed();
    if (o.host.isEmpty())
        return invalid(hostOption, parser.value(hostOption), QStringLiteral("a host name or address"));

    int port = 0;
    if (!ParseInt(parser.value(portOption), 1, 65535, port))
        return invalid(portOption, parser.value(portOption), QStringLiteral("a port number from 1 to 65535"));
    o.port = quint16(port);

    if (!ToMessageText(parser.value(macOption), kMaxMac2Length, o.mac2))
        return invalid(macOption, parser.value(macOption),
                       QStringLiteral("1 to %1 printable Latin-1 characters").arg(kMaxMac2Length));

    if (!ParseKeys(parser.value(keysOption), o.keys, text))
        return ParseResult::Error;

    if (!ParseInt(parser.value(keyDelayOption), 0, 60000, o.keyDelayMs))
        return invalid(keyDelayOption, parser.value(keyDelayOption), QStringLiteral("milliseconds from 0 to 60000"));

    if (!ParseInt(parser.value(aliveOption), 0, 60000, o.aliveMs))
        return invalid(aliveOption, parser.value(aliveOption), QStringLiteral("milliseconds from 0 to 60000"));

    const QString end = parser.value(endOption).trimmed();
    if (end == QLatin1String("none"))
        o.endCode.reset();
    else if (end == QLatin1String("0") || end == QLatin1String("1") || end == QLatin1String("2"))
        o.endCode = end.toInt();
    else
        return invalid(endOption, parser.value(endOption), QStringLiteral("0, 1, 2 or none"));

    o.byteByByte = parser.isSet(byteOption);

    if (parser.isSet(disconnectOption) && !ToMessageText(parser.value(disconnectOption), kMaxPayload, o.disconnectAfter))
        return invalid(disconnectOption, parser.value(disconnectOption),
                       QStringLiteral("1 to %1 printable Latin-1 characters").arg(kMaxPayload));

    if (parser.isSet(silentOption) && !ToMessageText(parser.value(silentOption), kMaxPayload, o.silentAfter))
        return invalid(silentOption, parser.value(silentOption),
                       QStringLiteral("1 to %1 printable Latin-1 characters").arg(kMaxPayload));

    if (!ParseInt(parser.value(timeoutOption), 1, 600000, o.connectTimeoutMs))
        return invalid(timeoutOption, parser.value(timeoutOption), QStringLiteral("milliseconds from 1 to 600000"));

    o.verbose = parser.isSet(verboseOption);

    options = o;
    return ParseResult::Run;
}
