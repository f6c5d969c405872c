#pragma once

#include "CTestDlg.h"
#include "CTestPeer.h"

#include <memory>

// A test run whose connection comes from a test peer over loopback, taken by
// a listener of its own: for tests that drive the run directly, without the
// station window's cycle.
class CLoopbackRun
{
public:
    CLoopbackRun(const QString& sn, const QString& mac1, const QString& mac2, const QString& asn);

    // True when the peer is connected and the run has taken the connection.
    bool Connected() const { return m_bConnected; }
    CPhoneTestSocket& Run() { return m_pDlg->m_testSocket; }
    // The messages the peer has received so far, after a short wait.
    QStringList Received();

    CAsyncSocket m_listener;
    CTestPeer m_phone;
    std::unique_ptr<CTestDlg> m_pDlg;

private:
    bool m_bConnected = false;
};
