#pragma once

class CAsyncSocket;

// The station's side of a waiting phone connection: the listening socket
// tells it that a connection waits, and the test dialog has it take that
// connection into the test run's socket.
class IPhoneAcceptor
{
public:
    virtual ~IPhoneAcceptor() = default;
    virtual void OnPhoneAccept() = 0;
    // Takes the oldest waiting connection into the given socket; whether one
    // was taken shows only in that socket.
    virtual void AcceptInto(CAsyncSocket& socket) = 0;
};
