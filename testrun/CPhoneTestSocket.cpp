#include "CPhoneTestSocket.h"

#include "CTestDlg.h"

CPhoneTestSocket::CPhoneTestSocket() = default;

CPhoneTestSocket::~CPhoneTestSocket() = default;

void CPhoneTestSocket::SetDialog(CTestDlg* dialog)
{
    m_pDialog = dialog;
}

// The connection has been taken: the test begins. Identification and the
// test steps are not here yet; the phone is told to start and the run ends
// when the connection closes.
bool CPhoneTestSocket::OnPhoneConnected()
{
    if (m_hSocket == kInvalidSocket)
        return false;
    m_bPassed = false;
    SendCommand(QStringLiteral("START"));
    return true;
}

bool CPhoneTestSocket::OnPhoneMessage(const QString&)
{
    return true;
}

bool CPhoneTestSocket::OnPhoneDisconnected()
{
    m_pDialog->EndDialog(0);
    Close();
    return true;
}

bool CPhoneTestSocket::Answer(bool)
{
    return true;
}
