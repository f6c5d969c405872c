#include "CPhoneTestSocket.h"

#include "CMessageBox.h"
#include "CNeighbourTable.h"
#include "CTexts.h"
#include "ITestRunView.h"

#include <QUuid>

#include <arpa/inet.h>

namespace {

struct StepCommand {
    const char* command;
    void (ITestRunView::*show)(int);
};

// What entering each question step sends and shows, by step 1 to 13.
const StepCommand kStepCommands[] = {
    {nullptr, nullptr},
    {"LED1R", &ITestRunView::ShowLedTest},
    {"LED1G", &ITestRunView::ShowLedTest},
    {"LED1O", &ITestRunView::ShowLedTest},
    {"LED2R", &ITestRunView::ShowLedTest},
    {"LED2G", &ITestRunView::ShowLedTest},
    {"LED2O", &ITestRunView::ShowLedTest},
    {"DIS0", &ITestRunView::ShowDisplayTest},
    {"DIS1", &ITestRunView::ShowDisplayTest},
    {"DIS2", &ITestRunView::ShowDisplayTest},
    {"AUDHS", &ITestRunView::ShowAudioTest},
    {"AUDHM", &ITestRunView::ShowAudioTest},
    {"AUDPS", &ITestRunView::ShowAudioTest},
    {"AUDPM", &ITestRunView::ShowAudioTest},
};

// The key codes the phone reports, by key index.
struct KeyCode {
    quint32 code;
    int index;
};
const KeyCode kKeyMap[] = {
    {0x23, 25},   {0x2A, 17},   {0x30, 21},   {0x31, 14},   {0x32, 18},   {0x33, 22},   {0x34, 15},   {0x35, 19},
    {0x36, 23},   {0x37, 16},   {0x38, 20},   {0x39, 24},   {0xF000, 1},  {0xF001, 2},  {0xF002, 3},  {0xF003, 4},
    {0xF004, 5},  {0xF005, 6},  {0xF006, 10}, {0xF007, 11}, {0xF008, 12}, {0xF009, 13}, {0xF00A, 26}, {0xF00B, 27},
    {0xF00C, 28}, {0xF00D, 29}, {0xF00E, 0},  {0xF00F, 7},  {0xF010, 8},  {0xF011, 9},
};

int HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Text for a rich-text document: its control characters escaped.
QString RtfText(const QString& text)
{
    QString escaped;
    for (QChar c : text) {
        if (c == u'\\' || c == u'{' || c == u'}')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

void ShowError(int id, const QStringList& values = {})
{
    CMessageBox::Show(CTexts::Format(id, values), CMessageBox::Error);
}

// The steps in the journal's words, by step 0 to 13.
const char* const kStepNames[] = {
    "the keyboard test", "LED 1 red",       "LED 1 green",        "LED 1 off",         "LED 2 red",
    "LED 2 green",       "LED 2 off",       "display black",      "display mesh",      "display empty",
    "handset tone",      "handset microphone", "loudspeaker tone", "phone microphone",
};

} // namespace

int KeyIndex(quint32 code)
{
    for (const KeyCode& key : kKeyMap)
        if (key.code == code)
            return key.index;
    return -1;
}

CPhoneTestSocket::CPhoneTestSocket() = default;

CPhoneTestSocket::~CPhoneTestSocket()
{
    // A run whose view goes while the phone is still there ends here.
    m_journal.End(m_strPhoneMAC, m_bPassed);
}

void CPhoneTestSocket::SetDialog(ITestRunView* dialog)
{
    m_pDialog = dialog;
}

bool GetPeerMAC(const QString& address, std::array<quint8, 6>& mac)
{
    in_addr ipv4{};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &ipv4) != 1 || ipv4.s_addr == 0)
        return false;
    QString why;
    if (CNeighbourTable::Lookup(ipv4.s_addr, mac, why))
        return true;
    CMessageBox::Show(why, CMessageBox::Information, CMessageBox::Ok, QStringLiteral("Error"));
    return false;
}

bool CPhoneTestSocket::StoreAndStop(int id, const QStringList& values)
{
    StoreEndedRun();
    ShowError(id, values);
    return false;
}

void CPhoneTestSocket::StoreEndedRun()
{
    bool inDoubt = false;
    const DbResult result = StoreTestResults(&inDoubt);
    if (inDoubt)
        m_journal.AddToCourse(QStringLiteral("results in doubt: run %1 may or may not be stored").arg(m_strRunID));
    else if (result == 1)
        m_journal.AddToCourse(QStringLiteral("results not stored: database error"));
}

bool CPhoneTestSocket::PhoneLeftDuringStart()
{
    m_journal.SetCourse(QStringLiteral("phone disconnected during identification"));
    StoreEndedRun();
    ShowError(CTexts::IDS_UNTIMELY_DISCONNECT);
    return false;
}

bool CPhoneTestSocket::OnPhoneConnected()
{
    m_journal.Begin({LabelSN(), LabelMAC1(), LabelMAC2(), LabelASN()}, Clock());
    m_bIdentifying = true;
    const bool started = Identify();
    m_bIdentifying = false;
    if (!started) {
        m_journal.End(m_strPhoneMAC, m_bPassed);
        return false;
    }
    m_journal.SetStage(QStringLiteral("before its MAC2 report"));
    return true;
}

QString CPhoneTestSocket::FailureText() const
{
    QStringList failures;
    int missing = 0;
    for (const KeyCount& key : m_aKeys)
        if (!key.Done())
            ++missing;
    if (missing > 0)
        failures.append(QStringLiteral("keyboard not complete (%1 of %2 keys not done)").arg(missing).arg(kKeys));
    const Answers& a = m_answers;
    const std::pair<bool, TestStep> answers[] = {
        {a.bLed1Red, STEP_LED1_RED},
        {a.bLed1Green, STEP_LED1_GREEN},
        {a.bLed2Red, STEP_LED2_RED},
        {a.bLed2Green, STEP_LED2_GREEN},
        {a.bDisplayBlack, STEP_DISPLAY_BLACK},
        {a.bDisplayMesh, STEP_DISPLAY_MESH},
        {a.bDisplayEmpty, STEP_DISPLAY_EMPTY},
        {a.bAudioHandsetSpeaker, STEP_AUDIO_HANDSET_SPEAKER},
        {a.bAudioHandsetMic, STEP_AUDIO_HANDSET_MIC},
        {a.bAudioPhoneSpeaker, STEP_AUDIO_PHONE_SPEAKER},
        {a.bAudioPhoneMic, STEP_AUDIO_PHONE_MIC},
    };
    for (const auto& [yes, step] : answers)
        if (!yes)
            failures.append(QString::fromLatin1(kStepNames[step]) + QStringLiteral(" answered No"));
    return failures.join(QStringLiteral(", "));
}

bool CPhoneTestSocket::Identify()
{
    m_strPhoneMAC.clear();
    m_strRefMAC2.clear();
    m_strRefSN.clear();
    m_strRefASN.clear();
    m_aKeys.fill({});
    m_answers = {};
    m_abPhoneMAC.fill(0);
    m_pDialog->MarkAllKeys(1);
    // The run is under way only from "START" on. Until then a phone that goes
    // (while a box below is open) is neither stored nor reported by the close
    // handling: the box's own course stores once, or finds the phone gone.
    m_nStep = STEP_DONE;
    m_nStepShown = STEP_DONE;
    m_bPassed = false;
    m_bEndSent = false;
    // A new run, whatever this one comes to: even a phone stopped at its
    // labels has its result stored under it.
    m_strRunID = QUuid::createUuid().toString(QUuid::WithoutBraces);

    QString address;
    unsigned port = 0;
    GetPeerName(address, port);
    if (!GetPeerMAC(address, m_abPhoneMAC)) {
        m_journal.SetCourse(QStringLiteral("phone's MAC address not found"));
        return StoreAndStop(CTexts::IDS_MAC_UNKNOWN);
    }
    m_strPhoneMAC = QString::asprintf("%02X%02X%02X%02X%02X%02X", m_abPhoneMAC[0], m_abPhoneMAC[1], m_abPhoneMAC[2],
                                      m_abPhoneMAC[3], m_abPhoneMAC[4], m_abPhoneMAC[5]);
    if (!Same(m_strPhoneMAC, LabelMAC1())) {
        m_journal.SetCourse(QStringLiteral("wrong MAC1 label"));
        return StoreAndStop(CTexts::IDS_WRONG_MAC1, {m_strPhoneMAC, LabelMAC1()});
    }

    const DbResult info = GetPhoneInfo();
    if (info == 0) {
        if (!Same(m_strRefSN, LabelSN())) {
            m_journal.SetCourse(QStringLiteral("tested before under another serial number"));
            return StoreAndStop(CTexts::IDS_OTHER_SERIAL, {m_strRefSN, LabelSN()});
        }
        if (!Same(m_strRefASN, LabelASN())) {
            const QString question = CTexts::Format(CTexts::IDS_OTHER_ENVELOPE, {m_strRefASN, LabelASN()});
            if (CMessageBox::Show(question, CMessageBox::Question, CMessageBox::YesNo) != QMessageBox::Yes) {
                m_journal.SetCourse(QStringLiteral("tested before under another envelope number, not taken"));
                StoreEndedRun();
                return false;
            }
            m_strRefASN = LabelASN();
        } else {
            CMessageBox::Show(CTexts::Load(CTexts::IDS_ALREADY_TESTED), CMessageBox::Information);
        }
        // No "START" and no watchdog for a phone that went while the box was open.
        if (m_hSocket == kInvalidSocket)
            return PhoneLeftDuringStart();
    } else if (info == -1) {
        m_strRefMAC2 = LabelMAC2();
        m_strRefSN = LabelSN();
        m_strRefASN = LabelASN();
    } else {
        m_journal.SetCourse(QStringLiteral("database error looking the phone up"));
        return false;
    }

    if (GetPwdHash() == -2) {
        m_journal.SetCourse(QStringLiteral("no record for the envelope number"));
        m_strRefASN.clear();
        return StoreAndStop(CTexts::IDS_NO_ENVELOPE_RECORD, {LabelASN()});
    }
    // A failed call has shown the database layer's box; the phone may have gone meanwhile.
    if (m_hSocket == kInvalidSocket)
        return PhoneLeftDuringStart();
    // The labels are the operator's text: inside the header's rich text they
    // must stay text.
    m_pDialog->SetHeaderText(
        CTexts::Format(CTexts::IDS_HEADER, {RtfText(m_strPhoneMAC), RtfText(LabelSN()), RtfText(LabelASN())}));
    m_nStep = STEP_KEYBOARD;
    SendCommand(QStringLiteral("START"));
    StartWatchdog();
    return true;
}

bool CPhoneTestSocket::NextStep()
{
    if (m_nStep >= STEP_KEYBOARD && m_nStep <= STEP_AUDIO_PHONE_MIC)
        m_journal.SetStage((m_nStep == STEP_KEYBOARD ? QStringLiteral("during ") : QStringLiteral("at "))
                           + QString::fromLatin1(kStepNames[m_nStep]));
    if (m_nStep == STEP_KEYBOARD) {
        m_pDialog->ShowKeyboardTest();
        m_nStepShown = m_nStep;
        SendCommand(QStringLiteral("KBD1"));
        return true;
    }
    if (m_nStep < STEP_LED1_RED || m_nStep > STEP_AUDIO_PHONE_MIC)
        return false;
    const TestStep current = m_nStep;
    const StepCommand& step = kStepCommands[current];
    SendCommand(QString::fromLatin1(step.command));
    // A refused or failed send shows a box, and the run may end while it is
    // open (the phone goes): then there is no step left to show.
    if (m_nStep != current)
        return true;
    (m_pDialog->*step.show)(current);
    m_nStepShown = current;
    return true;
}

bool CPhoneTestSocket::Answer(bool yes)
{
    // Late clicks after the end change nothing: no second storing, and a later
    // close is not taken for an untimely one.
    if (m_nStep >= STEP_DONE || m_nStep < STEP_KEYBOARD)
        return true;
    // Nor does an answer before its step's view is shown: between "START" and
    // the phone's MAC2 report a stray Enter would skip the keyboard test.
    if (m_nStep != m_nStepShown)
        return true;
    switch (m_nStep) {
    case STEP_KEYBOARD:
        SendCommand(QStringLiteral("KBD0"));
        m_pDialog->MarkAllKeys(1);
        break;
    case STEP_LED1_RED: m_answers.bLed1Red = yes; break;
    case STEP_LED1_GREEN: m_answers.bLed1Green = yes; break;
    case STEP_LED2_RED: m_answers.bLed2Red = yes; break;
    case STEP_LED2_GREEN: m_answers.bLed2Green = yes; break;
    case STEP_DISPLAY_BLACK: m_answers.bDisplayBlack = yes; break;
    case STEP_DISPLAY_MESH: m_answers.bDisplayMesh = yes; break;
    case STEP_DISPLAY_EMPTY: m_answers.bDisplayEmpty = yes; break;
    case STEP_AUDIO_HANDSET_SPEAKER: m_answers.bAudioHandsetSpeaker = yes; break;
    case STEP_AUDIO_HANDSET_MIC: m_answers.bAudioHandsetMic = yes; break;
    case STEP_AUDIO_PHONE_SPEAKER: m_answers.bAudioPhoneSpeaker = yes; break;
    case STEP_AUDIO_PHONE_MIC: m_answers.bAudioPhoneMic = yes; break;
    default: break; // the two "off" questions keep no answer
    }
    m_nStep = TestStep(m_nStep + 1);
    if (m_nStep != STEP_DONE) {
        NextStep();
        return true;
    }

    // Until the store says otherwise: the box of a failed call may be open
    // when the phone goes.
    m_journal.SetCourse(QStringLiteral("results not stored: database error"));
    bool inDoubt = false;
    const DbResult result = StoreTestResults(&inDoubt);
    if (inDoubt)
        m_journal.SetCourse(QStringLiteral("results in doubt: run %1 may or may not be stored").arg(m_strRunID));
    if (result != 0) {
        // Refused by the procedure (said here), or the call failed (the
        // database layer has said why), or a status of the procedure's own:
        // the results are not on record, so the run ends Wrong and the phone
        // gets no password.
        if (result == -1 || result == -2) {
            m_journal.SetCourse(QStringLiteral("results not stored: the database refused them"));
            ShowError(CTexts::IDS_DB_INSERT_FAILED);
        } else if (result != 1) {
            m_journal.SetCourse(QStringLiteral("results not stored: status %1 from the database").arg(result));
        }
        m_nStep = STEP_DONE;
        m_pDialog->ShowTestingFinished();
        m_pDialog->ShowVerdict(false);
        m_pDialog->ShowResultsNotStored();
    } else {
        m_pDialog->ShowTestingFinished();
        if (IsPhoneOK() && !m_strPwdHash.isEmpty()) {
            // Until the phone's reply says otherwise.
            m_journal.SetCourse(QStringLiteral("no reply to the end command"));
            SendCommand(QStringLiteral("END1") + m_strPwdHash);
            m_bEndSent = true;
        } else {
            // An empty hash would leave the phone's root account without a
            // password: no end command then, and the envelope is named.
            if (IsPhoneOK()) {
                m_journal.SetCourse(QStringLiteral("passed, but no password hash for the envelope"));
                ShowError(CTexts::IDS_NO_ENVELOPE_RECORD, {LabelASN()});
            } else {
                m_journal.SetCourse(FailureText());
            }
            m_pDialog->ShowVerdict(false);
        }
    }
    return true;
}

bool CPhoneTestSocket::OnPhoneMessage(const QString& text)
{
    if (text.startsWith(QStringLiteral("MAC2"))) {
        m_strRefMAC2 = text.mid(4).remove(u'-');
        if (Same(m_strRefMAC2, LabelMAC2())) {
            NextStep();
        } else if (m_nStep != STEP_DONE) {
            const QString message =
                CTexts::Format(CTexts::IDS_WRONG_MAC2, {m_strRefMAC2, LabelMAC2()});
            m_journal.SetCourse(QStringLiteral("wrong MAC2 label"));
            // Over from here: a phone that goes while the box is open is stored
            // once, below, and is no untimely disconnection.
            m_nStep = STEP_DONE;
            PauseWatchdog();
            CMessageBox::Show(message, CMessageBox::Error);
            StoreEndedRun();
            ResumeWatchdog();
            m_pDialog->ShowTestingFinished();
            m_pDialog->ShowVerdict(false);
        }
        return true;
    }
    if (text.startsWith(QStringLiteral("END"))) {
        const QChar code = text.size() > 3 ? text.at(3) : QChar();
        // Only the station ends the password exchange: "END0" counts as the
        // reply to its end command, never as a phone's claim of its own.
        const bool asked = m_bEndSent;
        if (code == u'0' || code == u'1' || code == u'2')
            m_bEndSent = false;
        if (code == u'0') {
            if (asked) {
                bool inDoubt = false;
                const DbResult stored = SetPasswordStatus(true, &inDoubt);
                m_bPassed = IsPhoneOK();
                QString course = m_bPassed ? QStringLiteral("passed") : FailureText();
                // The phone has its password either way; the journal keeps
                // what the database may lack, for the phone's test again.
                if (inDoubt)
                    course += QStringLiteral("; password status in doubt: run %1 may or may not be stored").arg(m_strRunID);
                else if (stored == 1)
                    course += QStringLiteral("; password status not stored: database error");
                m_journal.SetCourse(course);
            }
        } else if (code == u'1') {
            m_journal.SetCourse(QStringLiteral("password not set: the phone could not open its shadow file"));
            ShowError(CTexts::IDS_SHADOW_OPEN_FAILED);
            m_bPassed = false;
        } else if (code == u'2') {
            m_journal.SetCourse(QStringLiteral("password not set: no entry for root in the phone's shadow file"));
            ShowError(CTexts::IDS_SHADOW_NO_ROOT);
            m_bPassed = false;
        } else {
            m_journal.SetCourse(QStringLiteral("unknown reply to the end command"));
        }
        m_pDialog->ShowVerdict(m_bPassed);
        return true;
    }
    if (m_nStep != STEP_KEYBOARD || !text.startsWith(QStringLiteral("KBD")))
        return true;

    // "KBD", the direction, then the code in hexadecimal up to its first non-digit.
    quint32 code = 0;
    for (qsizetype i = 4; i < std::min<qsizetype>(text.size(), 8); ++i) {
        const int digit = HexDigit(text.at(i));
        if (digit < 0)
            break;
        code = code * 16 + quint32(digit);
    }
    const QChar direction = text.size() > 3 ? text.at(3) : QChar();
    if (direction == u'D')
        KeyEvent(code, false);
    else if (direction == u'U')
        KeyEvent(code, true);
    for (const KeyCount& key : m_aKeys)
        if (!key.Done())
            return true;
    Answer(true);
    return true;
}

bool CPhoneTestSocket::OnPhoneDisconnected()
{
    if (m_nStep != STEP_DONE) {
        // The watchdog closes only after more than its time without a word.
        const bool silent = quint32(Clock().NowMs() - m_dwLastRecv) > kWatchdogMs;
        m_journal.SetCourse((silent ? QStringLiteral("phone silent ") : QStringLiteral("phone disconnected "))
                            + m_journal.Stage());
        StoreEndedRun();
        ShowError(CTexts::IDS_UNTIMELY_DISCONNECT);
        m_nStep = STEP_DONE;
    }
    // Identification ends the line itself, once its box has closed.
    if (!m_bIdentifying)
        m_journal.End(m_strPhoneMAC, m_bPassed);
    m_pDialog->EndDialog(0);
    Close();
    return true;
}

void CPhoneTestSocket::KeyEvent(quint32 code, bool release)
{
    const int index = KeyIndex(code);
    if (index < 0)
        return;
    KeyCount& key = m_aKeys[size_t(index)];
    if (release)
        ++key.nRelease;
    else
        ++key.nPress;
    m_pDialog->MarkKey(index, key.nPress == key.nRelease ? 1 : 0);
}

bool CPhoneTestSocket::IsPhoneOK() const
{
    for (const KeyCount& key : m_aKeys)
        if (!key.Done())
            return false;
    const Answers& a = m_answers;
    return a.bLed1Red && a.bLed1Green && a.bLed2Red && a.bLed2Green && a.bAudioHandsetSpeaker && a.bAudioHandsetMic
        && a.bAudioPhoneSpeaker && a.bAudioPhoneMic && a.bDisplayBlack && a.bDisplayMesh && a.bDisplayEmpty;
}
