// The header line's RTF reader. A document written from runs chosen by the
// input (bold, colour, size, any characters, escaped as RTF writers do, in
// the shape of the station's header) reads back as those runs, shown on one
// line; any text at all reads as runs that are well formed.
#include "CFuzzInput.h"
#include "CRtfReader.h"

#include <QGuiApplication>

namespace {

// What the one-line header shows of a character: breaks and tabs as blanks,
// nothing for controls and the document's own markers.
QString Shown(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == 0x0B || u == 0x0C || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029)
        return QStringLiteral(" ");
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xFDD0 || u == 0xFDD1 || u == 0xFFFC)
        return QString();
    return QString(c);
}

QString Escape(const QString& text, CFuzzInput& in)
{
    QString rtf;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}')
            rtf += u'\\' + QString(c);
        else if (u >= 0x20 && u < 0x7F)
            rtf += c;
        else if (u <= 0xFF && in.Bool())
            rtf += QStringLiteral("\\'%1").arg(u, 2, 16, QLatin1Char('0'));
        else // signed sixteen bits, one stand-in character
            rtf += QStringLiteral("\\u%1?").arg(u >= 0x8000 ? int(u) - 0x10000 : int(u));
    }
    return rtf;
}

QString Show(const QList<CRtfRun>& runs)
{
    QString text;
    for (const CRtfRun& run : runs)
        text += QStringLiteral("[%1%2 %3 %4]").arg(run.bold ? u'B' : u'-').arg(run.color.isValid() ? run.color.name() : QStringLiteral("auto")).arg(run.pointSize).arg(run.text);
    return text;
}

void CheckWellFormed(const QList<CRtfRun>& runs)
{
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const CRtfRun& run = runs[i];
        FUZZ_CHECK(!run.text.isEmpty(), "empty run %d", int(i));
        FUZZ_CHECK(CRtfReader::OneLine(run.text) == run.text, "run %d is not one line", int(i));
        FUZZ_CHECK(run.pointSize >= 0 && run.pointSize <= CRtfReader::kMaxPointSize, "size %g", run.pointSize);
        if (i > 0) {
            const CRtfRun& prev = runs[i - 1];
            FUZZ_CHECK(prev.bold != run.bold || prev.color != run.color || prev.pointSize != run.pointSize,
                       "runs %d and %d have the same format", int(i - 1), int(i));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    if (in.Bool()) {
        const QString text = QString::fromUtf8(in.Rest());
        const QList<CRtfRun> runs = CRtfReader::Read(text);
        CheckWellFormed(runs);
        return 0;
    }

    // A colour table of up to four entries, the first perhaps "auto".
    QList<QColor> colors;
    QString rtf = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss \\fs12;}}{\\colortbl ");
    const unsigned ncolors = in.Below(5);
    for (unsigned i = 0; i < ncolors; ++i) {
        if (i == 0 && in.Bool()) {
            rtf += u';';
            colors.append(QColor());
            continue;
        }
        const int r = in.Byte(), g = in.Byte(), b = in.Byte();
        rtf += QStringLiteral("\\red%1\\green%2\\blue%3;").arg(r).arg(g).arg(b);
        colors.append(QColor(r, g, b));
    }
    rtf += QStringLiteral("}");

    QList<CRtfRun> expected;
    const unsigned nruns = in.Below(8);
    for (unsigned i = 0; i < nruns; ++i) {
        CRtfRun run;
        rtf += QStringLiteral("\\plain ");
        run.bold = in.Bool();
        if (run.bold)
            rtf += QStringLiteral("\\b ");
        if (in.Bool()) {
            const unsigned index = in.Below(6); // may be past the table: the default colour
            rtf += QStringLiteral("\\cf%1 ").arg(index);
            if (index < unsigned(colors.size()))
                run.color = colors[qsizetype(index)];
        }
        if (in.Bool()) {
            const unsigned half = in.Below(400);
            rtf += QStringLiteral("\\fs%1 ").arg(half);
            run.pointSize = std::min<qreal>(half / 2.0, CRtfReader::kMaxPointSize);
        }
        const QByteArray raw = in.Chunk();
        QString text;
        for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
            text += QChar(char16_t(quint8(raw[k]) << (raw[k + 1] & 1 ? 8 : 0) | quint8(raw[k + 1])));
        if (in.Bool())
            rtf += u'{' + Escape(text, in) + u'}'; // a group changes nothing here
        else
            rtf += Escape(text, in);
        for (QChar c : text)
            run.text += Shown(c);
        if (run.text.isEmpty())
            continue;
        if (!expected.isEmpty() && expected.last().bold == run.bold && expected.last().color == run.color
            && expected.last().pointSize == run.pointSize)
            expected.last().text += run.text;
        else
            expected.append(run);
    }
    rtf += u'}';
    const QList<CRtfRun> runs = CRtfReader::Read(rtf);
    CheckWellFormed(runs);
    FUZZ_CHECK(runs == expected, "read %s\nwritten %s\nfrom %s", qPrintable(Show(runs)), qPrintable(Show(expected)),
               qPrintable(rtf));
    return 0;
}
