#pragma once

#include "CAsyncSocket.h"

class IPhoneAcceptor;

// The station's listening socket: reports every waiting phone connection to its owner.
class CListenSocket : public CAsyncSocket
{
public:
    // Binds the port on all local addresses; false for a null owner (no socket
    // is made then) or when the port cannot be bound.
    bool Create(quint16 port, IPhoneAcceptor* owner);

    IPhoneAcceptor* m_pOwner = nullptr;

protected:
    void OnAccept(int errorCode) override;
};
