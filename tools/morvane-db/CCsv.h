#pragma once

#include <QList>
#include <QStringList>

// CSV as RFC 4180 has it: records end with CRLF (a bare LF is taken too),
// fields are separated by commas, and a field in double quotes may hold
// commas, line ends and quotes written twice.
class CCsv
{
public:
    struct CRecord {
        int line = 0; // where the record starts, counting from 1
        QStringList fields;
    };

    // Splits the text into records, blank lines left out; false with a
    // message naming the line when the quoting is broken.
    static bool Parse(const QString& text, QList<CRecord>& records, QString& error);

    // One record, quoted where needed, ending with CRLF.
    static QString Line(const QStringList& fields);
};
