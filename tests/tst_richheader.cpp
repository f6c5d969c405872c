// The test dialog's header line: the RTF that the station writes there, read
// into bold and coloured runs, shown on the blue band, and any other text
// shown as it is. Broken RTF must still give a line of text.

#include "CRichHeader.h"
#include "CRtfReader.h"
#include "CTexts.h"

#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Runs header texts through CRtfReader and CRichHeader and writes the results in one compact
// notation, so that the same expected string can check the parsed runs and the document the widget
// builds from them. The data functions supply rows of input and expected result, and the tests put
// each text into a new CRichHeader. The default locale is state of the whole process and picks the
// label texts, so init() sets it to US English before a test and cleanup() puts the earlier one
// back. Colours are checked on a grabbed image, and mouse handling on a real window.
const QColor kBand(0, 128, 192);
const QString kMac = QStringLiteral("001A2B3C4D5E");
const QString kSerial = QStringLiteral("SN0001");
const QString kEnvelope = QStringLiteral("ENV0001");

// As the station puts a value into the header.
QString Escaped(const QString& value)
{
    // Goes through the value once, so a backslash added here is not escaped again. SN{1} becomes
    // SN\{1\}, and \par becomes \\par, which reads back as four characters and not as a paragraph.
    QString escaped;
    for (QChar c : value) {
        if (c == u'\\' || c == u'{' || c == u'}')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// Only the values are escaped; the control words of the template must stay active. The template is
// looked up under the default locale of the moment, so a test that wants another language sets the
// locale before calling this.
QString Header(const QString& mac, const QString& serial, const QString& envelope)
{
    return CTexts::Format(CTexts::IDS_HEADER, {Escaped(mac), Escaped(serial), Escaped(envelope)});
}

// One run as "text[attributes]": b for bold, the colour's #rrggbb, @ and the
// point size; nothing for the defaults.
QString Describe(const QString& text, bool bold, const QColor& color, qreal pointSize)
{
    // The attributes come in a fixed order, so comparing strings is enough: bold, red and 15
    // points is always b#ff0000@15.
    QString attributes;
    if (bold)
        attributes += u'b';
    // An invalid colour means that none was chosen. A chosen black is valid and would show as
    // #000000, so the two stay apart.
    if (color.isValid())
        attributes += color.name();
    if (pointSize > 0)
        attributes += u'@' + QString::number(pointSize);
    return text + u'[' + attributes + u']';
}

QString Describe(const QList<CRtfRun>& runs)
{
    // Nothing separates the runs but their brackets. Two neighbours with equal attributes would
    // give a[]b[] where one run gives ab[], so the expected strings also check that equal
    // neighbours are joined.
    QString description;
    for (const CRtfRun& run : runs)
        description += Describe(run.text, run.bold, run.color, run.pointSize);
    return description;
}

// The same description of what a header control shows.
QString Describe(const QTextDocument& document)
{
    QString description;
    // A block boundary leaves no mark in this description. That the header stays a single line is
    // checked in malformed(), through the document's plain text.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // foreground() returns a default brush with a valid black colour when none was set.
            // Asking for the property first keeps "no colour" apart from black, as in the runs.
            const QColor color = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                                  : QColor();
            // 0 makes Describe leave the size out, just as a run without a size does.
            const qreal size = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : 0;
            description += Describe(fragment.text(), format.fontWeight() >= QFont::Bold, color, size);
        }
    }
    return description;
}

// The description is made while the local header, and with it the document, still exists; the
// returned string refers to neither.
QString Shown(const QString& text)
{
    CRichHeader header;
    header.SetText(text);
    return Describe(header.Document());
}

// Without a length, fromUtf16 reads up to the terminating zero, so the piece must be terminated
// and cannot hold a NUL itself.
QString Repeated(const char16_t* piece, int count)
{
    return QString::fromUtf16(piece).repeated(count);
}

// Serves as the header's parent window. It counts what is delivered to itself, so a press that the
// header kept would leave the count at 0.
class PressCounter : public QWidget
{
public:
    int m_nPresses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++m_nPresses;
        event->accept();
    }
};

} // namespace

class TstRichHeader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void header_data();
    void header();
    void escapedValue_data();
    void escapedValue();
    void formatting_data();
    void formatting();
    void plainText_data();
    void plainText();
    void pixels_data();
    void pixels();
    void malformed_data();
    void malformed();
    void staysOutOfTheWay();

private:
    // The default locale from before the running test, held between init() and cleanup().
    QLocale m_savedLocale;
};

void TstRichHeader::init()
{
    // Must be read before the next line replaces the default. The expected strings contain English
    // labels, which would not match on a machine set to another language.
    m_savedLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TstRichHeader::cleanup()
{
    // Runs after each row, even a failed one, so the language that header() sets does not reach
    // the next test.
    QLocale::setDefault(m_savedLocale);
}

void TstRichHeader::header_data()
{
    // Language and territory travel as ints and are cast back in header(). The MAC and SN labels
    // are the same in both languages, so the envelope label alone has a column.
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("territory");
    QTest::addColumn<QString>("envelopeLabel");
    QTest::newRow("English") << int(QLocale::English) << int(QLocale::UnitedStates) << QStringLiteral("Envelope:");
    QTest::newRow("Slovak") << int(QLocale::Slovak) << int(QLocale::Slovakia) << QStringLiteral("Obalka:");
}

// Labels bold, values not, everything white; the blank after each control
// word is no text, the one after each label and value is.
void TstRichHeader::header()
{
    QFETCH(int, language);
    QFETCH(int, territory);
    QFETCH(QString, envelopeLabel);
    // Has to come before Header(), which picks the template by this locale.
    QLocale::setDefault(QLocale(QLocale::Language(language), QLocale::Territory(territory)));

    const QString rtf = Header(kMac, kSerial, kEnvelope);
    QVERIFY(CRtfReader::IsRtf(rtf));
    const QList<CRtfRun> runs = CRtfReader::Read(rtf);
    // Compares the bare text first, so a lost or doubled blank is reported apart from a wrong
    // attribute.
    QCOMPARE(CRtfReader::PlainText(runs),
             QStringLiteral("MAC: ") + kMac + QStringLiteral(" SN: ") + kSerial + u' ' + envelopeLabel + u' ' + kEnvelope);
    // Six runs, bold and normal in turn. The blank after a label is bold with the label, the one
    // after a value is normal with the value, and the last value has none.
    const QString expected = QStringLiteral("MAC: [b#ffffff]") + kMac + QStringLiteral(" [#ffffff]SN: [b#ffffff]") + kSerial + QStringLiteral(" [#ffffff]")
                             + envelopeLabel + QStringLiteral(" [b#ffffff]") + kEnvelope + QStringLiteral("[#ffffff]");
    QCOMPARE(Describe(runs), expected);

    CRichHeader header;
    header.SetText(rtf);
    QCOMPARE(Describe(header.Document()), expected);
    // Text() gives back the source as it was set, control words included, and not the visible
    // text.
    QCOMPARE(header.Text(), rtf);
}

// The station escapes \, { and }; whatever a label holds comes out as it is.
void TstRichHeader::escapedValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("braces") << QStringLiteral("SN{1}");
    QTest::newRow("backslash") << QStringLiteral("SN\\1");
    // Unescaped, this would turn into a blank and switch bold off instead of showing eight
    // characters.
    QTest::newRow("control word") << QStringLiteral("\\par\\b0");
    QTest::newRow("hex escape") << QStringLiteral("\\'e9");
    // Unescaped, the first brace would close a group of the template and end its formatting early.
    QTest::newRow("closing first") << QStringLiteral("}{\\");
    // Would lose its tags and turn &amp; into & if the widget handed the text to the document as
    // HTML.
    QTest::newRow("html") << QStringLiteral("<b>&amp;</b>");
}

void TstRichHeader::escapedValue()
{
    QFETCH(QString, value);
    // The value stands here unescaped, since reading has to undo what Escaped() did. The English
    // label relies on the locale from init().
    const QString expected = QStringLiteral("MAC: [b#ffffff]") + kMac + QStringLiteral(" [#ffffff]SN: [b#ffffff]") + value
                             + QStringLiteral(" [#ffffff]Envelope: [b#ffffff]") + kEnvelope + QStringLiteral("[#ffffff]");
    const QString rtf = Header(kMac, value, kEnvelope);
    QCOMPARE(Describe(CRtfReader::Read(rtf)), expected);
    QCOMPARE(Shown(rtf), expected);
}

void TstRichHeader::formatting_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("expected");
    // Two hex digits name one character by its code: e9 is é. The next row shows that the case of
    // the digits does not matter.
    QTest::newRow("hex character") << QStringLiteral("{\\rtf1 caf\\'e9}") << QStringLiteral("café[]");
    QTest::newRow("hex upper case") << QStringLiteral("{\\rtf1 \\'C4\\'ff}") << QStringLiteral("Äÿ[]");
    QTest::newRow("par as a blank") << QStringLiteral("{\\rtf1 a\\par b\\line c}") << QStringLiteral("a b c[]");
    QTest::newRow("bold on and off") << QStringLiteral("{\\rtf1 \\b x\\b0 y\\b1 z}")
                                     << QStringLiteral("x[b]y[]z[b]");
    // This colour table has no leading semicolon, so entry 0 is red. \fs30 counts half points and
    // gives 15. The closing brace brings back the state from before the group, so c has no
    // attributes.
    QTest::newRow("group restores")
        << QStringLiteral("{\\rtf1{\\colortbl\\red255\\green0\\blue0;}a{\\b\\cf0\\fs30 b}c}")
        << QStringLiteral("a[]b[b#ff0000@15]c[]");
    // The leading semicolon makes entry 0 an empty one and red entry 1. \plain clears bold, colour
    // and size together.
    QTest::newRow("plain resets")
        << QStringLiteral("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\b\\cf1\\fs40 a\\plain b}")
        << QStringLiteral("a[b#ff0000@20]b[]");
    QTest::newRow("auto colour entry")
        << QStringLiteral("{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\cf0 a\\cf1 b}")
        << QStringLiteral("a[]b[#0000ff]");
    // The table has entry 0 only. Index 7 and index -1 both mean no colour, so a and b have equal
    // attributes and form one run.
    QTest::newRow("colour beyond the table")
        << QStringLiteral("{\\rtf1{\\colortbl\\red255\\green255\\blue255;}\\cf7 a\\cf-1 b}")
        << QStringLiteral("ab[]");
    // 999 is limited to 255, -5 to 0, and \blue without a number counts as 0, which gives #ff0000.
    QTest::newRow("components out of range")
        << QStringLiteral("{\\rtf1{\\colortbl\\red999\\green-5\\blue;}\\cf0 a}") << QStringLiteral("a[#ff0000]");
    QTest::newRow("size in half points") << QStringLiteral("{\\rtf1 \\fs13 a}") << QStringLiteral("a[@6.5]");
    // The number does not fit into 32 bits. It has to end at the upper limit of 144 points, not
    // wrap round to some other size.
    QTest::newRow("huge size limited") << QStringLiteral("{\\rtf1 \\fs99999999999 a}")
                                       << QStringLiteral("a[@144]");
    // Neither the font's name nor the \fs12 inside the table may reach the text after it.
    QTest::newRow("font table hidden")
        << QStringLiteral("{\\rtf1{\\fonttbl{\\f0\\fswiss\\fs12 Arial;}}a}") << QStringLiteral("a[]");
    QTest::newRow("ignorable destination") << QStringLiteral("{\\rtf1 a{\\*\\generator Foo 1.0;}b}")
                                           << QStringLiteral("ab[]");
    // The inner group is hidden along with the one around it; hiding ends at the brace that closes
    // \info.
    QTest::newRow("hidden destination") << QStringLiteral("{\\rtf1 a{\\info{\\title T}}b}")
                                        << QStringLiteral("ab[]");
    QTest::newRow("unknown words") << QStringLiteral("{\\rtf1 a\\foo12 b\\bar c\\i0 d}")
                                   << QStringLiteral("abcd[]");
    // The first blank ends the control word and vanishes, the second is text.
    QTest::newRow("one blank ends a word") << QStringLiteral("{\\rtf1 \\b  a}") << QStringLiteral(" a[b]");
    QTest::newRow("word ended by a symbol") << QStringLiteral("{\\rtf1 \\b;a}") << QStringLiteral(";a[b]");
    QTest::newRow("control symbols") << QStringLiteral("{\\rtf1 \\\\\\{\\}}") << QStringLiteral("\\{}[]");
    QTest::newRow("unicode with stand-in") << QStringLiteral("{\\rtf1 \\u269?x\\u-3913 yz}")
                                           << QStringLiteral("čx\U0000F0B7z[]");
    QTest::newRow("source line breaks") << QStringLiteral("{\\rtf1 a\r\nb}") << QStringLiteral("ab[]");
    QTest::newRow("text after the document") << QStringLiteral("{\\rtf1 a}b") << QStringLiteral("a[]");
    QTest::newRow("html stays text") << QStringLiteral("{\\rtf1 <b>&amp;</b>}")
                                     << QStringLiteral("<b>&amp;</b>[]");
}

void TstRichHeader::formatting()
{
    QFETCH(QString, rtf);
    QFETCH(QString, expected);
    // The runs and the widget's document must agree, so a difference in the second line alone
    // points to CRichHeader and not to the reader.
    QCOMPARE(Describe(CRtfReader::Read(rtf)), expected);
    QCOMPARE(Shown(rtf), expected);
}

// Only a text that begins with the RTF header is RTF.
void TstRichHeader::plainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("words") << QStringLiteral("Waiting for phone connection... ")
                           << QStringLiteral("Waiting for phone connection... ");
    QTest::newRow("braces and backslashes") << QStringLiteral("a {\\b b} \\par c\\")
                                            << QStringLiteral("a {\\b b} \\par c\\");
    QTest::newRow("leading blank") << QStringLiteral(" {\\rtf1 \\b x}") << QStringLiteral(" {\\rtf1 \\b x}");
    QTest::newRow("upper case") << QStringLiteral("{\\RTF1 x}") << QStringLiteral("{\\RTF1 x}");
    QTest::newRow("not quite the header") << QStringLiteral("{\\rt x}") << QStringLiteral("{\\rt x}");
    QTest::newRow("line break") << QStringLiteral("a\nb") << QStringLiteral("a b");
    // Positions 1 and 5 are placeholders for the two characters set below. Both of these are
    // dropped and the tab becomes a blank, which leaves "ab cd".
    QString controls = QStringLiteral("a_b\tc_d");
    controls[1] = QChar(0);
    controls[5] = QChar(0xFDD0); // would start a new block of the document
    QTest::newRow("control characters") << controls << QStringLiteral("ab cd");
    QTest::newRow("empty") << QString() << QString();
}

void TstRichHeader::plainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QVERIFY(!CRtfReader::IsRtf(text));
    CRichHeader header;
    header.SetText(text);
    QCOMPARE(header.Text(), text);
    // An empty text gives a document without fragments, so its description is empty and not "[]".
    QCOMPARE(Describe(header.Document()), shown.isEmpty() ? QString() : shown + QStringLiteral("[]"));
}

// White text on the band for the station's header; where the RTF chooses no
// colour, and for plain text, the text is black.
void TstRichHeader::pixels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("white");
    QTest::newRow("header") << Header(kMac, kSerial, kEnvelope) << true;
    QTest::newRow("no colour chosen") << QStringLiteral("{\\rtf1 \\b MAC: \\plain 001A2B3C4D5E}") << false;
    QTest::newRow("plain text") << QStringLiteral("MAC: 001A2B3C4D5E") << false;
}

void TstRichHeader::pixels()
{
    QFETCH(QString, text);
    QFETCH(bool, white);
    CRichHeader header;
    header.resize(561, 24);
    header.SetBackgroundColor(kBand);
    header.SetText(text);
    // grab() paints the widget without showing it. RGB32 makes each pixel opaque, so that it can
    // be compared directly with kBand.rgb().
    const QImage image = header.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(561, 24));

    // Opposite corners in the band's colour show that the background reaches the edges, with no
    // frame around it.
    QCOMPARE(image.pixelColor(0, 0), kBand);
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), kBand);
    int whitePixels = 0;
    // The band has a grey value of (128 * 16 + 192 * 5) / 32 = 94, so dark means below 47. The
    // blended edges of white letters lie between band and white and never get that low.
    int darkPixels = 0;
    int bandPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250)
                ++whitePixels;
            // Darker than the band can only be dark text on it.
            if (qGray(pixel) < qGray(kBand.rgb()) / 2)
                ++darkPixels;
            if (pixel == kBand.rgb())
                ++bandPixels;
        }
    }
    QVERIFY2(bandPixels > image.width() * image.height() / 2, qPrintable(QString::number(bandPixels)));
    if (white) {
        // A low bar that asks for visible letters without depending on the font. The other count
        // must be exactly 0, so a text in mixed colours fails.
        QVERIFY(whitePixels > 20);
        QCOMPARE(darkPixels, 0);
    } else {
        QVERIFY(darkPixels > 20);
        QCOMPARE(whitePixels, 0);
    }
}

void TstRichHeader::malformed_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("shown");
    // Deep enough that a reader calling itself once per group could run out of stack.
    const QString deep = Repeated(u"{", 100000);
    // The underscore at index 8 becomes a raw NUL, and \'00 names the same character by its code.
    // Both are dropped.
    QString withNul = QStringLiteral("{\\rtf1 a_b\\'00c}");
    withNul[8] = QChar(0);

    QTest::newRow("unclosed group") << QStringLiteral("{\\rtf1 abc") << QStringLiteral("abc");
    QTest::newRow("unclosed inner groups") << QStringLiteral("{\\rtf1 a{\\b b{c") << QStringLiteral("abc");
    QTest::newRow("extra closing braces") << QStringLiteral("{\\rtf1 abc}}}}") << QStringLiteral("abc");
    QTest::newRow("backslash at the end") << QStringLiteral("{\\rtf1 abc\\") << QStringLiteral("abc");
    QTest::newRow("hex at the end") << QStringLiteral("{\\rtf1 abc\\'") << QStringLiteral("abc");
    // One digit makes no complete escape, so the 4 goes with it. In the next row no digit follows,
    // and zz stays as text.
    QTest::newRow("hex with one digit") << QStringLiteral("{\\rtf1 abc\\'4") << QStringLiteral("abc");
    QTest::newRow("hex without digits") << QStringLiteral("{\\rtf1 abc\\'zz}") << QStringLiteral("abczz");
    QTest::newRow("word at the end") << QStringLiteral("{\\rtf1 abc\\pla") << QStringLiteral("abc");
    // A minus belongs to the number only if a digit follows; here it is text.
    QTest::newRow("minus at the end") << QStringLiteral("{\\rtf1 abc\\fs-") << QStringLiteral("abc-");
    QTest::newRow("huge size") << QStringLiteral("{\\rtf1 \\fs99999999999 abc}") << QStringLiteral("abc");
    QTest::newRow("huge negative colour") << QStringLiteral("{\\rtf1 \\cf-99999999999999999999 abc}")
                                          << QStringLiteral("abc");
    // The number is outside the range and gives no character, but the substitute after it is still
    // skipped, which is why the a is missing.
    QTest::newRow("huge unicode") << QStringLiteral("{\\rtf1 \\u99999999999 abc}") << QStringLiteral("bc");
    QTest::newRow("colour beyond the table")
        << QStringLiteral("{\\rtf1{\\colortbl\\red255\\green255\\blue255;}\\cf7 abc}") << QStringLiteral("abc");
    QTest::newRow("NUL characters") << withNul << QStringLiteral("abc");
    QTest::newRow("100000 open braces") << QStringLiteral("{\\rtf1 ") + deep + QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("100000 nested groups")
        << QStringLiteral("{\\rtf1 ") + deep + QStringLiteral("\\b abc") + Repeated(u"}", 100000) + QStringLiteral("def}") << QStringLiteral("abcdef");
    QTest::newRow("long control word") << QStringLiteral("{\\rtf1 \\") + Repeated(u"b", 100000) + QStringLiteral(" abc}")
                                       << QStringLiteral("abc");
    // 64976 is FDD0 in hex, which QTextDocument uses as a frame mark, so it is dropped along with
    // its substitute. Tab and line feed become blanks.
    QTest::newRow("line breaking characters") << QStringLiteral("{\\rtf1 a\\u64976?b\\'09c\\'0ad}")
                                              << QStringLiteral("ab c d");
    QTest::newRow("asterisk inside text") << QStringLiteral("{\\rtf1 a\\*b}") << QStringLiteral("ab");
    QTest::newRow("header only") << QStringLiteral("{\\rtf") << QString();
}

void TstRichHeader::malformed()
{
    QFETCH(QString, rtf);
    QFETCH(QString, shown);
    // Makes sure that the row reaches the RTF reader and is not simply shown as plain text.
    QVERIFY(CRtfReader::IsRtf(rtf));
    QCOMPARE(CRtfReader::PlainText(CRtfReader::Read(rtf)), shown);

    CRichHeader header;
    header.resize(561, 24);
    header.SetBackgroundColor(kBand);
    header.SetText(rtf);
    // A second block would appear here as a line break, so this also checks that the header stays
    // one line.
    QCOMPARE(header.Document().toPlainText(), shown);
    QVERIFY(!header.grab().isNull());
}

// Disabled, never focused, and a press on it reaches the dialog beneath,
// which the operator drags by its body.
void TstRichHeader::staysOutOfTheWay()
{
    PressCounter dialog;
    dialog.resize(561, 100);
    // The dialog owns the header and deletes it at the end of the test.
    auto* header = new CRichHeader(&dialog);
    header->setGeometry(0, 0, 561, 24);
    header->SetText(Header(kMac, kSerial, kEnvelope));
    dialog.show();
    // The presses below go to the native window, which exists only once the dialog has been shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QVERIFY(!header->isEnabled());
    QCOMPARE(header->focusPolicy(), Qt::NoFocus);
    // Sent to the window and not to a widget, so that Qt itself chooses the receiver. The point
    // (40, 12) lies inside the header's 561 x 24 area.
    QTest::mousePress(dialog.windowHandle(), Qt::LeftButton, {}, QPoint(40, 12));
    QTest::mouseRelease(dialog.windowHandle(), Qt::LeftButton, {}, QPoint(40, 12));
    QCOMPARE(dialog.m_nPresses, 1);

    // The dialog enabling its children leaves the header as it is.
    dialog.setEnabled(false);
    // Qt enables the children again with their parent, except those disabled on their own account.
    // This fails if the header was only disabled along with its parent.
    dialog.setEnabled(true);
    QVERIFY(!header->isEnabled());
}

// Widgets and grab() need a full QApplication, so the guiless main would not do here.
QTEST_MAIN(TstRichHeader)
#include "tst_richheader.moc"
