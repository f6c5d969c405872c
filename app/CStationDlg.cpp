#include "CStationDlg.h"

#include "CBarCodeDlg.h"
#include "CDialogUnits.h"
#include "CImageFile.h"
#include "CMessageBox.h"
#include "CTestDlg.h"
#include "CTexts.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <qdrawutil.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcStation, "morvane.station", QtInfoMsg)

namespace {
quint16 s_nListenPort = CStationDlg::kStationPort;

// a * b / c rounded, as font heights are computed from points.
int MulDiv(int a, int b, int c)
{
    return int((static_cast<long long>(a) * b + c / 2) / c);
}
}

CStationDlg::CStationDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowTitle(CTexts::Load(CTexts::IDS_APP_TITLE));
    // The program's icon is the application's already (read once at start).
    const QIcon programIcon = QApplication::windowIcon();
    setWindowIcon(programIcon.isNull() ? Icon() : programIcon);
    setFont(TemplateFont());
    // Blue behind everything; the texts keep the system's colour.
    QPalette blue = palette();
    blue.setColor(QPalette::Window, QColor(kBackground));
    blue.setColor(QPalette::Button, QColor(kBackground));
    setPalette(blue);

    const bool slovak = CTexts::CurrentLanguage() == CTexts::Slovak;
    m_stLabel.setText(slovak ? QStringLiteral(u"Ostatne testovaný:") : QStringLiteral(u"Last phone:"));
    m_btnClose.setText(slovak ? QStringLiteral(u"Ukončiť") : QStringLiteral(u"Close"));
    // Not the default button: a scanner ends every label with Enter, and one
    // scanned at the waiting window must not end the station.
    m_btnClose.setAutoDefault(false);
    connect(&m_btnClose, &QPushButton::clicked, this, &QDialog::reject);

    const QFont status = StatusFont(logicalDpiY());
    m_stStatus.setFont(status);
    m_btnClose.setFont(status);
    m_stStatus.setWordWrap(true);

    // The statics and the clip let the mouse through, so a press on them
    // drags the window like one on the background.
    for (QLabel* label : {&m_stStatus, &m_stLabel, &m_stLastPhone})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QWidget* control : {static_cast<QWidget*>(&m_ctlAnimate), static_cast<QWidget*>(&m_stStatus),
                             static_cast<QWidget*>(&m_stLabel), static_cast<QWidget*>(&m_stLastPhone)})
        control->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The template gives the client area; the frame goes around it.
    setContentsMargins(kFrameWidth, kFrameWidth, kFrameWidth, kFrameWidth);
    const CDialogUnits units(font());
    const auto place = [&](QWidget& control, int x, int y, int width, int height) {
        control.setParent(this);
        control.setGeometry(units.ToPixels(x, y, width, height).translated(kFrameWidth, kFrameWidth));
    };
    place(m_ctlAnimate, 7, 7, 26, 23);
    place(m_stStatus, 37, 7, 166, 21);
    place(m_stLabel, 7, 36, 74, 11);
    place(m_stLastPhone, 84, 36, 75, 11);
    place(m_btnClose, 164, 33, 39, 14);
    setFixedSize(units.X(210) + 2 * kFrameWidth, units.Y(54) + 2 * kFrameWidth);

    // The control takes the clip's size at its template corner. It runs for as
    // long as the window exists, under other dialogs too.
    if (m_ctlAnimate.Open(QString::fromLatin1(kAnimationClip)))
        m_ctlAnimate.Play();
    else
        qCWarning(lcStation, "cannot open the clip %s", kAnimationClip);
}

CStationDlg::~CStationDlg() = default;

QIcon CStationDlg::Icon()
{
    QIcon icon;
    for (const char* file : {":/station/icon-16.png", ":/station/icon-32.png"}) {
        const QImage image = CImageFile::ReadPng(QString::fromLatin1(file));
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QFont CStationDlg::TemplateFont()
{
    return CDialogUnits::TemplateFont(QStringLiteral("Verdana"), 10);
}

QFont CStationDlg::StatusFont(int logicalDpiY)
{
    // Arial of 15 points, asked for by its character height in pixels.
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(MulDiv(15, logicalDpiY, 72));
    font.setWeight(QFont::Normal);
    return font;
}

void CStationDlg::setVisible(bool visible)
{
    // Centred on the screen's free area when it opens.
    if (visible && !isVisible()) {
        if (const QScreen* area = screen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(area->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QDialog::setVisible(visible);
}

void CStationDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // A raised frame in the system's colours, as a modal dialog frame has it.
    const QPalette system = QApplication::palette();
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), system, false);
    painter.setPen(system.color(QPalette::Button));
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
}

void CStationDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    m_bDragging = true;
    m_ptDragStart = event->globalPosition().toPoint();
    m_ptCornerAtStart = pos();
}

void CStationDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bDragging) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        m_bDragging = false; // the release went somewhere else
        return;
    }
    move(m_ptCornerAtStart + event->globalPosition().toPoint() - m_ptDragStart);
}

void CStationDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CStationDlg::SetListenPort(quint16 port)
{
    s_nListenPort = port;
}

int CStationDlg::exec()
{
    if (!OnInitDialog())
        return kStartFailed;
    return QDialog::exec();
}

bool CStationDlg::OnInitDialog()
{
    m_stStatus.setText(CTexts::Load(CTexts::IDS_WAITING));
    // A window that waits for phones that can never come would stop the line
    // unnoticed: a port that cannot be used ends the start with the reason.
    if (!m_listenSocket.Create(s_nListenPort, this) || !m_listenSocket.Listen(kBacklog)) {
        const int error = m_listenSocket.GetLastError();
        qCWarning(lcStation, "cannot listen on port %u: %s", unsigned(s_nListenPort), strerror(error));
        m_listenSocket.Close();
        const QString cause = error == EADDRINUSE ? CTexts::Load(CTexts::IDS_PORT_IN_USE)
                                                  : QString::fromLocal8Bit(strerror(error));
        CMessageBox::Show(CTexts::Format(CTexts::IDS_LISTEN_FAILED, {QString::number(s_nListenPort), cause}),
                          CMessageBox::Error);
        return false;
    }
    m_btnClose.setFocus();
    return true;
}

void CStationDlg::OnPhoneAccept()
{
    CBarCodeDlg dlgBarCode;
    if (dlgBarCode.exec() != QDialog::Accepted) {
        // Accept events come again only after an accept: take the cancelled
        // phone's connection and close it, so later phones are still announced.
        CAsyncSocket cancelled;
        AcceptInto(cancelled);
        cancelled.Close();
        return;
    }
    CTestDlg dlgTest(this, dlgBarCode.m_strSN, dlgBarCode.m_strMAC1, dlgBarCode.m_strMAC2, dlgBarCode.m_strASN);
    dlgTest.exec();
    m_stLastPhone.setText(dlgTest.GetResultLine());
}

void CStationDlg::AcceptInto(CAsyncSocket& socket)
{
    if (!m_listenSocket.Accept(socket))
        qCInfo(lcStation, "no phone connection to take: %s", strerror(m_listenSocket.GetLastError()));
}
