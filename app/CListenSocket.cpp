#include "CListenSocket.h"

#include "IPhoneAcceptor.h"

#include <QLoggingCategory>

#include <cerrno>

Q_LOGGING_CATEGORY(lcListen, "morvane.listen", QtInfoMsg)

CListenSocket::~CListenSocket()
{
    CloseHandle(m_hHeld);
}

bool CListenSocket::Create(quint16 port, IPhoneAcceptor* owner)
{
    m_pOwner = owner;
    if (!owner)
        return false;
    return CAsyncSocket::Create(port);
}

void CListenSocket::OnAccept(int errorCode)
{
    if (m_hHeld == kInvalidSocket) {
        // A phone that went while it waited (closed or reset before its turn)
        // gets no station cycle, so a burst of dead connections leaves the
        // operator no dialogs to cancel; the next waiting one is looked at next.
        const int fd = AcceptHandle();
        if (fd == kInvalidSocket && GetLastError() == kWouldBlock) {
            RearmAccept();
            return;
        }
        if (fd != kInvalidSocket && PeerGone(fd)) {
            qCInfo(lcListen, "a phone connection that was closed while it waited: dropped");
            CloseHandle(fd);
            RearmAccept();
            return;
        }
        // Any other failure to take it starts the cycle all the same; the test
        // run then finds no connection.
        m_hHeld = fd;
    }
    // An accept event with an error starts a station cycle all the same.
    if (m_pOwner)
        m_pOwner->OnPhoneAccept();
    CAsyncSocket::OnAccept(errorCode);
}

bool CListenSocket::Accept(CAsyncSocket& connected)
{
    if (m_hHeld == kInvalidSocket)
        return CAsyncSocket::Accept(connected);
    RearmAccept();
    if (!AttachAccepted(connected, m_hHeld))
        return false;
    m_hHeld = kInvalidSocket;
    return true;
}
