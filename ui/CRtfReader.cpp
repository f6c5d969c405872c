/*
 * Turns RTF into runs of equally formatted characters and writes runs into a QTextDocument. The
 * parser goes through the input once: Read handles the braces, Backslash decodes symbols and hands
 * words to ControlWord, and the characters from all three go through Text, which sends them by the
 * current destination to Emit, to the colour table or nowhere. Formatting lives in a State that
 * braces save and restore, while the colour table and the count of characters still to skip belong
 * to the whole parse. Plain text passes the same character filter as RTF.
 */
#include "CRtfReader.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Text drops characters for both FontTable and Skip, but control words still take effect in a
// FontTable; in Skip they are ignored too.
enum class Destination { Text, FontTable, ColorTable, Skip };

// What a group saves and its closing brace restores.
struct State
{
    Destination destination = Destination::Text;
    bool bold = false;
    int color = -1;      // index into the colour table; -1: none chosen
    int halfPoints = 0;  // 0: the default size
    int unicodeSkip = 1; // characters standing in for each \u
};

// Longer words are no RTF and longer numbers make no sense to anything here.
constexpr qsizetype kMaxWordLength = 32;
// Capping after each digit keeps the sum far inside qint64, and the result fits an int with either
// sign.
constexpr qint64 kParamLimit = 1'000'000'000;

// Groups whose content is never shown.
constexpr const char16_t* kHiddenDestinations[] = {
    u"stylesheet", u"info", u"pict", u"object", u"header", u"headerl", u"headerr", u"headerf",
    u"footer", u"footerl", u"footerr", u"footerf", u"footnote", u"listtable", u"listoverridetable",
    u"revtbl", u"rsidtbl", u"filetbl", u"xmlnstbl", u"fldinst", u"themedata", u"colorschememapping",
    u"datastore", u"latentstyles", u"generator", u"private",
};

// ASCII only, so that an accented letter right after a control word stays text instead of joining
// the word.
bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int HexDigit(QChar c)
{
    if (IsAsciiDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// A blank for what would break the line, nothing (a null) for what would show
// as a box or mean something to the document itself.
QChar OneLineChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028
        || u == 0x2029)
        return u' ';
    // Some breaks, such as 0x0A and 0x85, lie in these ranges too, so they have to be tested
    // first.
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xFDD0 || u == 0xFDD1 || u == 0xFFFC)
        return {};
    return c;
}

// Good for one Read, and holds only a reference to the input, which must outlive it.
class Parser
{
public:
    explicit Parser(const QString& input)
        : m_in(input)
    {
    }

    QList<CRtfRun> Read()
    {
        const qsizetype n = m_in.size();
        while (m_pos < n) {
            const QChar c = m_in.at(m_pos++);
            if (c == u'{') {
                m_pendingSkip = 0;
                OpenGroup();
            } else if (c == u'}') {
                m_pendingSkip = 0;
                if (!CloseGroup())
                    break; // the document's group has ended; what follows is no part of it
            } else if (c == u'\\') {
                Backslash();
            } else if (c == u'\r' || c == u'\n') {
                // Line breaks in the source only wrap it.
            } else if (!Skipping()) {
                Text(c);
            }
        }
        return m_runs;
    }

private:
    void OpenGroup()
    {
        // The new group starts with the current state, so a group inside a skipped one is skipped
        // as well.
        if (m_overflow == 0 && m_saved.size() < CRtfReader::kMaxDepth)
            m_saved.append(m_state);
        else
            ++m_overflow; // too deep: formatting set in here is no longer undone
    }

    // False when the brace closes the outermost group.
    bool CloseGroup()
    {
        // Groups too deep to be saved are the innermost, so their braces close first and must not
        // take a saved state.
        if (m_overflow > 0) {
            --m_overflow;
            return true;
        }
        if (m_saved.isEmpty())
            return true; // a stray brace before any group
        m_state = m_saved.takeLast();
        return !m_saved.isEmpty();
    }

    // A \u's stand-in characters are consumed without effect.
    bool Skipping()
    {
        if (m_pendingSkip == 0)
            return false;
        --m_pendingSkip;
        return true;
    }

    void Backslash()
    {
        const qsizetype n = m_in.size();
        if (m_pos >= n)
            return; // truncated
        const QChar c = m_in.at(m_pos);
        if (IsAsciiLetter(c)) {
            const qsizetype start = m_pos;
            while (m_pos < n && IsAsciiLetter(m_in.at(m_pos)))
                ++m_pos;
            QStringView word = QStringView(m_in).mid(start, m_pos - start);
            // An overlong word becomes empty, which ControlWord ignores; its number and blank are
            // still consumed below.
            if (word.size() > kMaxWordLength)
                word = {};
            bool negative = false;
            // A minus without a digit after it is left in place as text.
            if (m_pos + 1 < n && m_in.at(m_pos) == u'-' && IsAsciiDigit(m_in.at(m_pos + 1))) {
                negative = true;
                ++m_pos;
            }
            bool hasParam = false;
            qint64 value = 0;
            while (m_pos < n && IsAsciiDigit(m_in.at(m_pos))) {
                hasParam = true;
                value = std::min(value * 10 + (m_in.at(m_pos).unicode() - u'0'), kParamLimit);
                ++m_pos;
            }
            if (m_pos < n && m_in.at(m_pos) == u' ')
                ++m_pos; // the blank ending a control word is no text
            // Asked only after word, number and blank are consumed, so a skipped control word
            // leaves no remains behind as text.
            if (!Skipping())
                ControlWord(word, hasParam, int(negative ? -value : value));
            return;
        }
        ++m_pos;
        switch (c.unicode()) {
        case u'\'': {
            const int high = m_pos < n ? HexDigit(m_in.at(m_pos)) : -1;
            // m_pos stays on the character that is no hex digit, which Read then takes as ordinary
            // input.
            if (high < 0)
                return;
            ++m_pos;
            const int low = m_pos < n ? HexDigit(m_in.at(m_pos)) : -1;
            if (low < 0)
                return;
            ++m_pos;
            // For \'e9 this is 14 * 16 + 9 = 233, an e with an acute accent.
            if (!Skipping())
                Text(QChar(high * 16 + low)); // Latin-1
            return;
        }
        case u'\\':
        case u'{':
        case u'}':
            if (!Skipping())
                Text(c);
            return;
        case u'~':
            if (!Skipping())
                Text(QChar(QChar::Nbsp));
            return;
        case u'_':
            if (!Skipping())
                Text(QChar(0x2011));
            return;
        // Of a backslash before CR LF, only the CR gives a blank; Read then passes over the LF.
        case u'\r':
        case u'\n':
            if (!Skipping())
                Text(u' '); // same as \par
            return;
        // m_pos is already past the star, so m_pos - 3 is the character before the backslash.
        case u'*':
            // Marks a group the reader may ignore when it does not know it;
            // this one knows none of them.
            if (m_pos >= 3 && m_in.at(m_pos - 3) == u'{')
                m_state.destination = Destination::Skip;
            return;
        default:
            Skipping(); // \- and the other symbols show nothing
            return;
        }
    }

    void ControlWord(QStringView word, bool hasParam, int param)
    {
        if (m_state.destination == Destination::Skip || word.isEmpty())
            return;
        if (word == u"b") {
            // \b and \b1 switch bold on, \b0 switches it off.
            m_state.bold = !hasParam || param != 0;
        } else if (word == u"plain") {
            m_state.bold = false;
            m_state.color = -1;
            m_state.halfPoints = 0;
        } else if (word == u"cf") {
            m_state.color = hasParam ? param : 0;
        } else if (word == u"fs") {
            const int maxHalfPoints = int(CRtfReader::kMaxPointSize * 2);
            // Half points: \fs24 is 12 pt and \fs1000 is cut to 288, which is 144 pt. Zero, a
            // negative or no number means the default size.
            m_state.halfPoints = hasParam && param > 0 ? std::min(param, maxHalfPoints) : 0;
        } else if (word == u"par" || word == u"line" || word == u"sect" || word == u"page" || word == u"tab"
                   || word == u"cell" || word == u"row") {
            Text(u' '); // one line only
        } else if (word == u"u") {
            if (hasParam) {
                // Sixteen bits, signed in the file.
                const int code = param < 0 ? param + 0x10000 : param;
                if (code > 0 && code <= 0xFFFF)
                    Text(QChar(char16_t(code)));
                m_pendingSkip = m_state.unicodeSkip;
            }
        } else if (word == u"uc") {
            // The upper limit keeps a wild count from swallowing the rest of the text.
            m_state.unicodeSkip = hasParam ? std::clamp(param, 0, 16) : 1;
        } else if (word == u"fonttbl") {
            m_state.destination = Destination::FontTable;
        } else if (word == u"colortbl") {
            m_state.destination = Destination::ColorTable;
            // A second table replaces the first; runs already emitted hold colours, not indices,
            // and keep theirs.
            m_colors.clear();
            m_red = m_green = m_blue = -1;
        } else if (word == u"red" || word == u"green" || word == u"blue") {
            if (m_state.destination != Destination::ColorTable)
                return;
            const int component = hasParam ? std::clamp(param, 0, 255) : 0;
            (word == u"red" ? m_red : word == u"green" ? m_green : m_blue) = component;
        } else if (word == u"emdash") {
            Text(QChar(0x2014));
        } else if (word == u"endash") {
            Text(QChar(0x2013));
        } else if (word == u"bullet") {
            Text(QChar(0x2022));
        } else if (word == u"lquote") {
            Text(QChar(0x2018));
        } else if (word == u"rquote") {
            Text(QChar(0x2019));
        } else if (word == u"ldblquote") {
            Text(QChar(0x201C));
        } else if (word == u"rdblquote") {
            Text(QChar(0x201D));
        } else if (std::any_of(std::begin(kHiddenDestinations), std::end(kHiddenDestinations),
                               [word](const char16_t* name) { return word == QStringView(name); })) {
            // Lasts until the closing brace of this group restores the saved destination.
            m_state.destination = Destination::Skip;
        }
    }

    void Text(QChar c)
    {
        switch (m_state.destination) {
        case Destination::Text:
            Emit(c);
            return;
        case Destination::ColorTable:
            // Only semicolons count here. In \colortbl;\red255; the first one adds an invalid
            // colour as entry 0 and the second adds red as entry 1, so \cf0 is the default and
            // \cf1 red.
            if (c == u';') {
                // An entry without components is "auto": the default colour.
                const bool any = m_red >= 0 || m_green >= 0 || m_blue >= 0;
                m_colors.append(any ? QColor(std::max(m_red, 0), std::max(m_green, 0), std::max(m_blue, 0))
                                    : QColor());
                m_red = m_green = m_blue = -1;
            }
            return;
        case Destination::FontTable:
        case Destination::Skip:
            return;
        }
    }

    void Emit(QChar c)
    {
        // Filtered first, so that a dropped character does not start an empty run.
        c = OneLineChar(c);
        if (c.isNull())
            return;

        CRtfRun format;
        format.bold = m_state.bold;
        // Looked up as each character arrives: the table has to come before the text, and an index
        // outside it leaves the default colour.
        if (m_state.color >= 0 && m_state.color < m_colors.size())
            format.color = m_colors.at(m_state.color);
        format.pointSize = m_state.halfPoints / 2.0;
        // Compares the resulting format, not the state, so equal neighbours from separate groups
        // still become one run.
        if (!m_runs.isEmpty() && m_runs.last().bold == format.bold && m_runs.last().color == format.color
            && m_runs.last().pointSize == format.pointSize) {
            m_runs.last().text += c;
            return;
        }
        format.text = c;
        m_runs.append(format);
    }

    const QString& m_in;
    qsizetype m_pos = 0;
    State m_state;
    QList<State> m_saved;
    // Open groups beyond kMaxDepth, whose state was not saved.
    qsizetype m_overflow = 0;
    int m_pendingSkip = 0;
    QList<QColor> m_colors;
    // Components of the colour entry being read; -1 means not given, which differs from a given 0.
    int m_red = -1;
    int m_green = -1;
    int m_blue = -1;
    QList<CRtfRun> m_runs;
};

} // namespace

bool CRtfReader::IsRtf(const QString& text)
{
    // Must be the very first characters: with a blank before it, the text counts as plain.
    return text.startsWith(u"{\\rtf");
}

QList<CRtfRun> CRtfReader::Read(const QString& rtf)
{
    return Parser(rtf).Read();
}

QString CRtfReader::OneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (QChar c : text) {
        c = OneLineChar(c);
        if (!c.isNull())
            line += c;
    }
    return line;
}

QString CRtfReader::PlainText(const QList<CRtfRun>& runs)
{
    QString text;
    for (const CRtfRun& run : runs)
        text += run.text;
    return text;
}

void CRtfReader::ToDocument(const QList<CRtfRun>& runs, QTextDocument& document)
{
    document.clear();
    QTextCursor cursor(&document);
    for (const CRtfRun& run : runs) {
        QTextCharFormat format;
        // Set for both cases, so a bold default font does not make the other runs bold.
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        if (run.color.isValid())
            format.setForeground(run.color);
        if (run.pointSize > 0)
            format.setFontPointSize(run.pointSize);
        // The cursor moves past what it inserts, which keeps the runs in order. A line break in a
        // run would start a new block; Read and OneLine have already replaced those with blanks.
        cursor.insertText(run.text, format);
    }
}
