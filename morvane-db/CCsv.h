#pragma once

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QStringList>

// CSV as RFC 4180 has it, and as spreadsheets write it: records end with
// CRLF, LF or a bare CR; fields are separated by a comma or, as spreadsheets
// in many locales save, a semicolon; a field in double quotes may hold
// separators, line ends and quotes written twice; blanks around a field are
// not part of it.
class CCsv
{
public:
    struct CRecord {
        int line = 0; // where the record starts, counting from 1
        QStringList fields;
        QString error; // why the record could not be read; its fields are then incomplete
    };

    // The separator of the text: ',' or ';', whichever comes first outside
    // quotes on its first line that holds either; ',' when none does.
    static QChar Separator(const QString& text);

    // Splits the text into records, blank lines left out. A record whose
    // quoting is broken carries the reason, and reading goes on at the next
    // line, so that every bad line can be told at once.
    static QList<CRecord> Parse(const QString& text, QChar separator);

    // Comma-separated text, all records or none: false with the first bad
    // record's line and reason.
    static bool Parse(const QString& text, QList<CRecord>& records, QString& error);

    // One record, comma-separated, quoted where needed (separators of either
    // kind, quotes, line ends, blanks at a field's ends), ending with CRLF.
    static QString Line(const QStringList& fields);

    // One field of such a record, quoted where Line would quote it, appended
    // as UTF-8: for writers that build a long listing in one buffer.
    static void AppendField(QByteArray& out, QStringView field);
    // AppendField(out, SafeCell(text)) for text given as UTF-8, plain ASCII
    // copied without decoding it.
    static void AppendSafeUtf8Field(QByteArray& out, QByteArrayView utf8);

    // A cell that a spreadsheet would take for a formula (starting with =, +,
    // -, @, a tab or CR), with a leading apostrophe so that it stays text.
    static QString SafeCell(const QString& field);
};
