/*
 * Looks up the report's wording in constant tables that hold the English and Slovak text of an
 * entry side by side. The language is settled once, when the object is built, and the name lookups
 * then pick the column by that one flag. Texts, failure causes and keys have a table apiece,
 * indexed directly by enum value or key number, so the order of the rows is part of the contract.
 * An index outside its table gives an empty string instead of a read past the end.
 */
#include "CReportTexts.h"

#include "CTexts.h"

#include <QLocale>

namespace {

// Both pointers refer to null-terminated UTF-16 literals that live as long as the program; the
// lookups copy them into a QString.
struct CEntry {
    const char16_t* english;
    const char16_t* slovak;
};

// Row n belongs to the CReportTexts::Id with value n, so a new text goes to the same position here
// and in the enum. A row too many does not compile, but a missing one does: the rest is filled
// with null pointers. Where a text has %1 or %2, both languages need the same placeholders,
// because callers fill them without knowing the language.
const CEntry kTexts[CReportTexts::IdCount] = {
    {u"Production report", u"Výrobná správa"},
    {u"by day", u"po dňoch"},
    {u"by shift", u"po zmenách"},
    {u"by hour", u"po hodinách"},
    {u"From %1 to %2", u"Od %1 do %2"},
    {u"Period", u"Obdobie"},
    {u"Tests", u"Testy"},
    {u"Phones tested", u"Testované telefóny"},
    {u"Passed", u"Prešli"},
    {u"Failed", u"Neprešli"},
    {u"Retested", u"Opakovane"},
    {u"Yield", u"Výťažnosť"},
    {u"First-pass yield", u"Výťažnosť na prvý raz"},
    {u"no tests", u"žiadne testy"},
    {u"No tests in this range.", u"V tomto období neboli žiadne testy."},
    {u"Total", u"Spolu"},
    {u"Failures by cause", u"Chyby podľa príčiny"},
    {u"Cause", u"Príčina"},
    {u"Phones", u"Telefóny"},
    {u"Cumulative", u"Kumulatívne"},
    {u"Keys most often left unpressed", u"Najčastejšie nestlačené klávesy"},
    {u"Key", u"Kláves"},
    {u"No failures.", u"Žiadne chyby."},
    {u"Yield per period, first-pass yield beside it", u"Výťažnosť podľa obdobia, vedľa nej výťažnosť na prvý raz"},
    {u"Failures by cause, cumulative share as a line", u"Chyby podľa príčiny, kumulatívny podiel ako čiara"},
    {u"A phone is known by its MAC1 label. Yield: the phones whose last test in the period passed, of all phones "
     u"tested in it. First-pass yield: of the phones tested for the first time in the period, those that passed "
     u"that test. Retested: phones tested in the period that had been tested before. A test fails for each check "
     u"that did not hold; a run that stopped at a label check counts that check only, and a step the run never "
     u"reached counts as answered No.",
     u"Telefón je určený štítkom MAC1. Výťažnosť: telefóny, ktorých posledný test v období prešiel, zo všetkých "
     u"telefónov testovaných v období. Výťažnosť na prvý raz: z telefónov testovaných v období prvýkrát tie, "
     u"ktoré týmto testom prešli. Opakovane: telefóny testované v období, ktoré už boli testované predtým. Test "
     u"neprejde pre každú kontrolu, ktorá nevyšla; beh zastavený pri kontrole štítku počíta len túto kontrolu a "
     u"krok, ku ktorému beh nedošiel, sa počíta ako odpoveď Nie."},
    {u"Tests of phone %1", u"Testy telefónu %1"},
    {u"Time", u"Čas"},
    {u"Labels", u"Štítky"},
    {u"Checks", u"Kontroly"},
    {u"Failures", u"Chyby"},
    {u"Verdict", u"Verdikt"},
    {u"Password", u"Heslo"},
    {u"OK", u"OK"},
    {u"Wrong", u"Chyba"},
    {u"set", u"nastavené"},
    {u"not set", u"nenastavené"},
    {u"No tests of phone %1 are stored.", u"Pre telefón %1 nie sú uložené žiadne testy."},
    {u"Made %1", u"Vytvorené %1"},
    {u"Test run", u"Beh testu"},
    {u"not run", u"nevykonaná"},
};

// Indexed by CFailureCause::Cause, so the rows must keep that enum's order.
const CEntry kCauses[CFailureCause::Count] = {
    {u"MAC1 label", u"Štítok MAC1"},
    {u"Serial number label", u"Štítok sériového čísla"},
    {u"Envelope number label", u"Štítok čísla obálky"},
    {u"MAC2 label", u"Štítok MAC2"},
    {u"Keyboard incomplete", u"Klávesnica neúplná"},
    {u"Left LED red", u"Ľavá LED červená"},
    {u"Left LED green", u"Ľavá LED zelená"},
    {u"Right LED red", u"Pravá LED červená"},
    {u"Right LED green", u"Pravá LED zelená"},
    {u"Display black", u"Displej čierny"},
    {u"Display mesh", u"Displej mriežka"},
    {u"Display empty", u"Displej prázdny"},
    {u"Tone in the handset", u"Tón v slúchadle"},
    {u"Handset microphone", u"Mikrofón slúchadla"},
    {u"Tone in the loudspeaker", u"Tón v reproduktore"},
    {u"Phone microphone", u"Mikrofón telefónu"},
    {u"Password not confirmed", u"Heslo nepotvrdené"},
};

// Indexed by key number. The dial keys run down the columns of the keypad, not in counting order:
// 14 is "1", 15 is "4", 18 is "2" and 21 is "0".
const CEntry kKeys[CResultRecord::kKeyCount] = {
    {u"hook switch", u"vidlica"},
    {u"Function", u"Funkcia"},
    {u"Delete", u"Zmazať"},
    {u"Select (left)", u"Výber (vľavo)"},
    {u"Up", u"Hore"},
    {u"Down", u"Dole"},
    {u"Select (right)", u"Výber (vpravo)"},
    {u"book", u"kniha"},
    {u"envelope", u"obálka"},
    {u"Settings", u"Nastavenia"},
    {u"Hold", u"Podržať"},
    {u"Record", u"Nahrávať"},
    {u"Alt", u"Alt"},
    {u"handset", u"slúchadlo"},
    {u"1", u"1"},
    {u"4", u"4"},
    {u"7", u"7"},
    {u"*", u"*"},
    {u"2", u"2"},
    {u"5", u"5"},
    {u"8", u"8"},
    {u"0", u"0"},
    {u"3", u"3"},
    {u"6", u"6"},
    {u"9", u"9"},
    {u"#", u"#"},
    {u"Speaker", u"Reproduktor"},
    {u"Volume +", u"Hlasitosť +"},
    {u"Volume -", u"Hlasitosť -"},
    {u"MIC OFF", u"MIC OFF"},
};

} // namespace

// Any current language other than Slovak gives English. A later change of language does not reach
// an object already built.
CReportTexts::CReportTexts()
    : m_bSlovak(CTexts::CurrentLanguage() == CTexts::Slovak)
{
}

QString CReportTexts::Get(Id id) const
{
    // IdCount is itself a value of the enum but has no row, hence the >= in the test.
    if (id < 0 || id >= IdCount)
        return {};
    return QString::fromUtf16(m_bSlovak ? kTexts[id].slovak : kTexts[id].english);
}

QString CReportTexts::KeyName(int key) const
{
    if (key < 0 || key >= CResultRecord::kKeyCount)
        return {};
    return QString::fromUtf16(m_bSlovak ? kKeys[key].slovak : kKeys[key].english);
}

QString CReportTexts::CauseName(CFailureCause::Cause cause) const
{
    if (cause < 0 || cause >= CFailureCause::Count)
        return {};
    return QString::fromUtf16(m_bSlovak ? kCauses[cause].slovak : kCauses[cause].english);
}

QString CReportTexts::Percent(double share) const
{
    // The Slovak locale writes a decimal comma, the C locale a point: 0.875 becomes "87,5 %" or
    // "87.5 %".
    const QLocale locale = m_bSlovak ? QLocale(QLocale::Slovak) : QLocale::c();
    return locale.toString(share * 100.0, 'f', 1) + QStringLiteral(" %");
}
