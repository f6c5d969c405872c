#include "CStationDlg.h"

#include "CBarCodeDlg.h"
#include "CTestDlg.h"
#include "CTexts.h"

#include <QGridLayout>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcStation, "morvane.station", QtInfoMsg)

namespace {
quint16 s_nListenPort = CStationDlg::kStationPort;
}

CStationDlg::CStationDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(CTexts::Load(CTexts::IDS_APP_TITLE));
    const bool slovak = CTexts::CurrentLanguage() == CTexts::Slovak;
    m_stLabel.setText(slovak ? QStringLiteral(u"Ostatne testovaný:") : QStringLiteral(u"Last phone:"));
    m_btnClose.setText(slovak ? QStringLiteral(u"Ukončiť") : QStringLiteral(u"Close"));
    m_btnClose.setDefault(true);
    connect(&m_btnClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(&m_ctlAnimate, 0, 0);
    grid->addWidget(&m_stStatus, 0, 1, 1, 3);
    grid->addWidget(&m_stLabel, 1, 0, 1, 2);
    grid->addWidget(&m_stLastPhone, 1, 2);
    grid->addWidget(&m_btnClose, 1, 3);
}

CStationDlg::~CStationDlg()
{
    // Widgets that are members must leave the layout before they are destroyed.
    delete layout();
}

void CStationDlg::SetListenPort(quint16 port)
{
    s_nListenPort = port;
}

int CStationDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

bool CStationDlg::OnInitDialog()
{
    m_stStatus.setText(CTexts::Load(CTexts::IDS_WAITING));
    // A port that cannot be bound leaves the window waiting; the operator sees
    // no phone and ends the program. The log says why.
    if (!m_listenSocket.Create(s_nListenPort, this))
        qCWarning(lcStation, "cannot bind port %u: %s", unsigned(s_nListenPort),
                  strerror(m_listenSocket.GetLastError()));
    else if (!m_listenSocket.Listen(kBacklog))
        qCWarning(lcStation, "cannot listen on port %u: %s", unsigned(s_nListenPort),
                  strerror(m_listenSocket.GetLastError()));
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
