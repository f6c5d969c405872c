/*
 * Replaces control characters and backslashes with visible escapes, and tells from raw UTF-8
 * bytes, without decoding them, whether that would change anything.
 */
#include "CControlChars.h"

namespace {

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString CControlChars::Escaped(const QString& text)
{
    // Starting from a null string for null input keeps null and empty apart in the result.
    QString shown = text.isNull() ? QString() : QStringLiteral("");
    for (const QChar c : text) {
        if (c == u'\\') {
            shown += QStringLiteral("\\\\");
        } else if (IsControl(c.unicode())) {
            // The padding keeps the escape at two digits: a tab gives \x09, not \x9.
            shown += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            shown += c;
        }
    }
    return shown;
}

bool CControlChars::NeedEscaping(QByteArrayView utf8)
{
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F || c == '\\')
            return true;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}
