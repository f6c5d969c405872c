#pragma once

#include "CSocketPhone.h"

#include <QString>

class CTestDlg;

// One test run of one phone, and at the same time the station's end of its
// connection. Held by value by the test dialog, so it lives exactly as long.
class CPhoneTestSocket : public CSocketPhone
{
public:
    CPhoneTestSocket();
    ~CPhoneTestSocket() override;

    void SetDialog(CTestDlg* dialog);

    bool OnPhoneConnected() override;
    bool OnPhoneMessage(const QString& text) override;
    bool OnPhoneDisconnected() override;
    bool Answer(bool yes);

    CTestDlg* m_pDialog = nullptr;
    bool m_bPassed = false;
    QString m_strPhoneMAC;
};
