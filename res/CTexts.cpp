#include "CTexts.h"

#include <QLocale>

#include <algorithm>
#include <iterator>

namespace {

// One text in both languages. The two strings need their "%s" slots in the same order, since Fill
// hands out values by position and knows nothing of their meaning: with the slots swapped in one
// language, the phone's MAC would stand where the label's belongs. A null pointer in one column
// gives an empty text in that language, as there is no fallback to the other.
struct Entry {
    int id;
    const char16_t* english;
    const char16_t* slovak;
};

// "\n" is a line break inside a text and "%s" a slot for a value; the Slovak
// spellings ("mžné", "stlačit") are the product's texts as they stand.
const Entry kTable[] = {
    {CTexts::IDS_SOCKETS_INIT_FAILED,
     u"Windows sockets initialization failed.",
     u"Windows sockets initialization failed."},
    {CTexts::IDS_WAITING,
     u"Waiting for phone connection... ",
     u"Čakám na pripojenie telefónu... "},
    {CTexts::IDS_MAC_UNKNOWN,
     u"Could not determine phone MAC address!",
     u"Nebolo možné zistiť MAC adresu telefónu!"},
    {CTexts::IDS_UNTIMELY_DISCONNECT,
     u"Phone has been untimely disconnected!",
     u"Telefón bol odpojený príliš skoro!"},
    {CTexts::IDS_TITLE_KEYBOARD,
     u"Test: Keyboard",
     u"Test klávesnice"},
    {CTexts::IDS_TITLE_AUDIO,
     u"Test: Audio",
     u"Test audio"},
    {CTexts::IDS_QUESTION_KEYBOARD,
     u"Press each key on phone. If it is not possible to press all keys click on button \"Finish\"",
     u"Postláčajte všetky klávesy na telefóne. Ak niektoré nie je možné stlačit stlačte \"Koniec\""},
    {CTexts::IDS_FINISH,
     u"Finish",
     u"Koniec"},
    {CTexts::IDS_TITLE_LED,
     u"Test: LED",
     u"Test LED"},
    {CTexts::IDS_LED1_RED,
     u"Shines left LED red ?",
     u"Svieti ľavá  LED na červeno ?"},
    {CTexts::IDS_LED1_GREEN,
     u"Shines left LED green ?",
     u"Svieti ľavá  LED na zeleno ?"},
    {CTexts::IDS_LED2_RED,
     u"Shines right LED red ?",
     u"Svieti pravá  LED na červeno ?"},
    {CTexts::IDS_YES,
     u"Yes",
     u"Áno"},
    {CTexts::IDS_NO,
     u"No",
     u"Nie"},
    {CTexts::IDS_LED2_GREEN,
     u"Shines right LED green ?",
     u"Svieti pravá  LED na zeleno?"},
    {CTexts::IDS_LED1_OFF,
     u"Is left LED off ?",
     u"Je ľavá  LED vypnutá?"},
    {CTexts::IDS_LED2_OFF,
     u"Is right LED off ?",
     u"Je pravá  LED vypnutá?"},
    {CTexts::IDS_TITLE_DISPLAY,
     u"Test: Display",
     u"Test displeja"},
    {CTexts::IDS_DISPLAY_BLACK,
     u"Is display black ?",
     u"Je displej celý čierny?"},
    {CTexts::IDS_DISPLAY_MESH,
     u"Is mesh on display ?",
     u"Je na displeji mriežka?"},
    {CTexts::IDS_DISPLAY_EMPTY,
     u"Is display empty ?",
     u"Je displej prázdny?"},
    {CTexts::IDS_AUDIO_HANDSET_SPEAKER,
     u"Do you hear a tone in handset ?",
     u"Počujete tón v slúchadle handsetu?"},
    {CTexts::IDS_AUDIO_HANDSET_MIC,
     u"Does microphone in handset work ?",
     u"Funguje mikrofón handsetu?"},
    {CTexts::IDS_AUDIO_PHONE_SPEAKER,
     u"Do you hear a tone in loudspeaker ?",
     u"Počujete tón v reproduktore telefónu?"},
    {CTexts::IDS_AUDIO_PHONE_MIC,
     u"Does microphone in phone work ?",
     u"Funguje mikrofón telefónu?"},
    {CTexts::IDS_FINISHED_DISCONNECT,
     u"Testing finished - Disconnect phone",
     u"Testovanie ukončené - Odpojte telefón"},
    {CTexts::IDS_VERDICT_OK,
     u"OK",
     u"OK"},
    {CTexts::IDS_VERDICT_WRONG,
     u"Wrong",
     u"Zlý"},
    {CTexts::IDS_ALREADY_TESTED,
     u"Phone already tested.",
     u"Telefón už bol testovaný"},
    {CTexts::IDS_FINISHED,
     u"Testing finished",
     u"Testovanie ukončené"},
    {CTexts::IDS_WRONG_MAC1,
     u"Wrong label with MAC1 address.\nMAC1 Phone: %s\nMAC1 Label: %s",
     u"Nesprávny štítok s MAC1 adresou.\nMAC1 Telefónu: %s\nMAC1 na štítku: %s"},
    {CTexts::IDS_WRONG_MAC2,
     u"Wrong label with MAC2 address.\nMAC2 Phone: %s\nMAC2 Label: %s",
     u"Nesprávny štítok s MAC2 adresou.\nMAC2 Telefónu: %s\nMAC2 na štítku: %s"},
    {CTexts::IDS_OTHER_ENVELOPE,
     u"Phone has been already tested, but has got other envelope number.\nOriginal nr.: %s\nNew nr: %s\n\nUse new envelope number ?",
     u"Telefón už bol testovaný a pôvodne mu bolo pridelené iné číslo obálky.\nPôvodné číslo: %s\nNové číslo: %s\n\nPoužiť nové číslo obálky ?"},
    {CTexts::IDS_OTHER_SERIAL,
     u"Phone has been already tested, but has got other serial number.\nOriginal nr: %s\nNew nr: %s",
     u"Telefón už bol testovaný a pôvodne mu bolo pridelené iné sériové číslo.\nPôvodné číslo: %s\nNové číslo: %s"},
    {CTexts::IDS_DB_INSERT_FAILED,
     u"DB error. Could not insert phone record into database.",
     u"Chyba databázy. Nie je možné vložiť záznam o telefóne do databázy."},
    {CTexts::IDS_NO_ENVELOPE_RECORD,
     u"Could not find record for given envelope number: %s.",
     u"Nebol nájdený záznam pre zadané číslo obálky: %s."},
    {CTexts::IDS_SHADOW_OPEN_FAILED,
     u"Could not change phone's root password.\n(could not open shadow file)",
     u"Nebolo mžné zmeniť heslo v telefóne.\n(shadow sa nedal otvoriť)"},
    {CTexts::IDS_SHADOW_NO_ROOT,
     u"Could not change phone's root password.\n(shadow file does not contain entry for root)",
     u"Nebolo mžné zmeniť heslo v telefóne.\n(v shadow nie je záznam pre root)"},
    {CTexts::IDS_DB_ACCESS_ERROR,
     u"DB access error.\nSource:%s\nDescription:%s",
     u"Chyba pri prístupe do databázy.\nZdroj:%s\nPopis:%s"},
    {CTexts::IDS_HEADER,
     uR"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 %s \b SN: \plain \cf0 %s \b Envelope: \plain \cf0 %s})",
     uR"({\rtf\ansi\deff0{\fonttbl{\f0\fswiss \fs12;}}{\colortbl \red255\green255\blue255;}\plain \cf0 \b MAC: \plain \cf0 %s \b SN: \plain \cf0 %s \b Obalka: \plain \cf0 %s})"},
    {CTexts::IDS_LISTEN_FAILED,
     u"The station cannot start: TCP port %s cannot be used to wait for phones.\n%s",
     u"Stanicu nie je možné spustiť: TCP port %s nie je možné použiť na čakanie na telefóny.\n%s"},
    {CTexts::IDS_PORT_IN_USE,
     u"Another station or another program already uses this port.",
     u"Tento port už používa iná stanica alebo iný program."},
    {CTexts::IDS_RESULTS_NOT_STORED,
     u"Results not stored",
     u"Výsledky neboli uložené"},
    {CTexts::IDS_DB_NO_ANSWER,
     u"The database server %s did not answer within %s seconds.",
     u"Databázový server %s neodpovedal do %s sekúnd."},
    {CTexts::IDS_DB_FILE_NO_ANSWER,
     u"The database file %s did not answer within %s seconds.",
     u"Databázový súbor %s neodpovedal do %s sekúnd."},
    {CTexts::IDS_DB_WAITING,
     u"Waiting for the database… %s s",
     u"Čakám na databázu… %s s"},
    {CTexts::IDS_DB_IN_DOUBT,
     u"DB access error. The result may or may not be stored in the database.\nSource:%s\nDescription:%s",
     u"Chyba pri prístupe do databázy. Výsledok možno je a možno nie je uložený v databáze.\nZdroj:%s\nPopis:%s"},
    {CTexts::IDS_APP_TITLE,
     u"Morvane",
     u"Morvane"},
};

// The numbers have wide gaps (104, then 1000, up to 57344), so they cannot index the table and it
// is searched from the top. Of two entries with one number the first wins. The pointer refers to
// constant data and stays valid while the program runs; it is null for a number not in the table.
const Entry* Find(int id)
{
    for (const Entry& entry : kTable)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

} // namespace

CTexts::Language CTexts::CurrentLanguage()
{
    // The list of the user's languages is dear to build and every text
    // shown asks for it, so the answer is kept for as long as the default
    // locale and the variables that name the user's languages stay the same;
    // a change to any of them is seen at the next lookup, as before.
    struct Seen {
        QLocale locale;
        // The same four names in the same order as the array read on each call; the comparison
        // goes by position and takes its length from that other array, so a variable added to one
        // must be added to both.
        QByteArray variables[4];
        Language language = English;
        // Needed for a thread's first call: a fresh Seen already holds the default locale and four
        // empty values, which would match a system with none of the variables set and return
        // English without looking at the user's languages.
        bool valid = false;
    };
    // One copy for each thread, so lookups from several threads need no lock; each thread works
    // the language out once for itself.
    thread_local Seen seen;
    // Built anew on each call, because a default QLocale takes the program's default locale as it
    // is at that moment.
    const QLocale locale;
    QByteArray variables[4] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    if (seen.valid && seen.locale == locale && std::equal(std::begin(variables), std::end(variables), seen.variables))
        return seen.language;

    // The first language the user wants texts in (LC_MESSAGES before LANG), or
    // that of the locale the program (or a test) set as its default.
    const QString first = locale.uiLanguages().value(0);
    seen.locale = locale;
    // The fresh values are given up here, so this has to come after the comparison above, and
    // nothing below may read them.
    std::move(std::begin(variables), std::end(variables), seen.variables);
    // Only the language part counts: "sk-SK" and "sk" both give Slovak, while "cs-CZ" gives
    // English.
    seen.language = QLocale(first).language() == QLocale::Slovak ? Slovak : English;
    seen.valid = true;
    return seen.language;
}

QString CTexts::Load(int id)
{
    return Load(id, CurrentLanguage());
}

// A number without an entry gives an empty string, not an error, so a wrong number shows up as a
// blank text. The strings are read up to their terminating zero.
QString CTexts::Load(int id, Language language)
{
    const Entry* entry = Find(id);
    if (!entry)
        return QString();
    return QString::fromUtf16(language == Slovak ? entry->slovak : entry->english);
}

// An unknown number gives an empty format without slots, so the result is empty and the values are
// dropped.
QString CTexts::Format(int id, const QStringList& values)
{
    return Fill(Load(id), values);
}

// A single pass copies the format and replaces each "%s": "nr.: %s\nNew nr: %s" with {"12", "15"}
// becomes "nr.: 12\nNew nr: 15". Values go in as they stand, so a caller filling a rich-text
// format such as IDS_HEADER has to escape them first.
QString CTexts::Fill(const QString& format, const QStringList& values)
{
    QString text;
    text.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // The bound is tested before the next character is read, so a "%" at the very end is
        // copied like other text, as is one followed by something other than "s".
        if (format.at(i) == u'%' && i + 1 < format.size() && format.at(i + 1) == u's') {
            if (next < values.size())
                text += values.at(next);
            // Counts the slot even when no value is left: surplus slots vanish from the text, and
            // surplus values are ignored.
            ++next;
            // Steps over the "s"; the loop's own increment has only passed the "%".
            ++i;
        } else {
            text += format.at(i);
        }
    }
    return text;
}

// Follows the table's order and would repeat a number entered twice, which Find would hide.
QList<int> CTexts::Ids()
{
    QList<int> ids;
    for (const Entry& entry : kTable)
        ids.append(entry.id);
    return ids;
}
