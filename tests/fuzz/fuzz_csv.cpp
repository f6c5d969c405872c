// The envelope list reader: records written by CCsv::Line read back as the
// same fields, at the lines where they start; any text either reads or is
// refused with a message naming a line, and what it reads writes and reads
// back unchanged.
#include "CCsv.h"
#include "CFuzzInput.h"

namespace {

// Lines as the reader counts them: CRLF, LF and a bare CR each end one.
int LineEnds(const QString& text)
{
    return int(text.count(u'\n') + text.count(u'\r') - text.count(QStringLiteral("\r\n")));
}

QString Show(const QList<CCsv::CRecord>& records)
{
    QStringList lines;
    for (const CCsv::CRecord& record : records)
        lines.append(QString::number(record.line) + u':' + record.fields.join(u'|'));
    return lines.join(u'\n');
}

void CheckRoundTrip(const QList<QStringList>& written)
{
    QString text;
    QList<int> lines;
    int line = 1;
    for (const QStringList& fields : written) {
        lines.append(line);
        const QString record = CCsv::Line(fields);
        text += record;
        line += LineEnds(record);
    }
    QList<CCsv::CRecord> records;
    QString error;
    FUZZ_CHECK(CCsv::Parse(text, records, error), "%s\n%s", qPrintable(error), qPrintable(text));
    FUZZ_CHECK(records.size() == written.size(), "%d records written, %d read:\n%s", int(written.size()),
               int(records.size()), qPrintable(Show(records)));
    for (qsizetype i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(records[i].fields == written[i], "record %d: wrote [%s], read [%s]", int(i),
                   qPrintable(written[i].join(u'|')), qPrintable(records[i].fields.join(u'|')));
        FUZZ_CHECK(records[i].line == lines[i], "record %d starts on line %d, read as %d", int(i), lines[i],
                   records[i].line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    if (in.Bool()) {
        // Fields from an alphabet heavy in what needs quoting.
        const QString alphabet = QStringLiteral("a,\"\r\n $\\x;\u00e9\u0161'\t0");
        QList<QStringList> written;
        const unsigned count = 1 + in.Below(6);
        for (unsigned r = 0; r < count; ++r) {
            QStringList fields;
            const unsigned n = 1 + in.Below(4);
            for (unsigned f = 0; f < n; ++f)
                fields.append(in.Text(alphabet, 12));
            written.append(fields);
        }
        CheckRoundTrip(written);
        return 0;
    }
    const QString text = QString::fromUtf8(in.Rest());
    QList<CCsv::CRecord> records;
    QString error;
    if (!CCsv::Parse(text, records, error)) {
        FUZZ_CHECK(error.startsWith(QStringLiteral("line ")), "message without its line: %s", qPrintable(error));
        return 0;
    }
    int previous = 0;
    QList<QStringList> read;
    for (const CCsv::CRecord& record : records) {
        FUZZ_CHECK(record.line > previous && record.line <= LineEnds(text) + 1, "record at line %d",
                   record.line);
        previous = record.line;
        read.append(record.fields);
    }
    // What was read writes and reads back the same.
    QList<CCsv::CRecord> again;
    QString text2;
    for (const QStringList& fields : read)
        text2 += CCsv::Line(fields);
    FUZZ_CHECK(CCsv::Parse(text2, again, error), "%s", qPrintable(error));
    FUZZ_CHECK(again.size() == records.size(), "%d records, %d after writing them", int(records.size()),
               int(again.size()));
    for (qsizetype i = 0; i < again.size(); ++i)
        FUZZ_CHECK(again[i].fields == records[i].fields, "record %d changed", int(i));
    return 0;
}
