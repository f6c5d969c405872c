// The operator's string table: every text in English and Slovak, the numbers
// that have a text, the choice of language by locale, and the filling of %s
// slots.

#include "CTexts.h"

#include <QLocale>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

// Holds bare pointers to string literals, which live as long as the program, so rows need no
// cleanup.
struct TextRow
{
    int id;
    const char16_t* english;
    const char16_t* slovak;
};

// Written out character for character. Mind the two blanks before "LED" in
// several Slovak questions, the trailing blank of 1000 and the spellings
// "mžné" and "stlačit", which are the texts as shipped.
const TextRow kTexts[] = {
    {104, u"Windows sockets initialization failed.",
          u"Windows sockets initialization failed."},
    {1000, u"Waiting for phone connection... ",
           u"Čakám na pripojenie telefónu... "},
    {1002, u"Could not determine phone MAC address!",
           u"Nebolo možné zistiť MAC adresu telefónu!"},
    {1003, u"Phone has been untimely disconnected!",
           u"Telefón bol odpojený príliš skoro!"},
    {1004, u"Test: Keyboard", u"Test klávesnice"},
    {1006, u"Test: Audio", u"Test audio"},
    {1007, u"Press each key on phone. If it is not possible to press all keys click on button \"Finish\"",
           u"Postláčajte všetky klávesy na telefóne. Ak niektoré nie je možné stlačit stlačte \"Koniec\""},
    {1008, u"Finish", u"Koniec"},
    {1009, u"Test: LED", u"Test LED"},
    {1010, u"Shines left LED red ?", u"Svieti ľavá  LED na červeno ?"},
    {1011, u"Shines left LED green ?", u"Svieti ľavá  LED na zeleno ?"},
    {1012, u"Shines right LED red ?", u"Svieti pravá  LED na červeno ?"},
    {1013, u"Yes", u"Áno"},
    {1014, u"No", u"Nie"},
    {1015, u"Shines right LED green ?", u"Svieti pravá  LED na zeleno?"},
    {1016, u"Is left LED off ?", u"Je ľavá  LED vypnutá?"},
    {1017, u"Is right LED off ?", u"Je pravá  LED vypnutá?"},
    {1018, u"Test: Display", u"Test displeja"},
    {1019, u"Is display black ?", u"Je displej celý čierny?"},
    {1020, u"Is mesh on display ?", u"Je na displeji mriežka?"},
    {1021, u"Is display empty ?", u"Je displej prázdny?"},
    {1022, u"Do you hear a tone in handset ?", u"Počujete tón v slúchadle handsetu?"},
    {1023, u"Does microphone in handset work ?", u"Funguje mikrofón handsetu?"},
    {1024, u"Do you hear a tone in loudspeaker ?", u"Počujete tón v reproduktore telefónu?"},
    {1025, u"Does microphone in phone work ?", u"Funguje mikrofón telefónu?"},
    {1026, u"Testing finished - Disconnect phone", u"Testovanie ukončené - Odpojte telefón"},
    {1029, u"OK", u"OK"},
    {1030, u"Wrong", u"Zlý"},
    {1032, u"Phone already tested.", u"Telefón už bol testovaný"},
    {1033, u"Testing finished", u"Testovanie ukončené"},
    {1035, u"Wrong label with MAC1 address.\nMAC1 Phone: %s\nMAC1 Label: %s",
           u"Nesprávny štítok s MAC1 adresou.\nMAC1 Telefónu: %s\nMAC1 na štítku: %s"},
    {1036, u"Wrong label with MAC2 address.\nMAC2 Phone: %s\nMAC2 Label: %s",
           u"Nesprávny štítok s MAC2 adresou.\nMAC2 Telefónu: %s\nMAC2 na štítku: %s"},
    {1037, u"Phone has been already tested, but has got other envelope number.\nOriginal nr.: %s\nNew nr: %s\n\nUse new envelope number ?",
           u"Telefón už bol testovaný a pôvodne mu bolo pridelené iné číslo obálky.\nPôvodné číslo: %s\nNové číslo: %s\n\nPoužiť nové číslo obálky ?"},
    {1038, u"Phone has been already tested, but has got other serial number.\nOriginal nr: %s\nNew nr: %s",
           u"Telefón už bol testovaný a pôvodne mu bolo pridelené iné sériové číslo.\nPôvodné číslo: %s\nNové číslo: %s"},
    {1039, u"DB error. Could not insert phone record into database.",
           u"Chyba databázy. Nie je možné vložiť záznam o telefóne do databázy."},
    {1040, u"Could not find record for given envelope number: %s.",
           u"Nebol nájdený záznam pre zadané číslo obálky: %s."},
    {1041, u"Could not change phone's root password.\n(could not open shadow file)",
           u"Nebolo mžné zmeniť heslo v telefóne.\n(shadow sa nedal otvoriť)"},
    {1042, u"Could not change phone's root password.\n(shadow file does not contain entry for root)",
           u"Nebolo mžné zmeniť heslo v telefóne.\n(v shadow nie je záznam pre root)"},
    {1043, u"DB access error.\nSource:%s\nDescription:%s",
           u"Chyba pri prístupe do databázy.\nZdroj:%s\nPopis:%s"},
    {1044, uR"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 %s \b SN: \plain \cf0 %s \b Envelope: \plain \cf0 %s})",
           uR"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 %s \b SN: \plain \cf0 %s \b Obalka: \plain \cf0 %s})"},
    // The station's own: a port it cannot wait for phones on.
    {1045, u"The station cannot start: TCP port %s cannot be used to wait for phones.\n%s",
           u"Stanicu nie je možné spustiť: TCP port %s nie je možné použiť na čakanie na telefóny.\n%s"},
    {1046, u"Another station or another program already uses this port.",
           u"Tento port už používa iná stanica alebo iný program."},
    // Under the verdict of a run whose results the database did not take.
    {1047, u"Results not stored", u"Výsledky neboli uložené"},
    // The station's own: a database call that ran out of time, the wait
    // for it, and a result that may or may not have been stored.
    {1048, u"The database server %s did not answer within %s seconds.",
           u"Databázový server %s neodpovedal do %s sekúnd."},
    {1049, u"The database file %s did not answer within %s seconds.",
           u"Databázový súbor %s neodpovedal do %s sekúnd."},
    {1050, u"Waiting for the database… %s s",
           u"Čakám na databázu… %s s"},
    {1051, u"DB access error. The result may or may not be stored in the database.\nSource:%s\nDescription:%s",
           u"Chyba pri prístupe do databázy. Výsledok možno je a možno nie je uložený v databáze.\nZdroj:%s\nPopis:%s"},
    {57344, u"Morvane", u"Morvane"},
};

// Reads up to the terminating zero and copies the text, so the QString does not depend on the
// literal.
QString Str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Builds the list of numbers for a failure message. A QSet has no fixed order, so the numbers are
// sorted first, and as integers: 104 comes before 1004, whereas sorting them as strings would put
// 1004 first.
QString JoinIds(const QSet<int>& ids)
{
    QList<int> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    for (int id : sorted)
        names << QString::number(id);
    return names.join(u' ');
}

// Sets the default locale for the rest of a test; cleanup() puts it back.
void UseLocale(QLocale::Language language, QLocale::Territory territory)
{
    // The default is shared by the whole process and is picked up by each QLocale() constructed
    // afterwards; QLocale objects that already exist keep their own.
    QLocale::setDefault(QLocale(language, territory));
}

} // namespace

// Checks the string table from three sides. kTexts is compared with CTexts both ways, so a
// changed, missing, added or doubled text shows up. The locale tests change the process-wide
// default locale and expect the lookup without a language argument to follow it. The format and
// fill tests then check how values are put into the %s slots, first in real texts and then in
// small made-up ones. A new text needs a row in kTexts, and its number must not stay among those
// expected to have none.
class TstTexts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for functions with
    // data, around each row.
    void init();
    void cleanup();

    // Qt Test pairs a function with its rows by name: the slot with the _data suffix runs first
    // and fills the table that QFETCH reads. Renaming one of a pair means renaming the other.
    void textByLanguage_data();
    void textByLanguage();
    void textByLocale_data();
    void textByLocale();
    void idsAreExactlyTheTable();
    void numberWithoutText_data();
    void numberWithoutText();
    void languageFollowsLocale_data();
    void languageFollowsLocale();
    void format_data();
    void format();
    void fill_data();
    void fill();

private:
    // The default locale as it was before the current row.
    QLocale m_savedLocale;
};

void TstTexts::init()
{
    // A default-constructed QLocale is a copy of the current default, so it has to be taken before
    // the test body sets another.
    m_savedLocale = QLocale();
}

void TstTexts::cleanup()
{
    // Also reached when a check failed and the test function returned early, so a failing row
    // cannot pass its locale on to the next one.
    QLocale::setDefault(m_savedLocale);
}

void TstTexts::textByLanguage_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("slovak");
    // The number serves as the row name too, so a failure names the text at fault and one text can
    // be run alone, for example textByLanguage:1035.
    for (const TextRow& row : kTexts)
        QTest::addRow("%d", row.id) << row.id << Str(row.english) << Str(row.slovak);
}

void TstTexts::textByLanguage()
{
    QFETCH(int, id);
    QFETCH(QString, english);
    QFETCH(QString, slovak);
    // The language is given explicitly, so these two lookups should give the same result under
    // whatever default locale the machine has.
    QCOMPARE(CTexts::Load(id, CTexts::English), english);
    QCOMPARE(CTexts::Load(id, CTexts::Slovak), slovak);
}

// The same table through the locale-driven lookup, so that every text is
// also reached the way the windows reach it.
void TstTexts::textByLocale_data()
{
    // The rows must be offered under this name as well, because Qt Test looks for a data function
    // belonging to textByLocale.
    textByLanguage_data();
}

void TstTexts::textByLocale()
{
    QFETCH(int, id);
    QFETCH(QString, english);
    QFETCH(QString, slovak);
    // Both locales are set within one row on purpose of the check: the second lookup must see the
    // change. A language chosen once and remembered would give the Slovak text again and fail at
    // the English comparison.
    UseLocale(QLocale::Slovak, QLocale::Slovakia);
    QCOMPARE(CTexts::Load(id), slovak);
    UseLocale(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(CTexts::Load(id), english);
}

// Compares the set of numbers in both directions, since looking up each row of kTexts would not
// notice a number that CTexts has and the table lacks.
void TstTexts::idsAreExactlyTheTable()
{
    QSet<int> expected;
    for (const TextRow& row : kTexts)
        expected.insert(row.id);

    const QList<int> ids = CTexts::Ids();
    QSet<int> actual;
    for (int id : ids) {
        // Has to be checked before inserting, because a set silently swallows a repeated number
        // and the comparisons below would then see nothing wrong.
        QVERIFY2(!actual.contains(id), qPrintable(QStringLiteral("id %1 listed twice").arg(id)));
        actual.insert(id);
    }

    // Subtracting one way gives the numbers CTexts lacks, the other way those kTexts lacks. Two
    // separate checks let the message say which side needs the change.
    QVERIFY2((expected - actual).isEmpty(),
             qPrintable(QStringLiteral("missing ids: ") + JoinIds(expected - actual)));
    QVERIFY2((actual - expected).isEmpty(),
             qPrintable(QStringLiteral("unexpected ids: ") + JoinIds(actual - expected)));
    // The sets are equal and the list has no repeats by now, so a difference here means a number
    // written twice in kTexts: expected would hold it once while std::size counts both rows. The
    // cast gives QCOMPARE the same type on both sides.
    QCOMPARE(ids.size(), qsizetype(std::size(kTexts)));
}

void TstTexts::numberWithoutText_data()
{
    QTest::addColumn<int>("id");
    // Gaps inside the table, neighbours of its ends, and numbers far outside.
    for (int id : {0, -1, 1, 103, 105, 999, 1001, 1005, 1027, 1028, 1031, 1034, 1052,
                   57343, 57345, 99999, INT_MAX, INT_MIN})
        QTest::addRow("%d", id) << id;
}

void TstTexts::numberWithoutText()
{
    QFETCH(int, id);
    // An unknown number yields an empty string in either language, not a substitute text or the
    // text from the other language. QCOMPARE treats a null and an empty QString as equal, so the
    // two are not told apart here.
    QCOMPARE(CTexts::Load(id, CTexts::English), QString());
    QCOMPARE(CTexts::Load(id, CTexts::Slovak), QString());
    UseLocale(QLocale::Slovak, QLocale::Slovakia);
    QCOMPARE(CTexts::Load(id), QString());
    UseLocale(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(CTexts::Load(id), QString());
    // Load() and Ids() must agree: a number without a text may not be listed either.
    QVERIFY(!CTexts::Ids().contains(id));
}

void TstTexts::languageFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    // The language travels as an int, and the test casts CurrentLanguage() in the same way so that
    // both sides compare as one type.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("waiting");

    const QString enYes = QStringLiteral("Yes");
    const QString skYes = QStringLiteral("Áno");
    const QString enWaiting = QStringLiteral("Waiting for phone connection... ");
    const QString skWaiting = QStringLiteral("Čakám na pripojenie telefónu... ");

    QTest::newRow("Slovak (Slovakia)") << QLocale(QLocale::Slovak, QLocale::Slovakia)
                                       << int(CTexts::Slovak) << skYes << skWaiting;
    QTest::newRow("German (Germany)") << QLocale(QLocale::German, QLocale::Germany)
                                      << int(CTexts::English) << enYes << enWaiting;
    QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates)
                                  << int(CTexts::English) << enYes << enWaiting;
    // Of the five locales only the Slovak one selects Slovak. Czech, close as the language is,
    // gets English like German and the C locale do.
    QTest::newRow("Czech (Czechia)") << QLocale(QLocale::Czech, QLocale::CzechRepublic)
                                     << int(CTexts::English) << enYes << enWaiting;
    QTest::newRow("C") << QLocale::c() << int(CTexts::English) << enYes << enWaiting;
}

void TstTexts::languageFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(int, language);
    QFETCH(QString, yes);
    QFETCH(QString, waiting);

    QLocale::setDefault(locale);
    // The chosen language and two loaded texts are checked apart, so a failure shows whether the
    // choice or the lookup went wrong.
    QCOMPARE(int(CTexts::CurrentLanguage()), language);
    // Loading through the named constants ties them to their texts as well: IDS_YES must reach the
    // text of 1013 and IDS_WAITING that of 1000, including its trailing blank.
    QCOMPARE(CTexts::Load(CTexts::IDS_YES), yes);
    QCOMPARE(CTexts::Load(CTexts::IDS_WAITING), waiting);
}

void TstTexts::format_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale sk(QLocale::Slovak, QLocale::Slovakia);

    QTest::newRow("1035 two values")
        << en << 1035
        << QStringList{QStringLiteral("00:0A:95:9D:68:16"), QStringLiteral("00:0A:95:9D:68:17")}
        << QStringLiteral("Wrong label with MAC1 address.\nMAC1 Phone: 00:0A:95:9D:68:16\nMAC1 Label: 00:0A:95:9D:68:17");
    QTest::newRow("1035 two values, Slovak")
        << sk << 1035
        << QStringList{QStringLiteral("00:0A:95:9D:68:16"), QStringLiteral("00:0A:95:9D:68:17")}
        << QStringLiteral("Nesprávny štítok s MAC1 adresou.\nMAC1 Telefónu: 00:0A:95:9D:68:16\nMAC1 na štítku: 00:0A:95:9D:68:17");
    // Only the slots may change. The empty line between the second value and the closing question
    // has to come through as it stands in the text.
    QTest::newRow("1037 two values, blank line kept")
        << en << 1037
        << QStringList{QStringLiteral("E100"), QStringLiteral("E200")}
        << QStringLiteral("Phone has been already tested, but has got other envelope number.\nOriginal nr.: E100\nNew nr: E200\n\nUse new envelope number ?");
    // The full stop directly behind the slot must stay, giving "4711." at the end.
    QTest::newRow("1040 one value, Slovak")
        << sk << 1040 << QStringList{QStringLiteral("4711")}
        << QStringLiteral("Nebol nájdený záznam pre zadané číslo obálky: 4711.");
    QTest::newRow("1043 source and description")
        << en << 1043
        << QStringList{QStringLiteral("Provider"), QStringLiteral("Login failed")}
        << QStringLiteral("DB access error.\nSource:Provider\nDescription:Login failed");
    // This text is RTF, so its braces and backslashes must pass through untouched while the three
    // slots are filled from left to right.
    QTest::newRow("1044 MAC, SN, envelope")
        << en << 1044
        << QStringList{QStringLiteral("000A959D6816"), QStringLiteral("SN123"), QStringLiteral("ASN456")}
        << QStringLiteral(R"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 000A959D6816 \b SN: \plain \cf0 SN123 \b Envelope: \plain \cf0 ASN456})");
    QTest::newRow("1044 MAC, SN, envelope, Slovak")
        << sk << 1044
        << QStringList{QStringLiteral("000A959D6816"), QStringLiteral("SN123"), QStringLiteral("ASN456")}
        << QStringLiteral(R"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 000A959D6816 \b SN: \plain \cf0 SN123 \b Obalka: \plain \cf0 ASN456})");
    // Values are not scanned for slots. Replacing the first %s again and again would put B into
    // the place just filled, giving "MAC1 Phone: B" and leaving a bare %s behind the label.
    QTest::newRow("value with %s is not filled again")
        << en << 1035 << QStringList{QStringLiteral("%s"), QStringLiteral("B")}
        << QStringLiteral("Wrong label with MAC1 address.\nMAC1 Phone: %s\nMAC1 Label: B");
    // A slot without a value becomes empty instead of showing %s to the operator; the blank in
    // front of it remains, hence the trailing blank in the expected text.
    QTest::newRow("fewer values than slots")
        << en << 1035 << QStringList{QStringLiteral("A")}
        << QStringLiteral("Wrong label with MAC1 address.\nMAC1 Phone: A\nMAC1 Label: ");
    QTest::newRow("no values")
        << en << 1043 << QStringList{}
        << QStringLiteral("DB access error.\nSource:\nDescription:");
}

void TstTexts::format()
{
    QFETCH(QLocale, locale);
    QFETCH(int, id);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);

    // Format() takes no language, so the default locale decides which text is filled.
    QLocale::setDefault(locale);
    QCOMPARE(CTexts::Format(id, values), expected);
}

// Fill() works on the string it is handed and needs neither a text number nor a locale, so these
// rows can use short formats that isolate one case each.
void TstTexts::fill_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in order") << QStringLiteral("a=%s b=%s c=%s")
                              << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}
                              << QStringLiteral("a=1 b=2 c=3");
    // The search for the next slot has to resume right after the previous one; skipping even one
    // character would miss the second %s.
    QTest::newRow("adjacent slots") << QStringLiteral("%s%s")
                                    << QStringList{QStringLiteral("x"), QStringLiteral("y")}
                                    << QStringLiteral("xy");
    QTest::newRow("slot at start and end") << QStringLiteral("%s-%s")
                                           << QStringList{QStringLiteral("L"), QStringLiteral("R")}
                                           << QStringLiteral("L-R");
    QTest::newRow("value %s kept literally") << QStringLiteral("%s-%s")
                                             << QStringList{QStringLiteral("%s"), QStringLiteral("x")}
                                             << QStringLiteral("%s-x");
    QTest::newRow("values %s in every slot") << QStringLiteral("[%s][%s]")
                                             << QStringList{QStringLiteral("%s"), QStringLiteral("%s")}
                                             << QStringLiteral("[%s][%s]");
    // Here the slot is followed by a literal s. The value % and that s form a new "%s" across the
    // seam, which must stay as text. A second scan would take it for a slot with no value left and
    // return an empty string.
    QTest::newRow("value ending in % before slot text") << QStringLiteral("%ss")
                                                        << QStringList{QStringLiteral("%")}
                                                        << QStringLiteral("%s");
    QTest::newRow("non-ASCII value") << QStringLiteral("Zdroj:%s")
                                     << QStringList{QStringLiteral("čítanie zlyhalo")}
                                     << QStringLiteral("Zdroj:čítanie zlyhalo");
    // An empty value still uses up its slot. If it were passed over, z would move into the first
    // place and give "<z|>" instead of "<|z>".
    QTest::newRow("empty value") << QStringLiteral("<%s|%s>")
                                 << QStringList{QString(), QStringLiteral("z")}
                                 << QStringLiteral("<|z>");
    // The values run out after the first slot; the commas and blanks between the slots are kept,
    // so two empty places remain visible.
    QTest::newRow("fewer values than slots") << QStringLiteral("%s, %s, %s")
                                             << QStringList{QStringLiteral("one")}
                                             << QStringLiteral("one, , ");
    QTest::newRow("no values") << QStringLiteral("(%s)(%s)") << QStringList{}
                               << QStringLiteral("()()");
    QTest::newRow("no slots") << QStringLiteral("Testing finished") << QStringList{}
                              << QStringLiteral("Testing finished");
}

void TstTexts::fill()
{
    QFETCH(QString, format);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    QCOMPARE(CTexts::Fill(format, values), expected);
}

// Creates a QCoreApplication only, so the test runs without a display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstTexts)
#include "tst_texts.moc"
