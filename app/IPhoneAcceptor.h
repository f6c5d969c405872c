#pragma once

// Told by the listening socket that a phone's connection is waiting.
class IPhoneAcceptor
{
public:
    virtual ~IPhoneAcceptor() = default;
    virtual void OnPhoneAccept() = 0;
};
