#pragma once

#include <QByteArrayView>
#include <QString>

// Stored labels shown on a terminal or in CSV: a control character (U+0000
// to U+001F, U+007F to U+009F) would ring, move the cursor or break a line,
// so it is written as \xHH (two upper-case hex digits), and a backslash as
// \\ so that the escape reads back one way. JSON has escapes of its own.
class CControlChars
{
public:
    static QString Escaped(const QString& text);
    // Whether Escaped would change the text given as UTF-8.
    static bool NeedEscaping(QByteArrayView utf8);
};
