/*
 * Reads CSV text into records in one forward scan and writes records back with quotes only where a
 * reader needs them. Parse moves one index over the text and counts lines beside it, so that a
 * record's line number stays right even after quoted line ends. Broken quoting is noted in the
 * record it occurs in; the comma-only overload turns the first such record into a failure. When
 * cells are written for a spreadsheet, SafeCell comes before the quoting, so its apostrophe ends
 * up inside the quotes.
 */
#include "CCsv.h"

namespace {

// Separators of either kind, quotes, line ends, and blanks at the ends, which
// a reader would drop.
bool NeedsQuotes(QStringView field)
{
    for (const QChar c : field) {
        if (c == u',' || c == u';' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    // What trimmed() would drop.
    return !field.isEmpty() && (field.front().isSpace() || field.back().isSpace());
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

// The quote state flips at each quote mark; a quote written twice flips it twice and changes
// nothing. In "a,b";c the comma lies inside quotes, so the semicolon is returned.
QChar CCsv::Separator(const QString& text)
{
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && (c == u',' || c == u';'))
            return c;
    }
    return u',';
}

bool CCsv::Parse(const QString& text, QList<CRecord>& records, QString& error)
{
    // The caller's list is replaced before the check, so after a false return it still holds every
    // record read, the bad ones included.
    records = Parse(text, QChar(u','));
    for (const CRecord& record : std::as_const(records)) {
        if (!record.error.isEmpty()) {
            error = QStringLiteral("line %1: %2").arg(record.line).arg(record.error);
            return false;
        }
    }
    return true;
}

// The separator must be neither a blank nor a tab, since blanks before a field are skipped before
// the separator is looked for.
QList<CCsv::CRecord> CCsv::Parse(const QString& text, QChar separator)
{
    QList<CRecord> records;
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    // The length of the line end at this place (LF, CRLF or CR), 0 if none.
    const auto lineEnd = [&](qsizetype at) -> int {
        if (at >= n)
            return 0;
        if (text[at] == u'\n')
            return 1;
        if (text[at] == u'\r')
            return at + 1 < n && text[at + 1] == u'\n' ? 2 : 1;
        return 0;
    };
    // Leaves i at the start of the next line, or at the end of the text if no line follows.
    const auto skipLine = [&] {
        while (i < n && lineEnd(i) == 0)
            ++i;
        if (i < n) {
            i += lineEnd(i);
            ++line;
        }
    };

    while (i < n) {
        CRecord record;
        record.line = line;
        bool quotedAny = false;
        for (;;) {
            while (i < n && IsBlank(text[i]))
                ++i;
            QString field;
            if (i < n && text[i] == u'"') {
                quotedAny = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    if (text[i] == u'"') {
                        if (i + 1 < n && text[i + 1] == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // A line end inside quotes belongs to the field.
                    const int ending = lineEnd(i);
                    if (ending > 0) {
                        // A CRLF is copied whole and counted as one line; taken one character at a
                        // time it would count twice.
                        field += text.mid(i, ending);
                        i += ending;
                        ++line;
                        continue;
                    }
                    field += text[i++];
                }
                if (!closed) {
                    // The open field has swallowed the rest of the text, so this is the last
                    // record and there is no line left to skip to.
                    record.error = QStringLiteral("a quoted field is not closed");
                    break;
                }
                while (i < n && IsBlank(text[i]))
                    ++i;
                if (i < n && text[i] != separator && lineEnd(i) == 0) {
                    record.error = QStringLiteral("text after the closing quote of a field");
                    skipLine();
                    break;
                }
            } else {
                while (i < n && text[i] != separator && lineEnd(i) == 0) {
                    if (text[i] == u'"')
                        break;
                    field += text[i++];
                }
                if (i < n && text[i] == u'"') {
                    record.error = QStringLiteral("a quote inside a field that does not start with one");
                    skipLine();
                    break;
                }
                // Only a field without quotes is trimmed; blanks inside quotes are data and stay.
                field = field.trimmed();
            }
            record.fields.append(field);
            if (i < n && text[i] == separator) {
                // A separator promises another field, so "a," at the end of the text gives two
                // fields, the second one empty.
                ++i;
                continue;
            }
            const int ending = lineEnd(i);
            if (ending > 0) {
                i += ending;
                ++line;
            }
            break;
        }
        // A line holding just "" is a record with one empty field, which is how Line writes such a
        // record; a line of nothing but blanks is dropped.
        const bool blank = record.error.isEmpty() && !quotedAny && record.fields.size() == 1
            && record.fields.first().isEmpty();
        if (!blank)
            records.append(record);
    }
    return records;
}

QString CCsv::SafeCell(const QString& field)
{
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            return u'\'' + field;
    }
    return field;
}

QString CCsv::Line(const QStringList& fields)
{
    // A bare line end would read as a blank line, which is no record.
    if (fields.size() == 1 && fields.first().isEmpty())
        return QStringLiteral("\"\"\r\n");
    QStringList quoted;
    for (const QString& field : fields) {
        if (NeedsQuotes(field))
            quoted.append(u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"');
        else
            quoted.append(field);
    }
    return quoted.join(u',') + QStringLiteral("\r\n");
}

void CCsv::AppendField(QByteArray& out, QStringView field)
{
    if (!NeedsQuotes(field)) {
        out += field.toUtf8();
        return;
    }
    out += '"';
    out += field.toString().replace(u'"', QStringLiteral("\"\"")).toUtf8();
    out += '"';
}

void CCsv::AppendSafeUtf8Field(QByteArray& out, QByteArrayView utf8)
{
    // Anything beyond ASCII (or bytes that are no UTF-8, which decoding
    // replaces) takes the general way.
    bool plain = true;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == ',' || c == ';' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    }
    // An empty text has no first or last character to look at; it stays plain and adds nothing.
    if (plain && !utf8.isEmpty()) {
        const char first = utf8.front();
        // A leading CR is not tested because the loop above has already ruled it out. A text such
        // as -5 leaves the short way here and comes out as '-5.
        plain = first != '=' && first != '+' && first != '-' && first != '@' && first != '\t'
            && !QChar(QLatin1Char(first)).isSpace() && !QChar(QLatin1Char(utf8.back())).isSpace();
    }
    if (plain) {
        out += utf8;
        return;
    }
    AppendField(out, SafeCell(QString::fromUtf8(utf8)));
}
