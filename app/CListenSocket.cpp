#include "CListenSocket.h"

#include "IPhoneAcceptor.h"

bool CListenSocket::Create(quint16 port, IPhoneAcceptor* owner)
{
    m_pOwner = owner;
    if (!owner)
        return false;
    return CAsyncSocket::Create(port);
}

void CListenSocket::OnAccept(int errorCode)
{
    // An accept event with an error starts a station cycle all the same.
    if (m_pOwner)
        m_pOwner->OnPhoneAccept();
    CAsyncSocket::OnAccept(errorCode);
}
