#include "CTestDlg.h"

#include "CDialogUnits.h"
#include "CFlatButtonStyle.h"
#include "CTexts.h"
#include "IPhoneAcceptor.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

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

const QColor CTestDlg::kBandColor(0, 128, 192);

CTestDlg::CTestDlg(IPhoneAcceptor* station, const QString& sn, const QString& mac1, const QString& mac2,
                   const QString& asn)
    : ITestRunView(sn, mac1, mac2, asn)
    , m_ctlHeader(this)
    , m_btnYes(this)
    , m_btnNo(this)
    , m_stQuestion(this)
    , m_stTitle(this)
    , m_picPhone(this)
    , m_pStation(station)
    , m_fontTitle(CDialogUnits::CellHeightFont(QStringLiteral("Arial"), 26))
    , m_fontQuestion(CDialogUnits::CellHeightFont(QStringLiteral("Arial"), 20))
    , m_brBand(kBandColor)
{
    // A pop-up with a frame of its own and no caption bar; it is moved by its body.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(CTexts::Load(CTexts::IDS_APP_TITLE));
    setFont(CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 8));
    m_btnYes.setText(QStringLiteral("OK"));
    m_btnNo.setText(QStringLiteral("Cancel"));
    // Enter presses 1010 only, and nothing while it is hidden; never the
    // button that happens to have the focus (Finish would end the keyboard test).
    m_btnYes.setDefault(true);
    m_btnYes.setAutoDefault(false);
    m_btnNo.setAutoDefault(false);
    // A flat face with a thin border, darker while pressed; the style is the
    // dialog's child, so it outlives the buttons.
    auto* flat = new CFlatButtonStyle;
    flat->setParent(this);
    for (QPushButton* button : {&m_btnYes, &m_btnNo})
        button->setStyle(flat);
    m_stQuestion.setWordWrap(true);
    m_stQuestion.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stTitle.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The statics let the mouse through: a press on them drags the dialog.
    for (QWidget* passive : std::initializer_list<QWidget*>{&m_stQuestion, &m_stTitle, &m_ctlHeader, &m_picPhone})
        passive->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The title is a band of the blue; its text keeps the default colour.
    QPalette band = m_stTitle.palette();
    band.setBrush(QPalette::Window, m_brBand);
    m_stTitle.setPalette(band);
    m_stTitle.setAutoFillBackground(true);
    connect(&m_btnYes, &QPushButton::clicked, this, &CTestDlg::OnYes);
    connect(&m_btnNo, &QPushButton::clicked, this, &CTestDlg::OnNo);
}

CTestDlg::~CTestDlg() = default;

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
    Layout();
    m_picPhone.ResetState();
    if (!m_testSocket.OnPhoneConnected()) {
        m_testSocket.Close();
        EndDialog(0);
    }
    return true;
}

QRect CTestDlg::ClientRect() const
{
    return rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
}

void CTestDlg::Layout()
{
    m_stQuestion.setFont(m_fontQuestion);
    m_stTitle.setFont(m_fontTitle);
    const CDialogUnits units(font());
    QRect header = units.ToPixels(7, 7, 281, 18);
    // The picture takes its bitmap's size; the template's size for it does not count.
    QRect picture(units.X(7), units.Y(25), CPhonePicture::kWidth, CPhonePicture::kHeight);
    QRect title = units.ToPixels(7, 207, 281, 15);
    QRect question = units.ToPixels(7, 229, 187, 24);
    QRect yes = units.ToPixels(200, 239, 42, 14);
    QRect no = units.ToPixels(247, 239, 41, 14);
    // Edges as the rules name them: right and bottom are the first pixels outside.
    const auto right = [](const QRect& r) { return r.x() + r.width(); };
    const auto bottom = [](const QRect& r) { return r.y() + r.height(); };

    picture.moveTop(bottom(header));
    header.setWidth(right(picture) - header.x());
    title.moveTop(bottom(picture));
    title.setWidth(right(picture) - title.x());
    question.moveTop(bottom(title));
    no.moveTo(right(picture) - no.width(), bottom(question) - no.height());
    yes.moveTo(no.x() - 10 - yes.width(), bottom(question) - yes.height());
    question.setWidth(yes.x() - 10 - question.x());

    // Client coordinates lie inside the window's frame.
    const QPoint client(kFrame, kFrame);
    m_ctlHeader.setGeometry(header.translated(client));
    m_picPhone.setGeometry(picture.translated(client));
    m_stQuestion.setGeometry(question.translated(client));
    m_stTitle.setGeometry(title.translated(client));
    m_btnYes.setGeometry(yes.translated(client));
    m_btnNo.setGeometry(no.translated(client));

    // The right and bottom margins equal the header's left and top offsets.
    const QSize clientSize(right(no) + header.x(), bottom(no) + header.y());
    const QSize window = clientSize + QSize(2 * kFrame, 2 * kFrame);
    setFixedSize(window);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    move(CentredOn(screen ? screen->geometry() : QRect(QPoint(0, 0), window), window));

    m_ctlHeader.SetBackgroundColor(kBandColor);
}

QPoint CTestDlg::CentredOn(const QRect& area, const QSize& window)
{
    return QPoint(area.x() + (area.width() - window.width()) / 2, area.y() + (area.height() - window.height()) / 2);
}

void CTestDlg::paintEvent(QPaintEvent*)
{
    // A raised double frame, as a modal dialog without a caption bar has.
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().window());
    const QColor light = palette().light().color(), dark = palette().dark().color(),
                 shadow = palette().shadow().color();
    for (int i = 0; i < kFrame; ++i) {
        const QRect edge = r.adjusted(i, i, -i - 1, -i - 1);
        painter.setPen(i == 0 ? palette().midlight().color() : light);
        painter.drawLine(edge.topLeft(), edge.topRight());
        painter.drawLine(edge.topLeft(), edge.bottomLeft());
        painter.setPen(i == 0 ? shadow : dark);
        painter.drawLine(edge.bottomLeft(), edge.bottomRight());
        painter.drawLine(edge.topRight(), edge.bottomRight());
    }
}

void CTestDlg::mousePressEvent(QMouseEvent* event)
{
    // No explicit grab: the press already has the moves and the release sent
    // here until the button goes up, and a grab would go on taking the clicks
    // meant for a message box that opens in the middle of a drag.
    if (event->button() == Qt::LeftButton) {
        m_bDragging = true;
        m_ptDragStart = event->globalPosition().toPoint();
        m_ptWndStart = frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void CTestDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging && !(event->buttons() & Qt::LeftButton))
        m_bDragging = false; // the release went elsewhere
    if (m_bDragging)
        move(m_ptWndStart + (event->globalPosition().toPoint() - m_ptDragStart));
    QDialog::mouseMoveEvent(event);
}

void CTestDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
    QDialog::mouseReleaseEvent(event);
}

bool CTestDlg::event(QEvent* event)
{
    // A modal box over the dialog ends a drag: its release never comes here.
    if (event->type() == QEvent::WindowBlocked)
        m_bDragging = false;
    return QDialog::event(event);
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

void CTestDlg::ShowResultsNotStored()
{
    m_picPhone.SetVerdictNote(CTexts::IDS_RESULTS_NOT_STORED);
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
    m_ctlHeader.SetText(text);
}

void CTestDlg::MarkKey(int index, quint8 mark)
{
    m_picPhone.SetKeyMark(index, mark);
}

void CTestDlg::MarkAllKeys(quint8 mark)
{
    // All thirty at once: one synchronous repaint shows the same picture
    // before the dialog goes on, without thirty repaints and flushes.
    m_picPhone.SetAllKeyMarks(mark);
}
