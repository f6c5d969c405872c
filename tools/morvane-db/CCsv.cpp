#include "CCsv.h"

namespace {

bool NeedsQuotes(const QString& field)
{
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

} // namespace

bool CCsv::Parse(const QString& text, QList<CRecord>& records, QString& error)
{
    records.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    // Where a line ends here: LF or CRLF; the length of the ending, 0 if none.
    const auto lineEnd = [&](qsizetype at) -> int {
        if (at < n && text[at] == u'\n')
            return 1;
        if (at + 1 < n && text[at] == u'\r' && text[at + 1] == u'\n')
            return 2;
        return 0;
    };

    while (i < n) {
        CRecord record;
        record.line = line;
        bool quotedAny = false;
        for (;;) {
            QString field;
            if (i < n && text[i] == u'"') {
                quotedAny = true;
                const int startLine = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        error = QStringLiteral("line %1: a quoted field is not closed").arg(startLine);
                        return false;
                    }
                    if (text[i] == u'"') {
                        if (i + 1 < n && text[i + 1] == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == u'\n')
                        ++line;
                    field += text[i++];
                }
                if (i < n && text[i] != u',' && lineEnd(i) == 0) {
                    error = QStringLiteral("line %1: text after the closing quote of a field").arg(line);
                    return false;
                }
            } else {
                while (i < n && text[i] != u',' && lineEnd(i) == 0) {
                    if (text[i] == u'"') {
                        error = QStringLiteral("line %1: a quote inside a field that does not start with one")
                                    .arg(line);
                        return false;
                    }
                    field += text[i++];
                }
            }
            record.fields.append(field);
            if (i < n && text[i] == u',') {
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
        const bool blank = !quotedAny && record.fields.size() == 1 && record.fields.first().isEmpty();
        if (!blank)
            records.append(record);
    }
    return true;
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
