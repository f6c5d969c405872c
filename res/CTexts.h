#pragma once

#include <QString>
#include <QStringList>

// The operator's texts, each in English and Slovak, looked up by number when
// they are shown. The language follows the user's locale at every lookup:
// Slovak for a Slovak locale, English for every other.
class CTexts
{
public:
    enum Language { English, Slovak };

    enum Id {
        IDS_SOCKETS_INIT_FAILED = 104,
        IDS_WAITING = 1000,
        IDS_MAC_UNKNOWN = 1002,
        IDS_UNTIMELY_DISCONNECT = 1003,
        IDS_TITLE_KEYBOARD = 1004,
        IDS_TITLE_AUDIO = 1006,
        IDS_QUESTION_KEYBOARD = 1007,
        IDS_FINISH = 1008,
        IDS_TITLE_LED = 1009,
        IDS_LED1_RED = 1010,
        IDS_LED1_GREEN = 1011,
        IDS_LED2_RED = 1012,
        IDS_YES = 1013,
        IDS_NO = 1014,
        IDS_LED2_GREEN = 1015,
        IDS_LED1_OFF = 1016,
        IDS_LED2_OFF = 1017,
        IDS_TITLE_DISPLAY = 1018,
        IDS_DISPLAY_BLACK = 1019,
        IDS_DISPLAY_MESH = 1020,
        IDS_DISPLAY_EMPTY = 1021,
        IDS_AUDIO_HANDSET_SPEAKER = 1022,
        IDS_AUDIO_HANDSET_MIC = 1023,
        IDS_AUDIO_PHONE_SPEAKER = 1024,
        IDS_AUDIO_PHONE_MIC = 1025,
        IDS_FINISHED_DISCONNECT = 1026,
        IDS_VERDICT_OK = 1029,
        IDS_VERDICT_WRONG = 1030,
        IDS_ALREADY_TESTED = 1032,
        IDS_FINISHED = 1033,
        IDS_WRONG_MAC1 = 1035,
        IDS_WRONG_MAC2 = 1036,
        IDS_OTHER_ENVELOPE = 1037,
        IDS_OTHER_SERIAL = 1038,
        IDS_DB_INSERT_FAILED = 1039,
        IDS_NO_ENVELOPE_RECORD = 1040,
        IDS_SHADOW_OPEN_FAILED = 1041,
        IDS_SHADOW_NO_ROOT = 1042,
        IDS_DB_ACCESS_ERROR = 1043,
        IDS_HEADER = 1044,
        IDS_LISTEN_FAILED = 1045,
        IDS_PORT_IN_USE = 1046,
        IDS_RESULTS_NOT_STORED = 1047,
        IDS_DB_NO_ANSWER = 1048,
        IDS_DB_FILE_NO_ANSWER = 1049,
        IDS_DB_WAITING = 1050,
        IDS_DB_IN_DOUBT = 1051,
        IDS_APP_TITLE = 57344,
    };

    static Language CurrentLanguage();
    // The text of the number in the user's language; empty for a number without one.
    static QString Load(int id);
    static QString Load(int id, Language language);
    // The text with its %s slots filled in order.
    static QString Format(int id, const QStringList& values);
    // Fills the %s slots of a format in order; inserted values are not scanned again.
    static QString Fill(const QString& format, const QStringList& values);
    static QList<int> Ids();
};
