/*
 * Ties a test dialog's run to a test peer over loopback, so a test can read what the run sends.
 */
#include "CLoopbackRun.h"

#include <QTest>

CLoopbackRun::CLoopbackRun(const QString& sn, const QString& mac1, const QString& mac2, const QString& asn)
    : m_pDlg(std::make_unique<CTestDlg>(nullptr, sn, mac1, mac2, asn))
{
    Run().SetDialog(m_pDlg.get());
    QString address;
    unsigned port = 0;
    // Port 0 lets the system choose a free one, which GetSockName then tells the peer. The peer
    // must connect before Accept can take it.
    m_bConnected = m_listener.Create(0, QStringLiteral("127.0.0.1")) && m_listener.Listen(5)
        && m_listener.GetSockName(address, port) && m_phone.Connect(QStringLiteral("127.0.0.1"), quint16(port))
        && m_listener.Accept(Run());
}

QStringList CLoopbackRun::Received()
{
    QTest::qWait(20);
    m_phone.ReadAvailable();
    QStringList texts;
    for (const QByteArray& frame : CTestPeer::Frames(m_phone.m_abReceived))
        texts.append(QString::fromLatin1(frame));
    return texts;
}
