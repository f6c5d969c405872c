/*
 * Cuts a script into pieces in one pass, leaving comments out as it goes. For PostgreSQL a
 * character scanner copies quoted and dollar-quoted text whole, so a semicolon ends a statement
 * only outside them. For SQL Server the work is by line: GO lines close a batch and lines starting
 * with two dashes are dropped. Both collect into a buffer whose flush trims it, skips it when
 * blank and empties it for the next piece.
 */
#include "CSqlScript.h"

#include <QRegularExpression>

namespace {

QStringList SplitPostgreSql(const QString& text)
{
    QStringList statements;
    QString current;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto flush = [&] {
        const QString statement = current.trimmed();
        if (!statement.isEmpty())
            statements.append(statement);
        current.clear();
    };
    while (i < n) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == u'-' && next == u'-') {
            // Stops on the line break without taking it, so the next round copies it and the words
            // on either side stay apart.
            while (i < n && text.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            int depth = 0;
            do {
                if (text.at(i) == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
                    ++depth;
                    i += 2;
                } else if (text.at(i) == u'*' && i + 1 < n && text.at(i + 1) == u'/') {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < n);
            current += u' ';
        } else if (c == u'\'' || c == u'"') {
            // Quoted text or name, the quote doubled inside it.
            const qsizetype start = i++;
            while (i < n) {
                if (text.at(i) == c) {
                    if (i + 1 < n && text.at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            current += text.mid(start, i - start);
        } else if (c == u'$' && (next == u'$' || next.isLetter() || next == u'_')) {
            // $tag$ ... $tag$, kept whole with whatever it holds.
            qsizetype end = i + 1;
            while (end < n && (text.at(end).isLetterOrNumber() || text.at(end) == u'_'))
                ++end;
            if (end < n && text.at(end) == u'$') {
                const QString tag = text.mid(i, end - i + 1);
                const qsizetype close = text.indexOf(tag, end + 1);
                // Without a closing tag the rest of the text belongs to this statement.
                const qsizetype stop = close < 0 ? n : close + tag.size();
                current += text.mid(i, stop - i);
                i = stop;
            } else {
                current += c;
                ++i;
            }
        } else if (c == u';') {
            flush();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    // The last statement needs no semicolon.
    flush();
    return statements;
}

QStringList SplitSqlServer(const QString& text)
{
    static const QRegularExpression go(QStringLiteral(R"(^\s*GO\s*$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression comment(QStringLiteral(R"(^\s*--)"));
    QStringList batches;
    QStringList lines;
    const auto flush = [&] {
        // Joined with a plain line feed, whichever line ends the script had.
        const QString batch = lines.join(u'\n').trimmed();
        if (!batch.isEmpty())
            batches.append(batch);
        lines.clear();
    };
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (go.match(line).hasMatch())
            flush();
        else if (!comment.match(line).hasMatch())
            lines.append(line);
    }
    flush();
    return batches;
}

} // namespace

QStringList CSqlScript::Split(const QString& text, Dialect dialect)
{
    return dialect == PostgreSql ? SplitPostgreSql(text) : SplitSqlServer(text);
}
