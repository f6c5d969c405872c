#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QTextDocument;

// A stretch of text with one character formatting.
struct CRtfRun
{
    QString text;
    bool bold = false;
    QColor color;        // invalid: the control's default colour
    qreal pointSize = 0; // 0: the control's default size

    bool operator==(const CRtfRun& other) const = default;
};

// Reads the small subset of RTF that the station writes into its header line:
// groups, \plain, \b, \cf, \fs, \par, \'hh, \u, the font and colour tables;
// everything else is skipped. Any input gives some text: braces need not
// balance, a truncated control word is dropped, parameters saturate and
// nesting beyond kMaxDepth no longer saves formatting.
class CRtfReader
{
public:
    static constexpr int kMaxDepth = 64;
    static constexpr qreal kMaxPointSize = 144;

    // Whether the control would take the text as RTF rather than plain text.
    static bool IsRtf(const QString& text);
    // The visible runs of an RTF document, neighbours of equal format merged.
    static QList<CRtfRun> Read(const QString& rtf);
    // The text as the one line shows it: blanks for breaks and tabs, without
    // control characters and the document's own markers.
    static QString OneLine(const QString& text);
    static QString PlainText(const QList<CRtfRun>& runs);
    // Replaces the document's content with the runs; default colour and size
    // are left to the document's default font and the painter's palette.
    static void ToDocument(const QList<CRtfRun>& runs, QTextDocument& document);
};
