#pragma once

#include "CAsyncSocket.h"

class IPhoneAcceptor;

// The station's listening socket: reports every waiting phone connection to its owner.
class CListenSocket : public CAsyncSocket
{
public:
    CListenSocket() = default;
    ~CListenSocket() override;

    // Binds the port on all local addresses; false for a null owner (no socket
    // is made then) or when the port cannot be bound.
    bool Create(quint16 port, IPhoneAcceptor* owner);
    // Takes the connection last reported to the owner into the given socket
    // (or, when none is held, the oldest waiting one); the next waiting
    // connection is reported after this only.
    bool Accept(CAsyncSocket& connected) override;

    IPhoneAcceptor* m_pOwner = nullptr;

protected:
    void OnAccept(int errorCode) override;

private:
    // The reported connection, taken from the queue to see that its phone is
    // still there, until the owner takes it.
    int m_hHeld = kInvalidSocket;
};
