#include "CTestDlg.h"

#include "CStationDlg.h"
#include "CTexts.h"

#include <QGridLayout>

namespace {

struct StepView {
    int question;
    void (*picture)(CPhonePicture&);
};

// What each question step asks and shows, by step 1 to 13.
const StepView kSteps[14] = {
    {0, nullptr},
    {CTexts::IDS_LED1_RED, [](CPhonePicture& p) { p.SetLed(0, true, false); }},
    {CTexts::IDS_LED1_GREEN, [](CPhonePicture& p) { p.SetLed(0, false, true); }},
    {CTexts::IDS_LED1_OFF, [](CPhonePicture& p) { p.SetLed(0, false, false); }},
    {CTexts::IDS_LED2_RED, [](CPhonePicture& p) { p.SetLed(1, true, false); }},
    {CTexts::IDS_LED2_GREEN, [](CPhonePicture& p) { p.SetLed(1, false, true); }},
    {CTexts::IDS_LED2_OFF, [](CPhonePicture& p) { p.SetLed(1, false, false); }},
    {CTexts::IDS_DISPLAY_BLACK, [](CPhonePicture& p) { p.SetDisplayMode(CPhonePicture::DISPLAY_BLACK); }},
    {CTexts::IDS_DISPLAY_MESH, [](CPhonePicture& p) { p.SetDisplayMode(CPhonePicture::DISPLAY_MESH); }},
    {CTexts::IDS_DISPLAY_EMPTY, [](CPhonePicture& p) { p.SetDisplayMode(CPhonePicture::DISPLAY_EMPTY); }},
    {CTexts::IDS_AUDIO_HANDSET_SPEAKER, [](CPhonePicture& p) { p.SetAudioPoint(0); }},
    {CTexts::IDS_AUDIO_HANDSET_MIC, [](CPhonePicture& p) { p.SetAudioPoint(1); }},
    {CTexts::IDS_AUDIO_PHONE_SPEAKER, [](CPhonePicture& p) { p.SetAudioPoint(2); }},
    {CTexts::IDS_AUDIO_PHONE_MIC, [](CPhonePicture& p) { p.SetAudioPoint(3); }},
};

} // namespace

CTestDlg::CTestDlg(CStationDlg* station, const QString& sn, const QString& mac1, const QString& mac2,
                   const QString& asn)
    : m_pStation(station)
    , m_strSN(sn)
    , m_strMAC1(mac1)
    , m_strMAC2(mac2)
    , m_strASN(asn)
{
    setWindowTitle(CTexts::Load(CTexts::IDS_APP_TITLE));
    m_btnYes.setText(QStringLiteral("OK"));
    m_btnNo.setText(QStringLiteral("Cancel"));
    m_btnYes.setDefault(true);
    m_stQuestion.setWordWrap(true);
    connect(&m_btnYes, &QPushButton::clicked, this, &CTestDlg::OnYes);
    connect(&m_btnNo, &QPushButton::clicked, this, &CTestDlg::OnNo);

    auto* grid = new QGridLayout(this);
    grid->addWidget(&m_ctlHeader, 0, 0, 1, 3);
    grid->addWidget(&m_picPhone, 1, 0, 1, 3);
    grid->addWidget(&m_stTitle, 2, 0, 1, 3);
    grid->addWidget(&m_stQuestion, 3, 0);
    grid->addWidget(&m_btnYes, 3, 1, Qt::AlignBottom);
    grid->addWidget(&m_btnNo, 3, 2, Qt::AlignBottom);
}

CTestDlg::~CTestDlg()
{
    delete layout();
}

int CTestDlg::exec()
{
    m_bEnded = false;
    OnInitDialog();
    // Ended while starting (also from inside a message box of the start): never shown.
    if (m_bEnded)
        return m_nEndResult;
    m_bInModalLoop = true;
    const int result = QDialog::exec();
    m_bInModalLoop = false;
    return result;
}

bool CTestDlg::OnInitDialog()
{
    m_testSocket.SetDialog(this);
    m_pStation->AcceptInto(m_testSocket);
    m_picPhone.ResetState();
    if (!m_testSocket.OnPhoneConnected()) {
        m_testSocket.Close();
        EndDialog(0);
    }
    return true;
}

void CTestDlg::reject()
{
    EndDialog(kCancelResult);
}

void CTestDlg::EndDialog(int result)
{
    m_bEnded = true;
    m_nEndResult = result;
    if (m_bInModalLoop)
        done(result);
}

QString CTestDlg::GetResultLine() const
{
    return m_testSocket.m_strPhoneMAC + u' '
        + CTexts::Load(m_testSocket.m_bPassed ? CTexts::IDS_VERDICT_OK : CTexts::IDS_VERDICT_WRONG);
}

void CTestDlg::OnYes()
{
    m_testSocket.Answer(true);
}

void CTestDlg::OnNo()
{
    m_testSocket.Answer(false);
}

void CTestDlg::SetTitleText(const QString& text)
{
    m_stTitle.setText(text);
}

void CTestDlg::SetQuestionText(const QString& text)
{
    m_stQuestion.setText(text);
}

void CTestDlg::ShowKeyboardTest()
{
    MarkAllKeys(0);
    SetTitleText(CTexts::Load(CTexts::IDS_TITLE_KEYBOARD));
    SetQuestionText(CTexts::Load(CTexts::IDS_QUESTION_KEYBOARD));
    m_btnNo.setText(CTexts::Load(CTexts::IDS_FINISH));
    m_btnYes.hide();
    m_btnNo.show();
}

void CTestDlg::ShowQuestionStep(int step, int titleId)
{
    SetTitleText(CTexts::Load(titleId));
    SetQuestionText(QString());
    m_btnYes.setText(CTexts::Load(CTexts::IDS_YES));
    m_btnNo.setText(CTexts::Load(CTexts::IDS_NO));
    m_btnYes.show();
    m_btnNo.show();
    kSteps[step].picture(m_picPhone);
    SetQuestionText(CTexts::Load(kSteps[step].question));
}

void CTestDlg::ShowLedTest(int step)
{
    if (step >= 1 && step <= 6)
        ShowQuestionStep(step, CTexts::IDS_TITLE_LED);
}

void CTestDlg::ShowDisplayTest(int step)
{
    if (step >= 7 && step <= 9)
        ShowQuestionStep(step, CTexts::IDS_TITLE_DISPLAY);
}

void CTestDlg::ShowAudioTest(int step)
{
    if (step >= 10 && step <= 13)
        ShowQuestionStep(step, CTexts::IDS_TITLE_AUDIO);
}

void CTestDlg::ShowVerdict(bool ok)
{
    SetTitleText(CTexts::Load(CTexts::IDS_FINISHED_DISCONNECT));
    m_picPhone.SetVerdict(ok ? 0 : 1);
}

void CTestDlg::ShowTestingFinished()
{
    SetTitleText(CTexts::Load(CTexts::IDS_FINISHED));
    SetQuestionText(QString());
    m_picPhone.SetAudioPoint(-1);
    m_btnNo.hide();
    m_btnYes.hide();
}

void CTestDlg::SetHeaderText(const QString& text)
{
    m_ctlHeader.setText(text);
}

void CTestDlg::MarkKey(int index, quint8 mark)
{
    m_picPhone.SetKeyMark(index, mark);
}

void CTestDlg::MarkAllKeys(quint8 mark)
{
    for (int i = 0; i < CPhonePicture::kKeys; ++i)
        m_picPhone.SetKeyMark(i, mark);
}
