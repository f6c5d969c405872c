#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

class QSocketNotifier;

// A non-blocking TCP socket whose events reach virtual handlers from the
// user-interface thread's event loop, in whichever loop runs: the main loop,
// a modal dialog's or a message box's.
//
// Event rules the station relies on:
// - A receive event is posted while received data waits unread. After an
//   event, the next one comes only once the handler has called Receive (or new
//   data has arrived into an empty queue), so a handler that cannot read yet
//   does not make the loop spin. An event that a handler could not serve
//   because it arrived nested inside another receive handler of the same socket
//   is delivered again when the outer handler returns, so nothing stalls.
// - A peer that closes (or resets) the connection is reported by OnClose, with
//   the error code of a reset, after the data received before it has been read;
//   Receive itself never reports a close as an error.
// - Send takes what the network can take now: part of the buffer, or nothing
//   with the would-block error; OnSend follows once there is room again.
// - Accept events are re-armed only by Accept: a second waiting connection is
//   announced once the first one has been taken, and then at once.
// - Once Close has run, no event of the old connection is delivered.
// - While a CHoldEvents lives, no event is delivered: a loop that runs
//   meanwhile keeps them, and they follow in their order once it is gone.
class CAsyncSocket
{
public:
    // On the user-interface thread, for a wait that runs an event loop of its
    // own (a database call's) inside a handler: the sockets' events stay
    // queued until the last hold ends, so that no handler runs inside the
    // wait; nothing is lost.
    class CHoldEvents
    {
    public:
        CHoldEvents();
        ~CHoldEvents();
        CHoldEvents(const CHoldEvents&) = delete;
        CHoldEvents& operator=(const CHoldEvents&) = delete;
    };

    enum { receives = 0, sends = 1, both = 2 };
    static constexpr int kInvalidSocket = -1;
    static constexpr int kSocketError = -1;

    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // A stream socket bound to the port on all local addresses, IPv6 and IPv4
    // alike (an IPv4 peer then shows as plain dotted text), or on the one
    // address given. Port 0 picks a free port.
    bool Create(quint16 port = 0, const QString& bindAddress = QString());
    bool Listen(int backlog = 5);
    // Takes the oldest waiting connection into the given socket, which must
    // have none yet. False when no connection waits or the socket is in use.
    virtual bool Accept(CAsyncSocket& connected);
    // Starts an outgoing connection to a numeric address; OnConnect reports the outcome.
    bool Connect(const QString& address, quint16 port);

    virtual int Receive(void* buffer, int length, int flags = 0);
    virtual int Send(const void* buffer, int length, int flags = 0);
    virtual bool ShutDown(int how = sends);
    virtual void Close();

    // The peer's address as numeric text: dotted IPv4 for an IPv4 peer.
    bool GetPeerName(QString& address, unsigned& port) const;
    bool GetSockName(QString& address, unsigned& port) const;

    // The error of the latest failed operation of this socket (an errno value).
    int GetLastError() const { return m_nLastError; }
    static constexpr int kWouldBlock = EWOULDBLOCK;

    // The native handle; read by other threads, hence atomic. kInvalidSocket when closed.
    std::atomic<int> m_hSocket{kInvalidSocket};

protected:
    // The object on the owning thread through which this socket's events are
    // delivered; other threads may post to it while the socket lives.
    QObject* EventContext() { return &m_context; }
    // Calls deliver on the owning thread from its event loop, held like the
    // socket's own events.
    void PostToOwner(std::function<void()> deliver);

    // For a listening socket that looks at a connection before it hands it on:
    // takes the oldest waiting connection's handle without re-arming the
    // accept event (kInvalidSocket, with the error noted, when none is taken),
    // re-arms it, and attaches a handle so taken to a socket that has none.
    int AcceptHandle();
    void RearmAccept();
    bool AttachAccepted(CAsyncSocket& connected, int fd);
    // Whether the peer of a taken handle has already closed or reset its side.
    static bool PeerGone(int fd);
    static void CloseHandle(int fd);

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

private:
    enum class Mode { None, Bound, Listening, Connecting, Connected };

    void Attach(int fd, Mode mode);
    void Detach();
    void Fail(int error) { m_nLastError = error; }
    void ReadReady();
    void WriteReady();
    void Drain();
    void Schedule();
    void Post(void (CAsyncSocket::*deliver)());
    void DeliverReceive();
    void DeliverSend();
    void DeliverAccept();
    void DeliverConnect();
    void DeliverClose();

    Mode m_mode = Mode::None;
    QObject m_context; // posted events die with it
    QSocketNotifier* m_pReadNotifier = nullptr;
    QSocketNotifier* m_pWriteNotifier = nullptr;
    std::shared_ptr<bool> m_pAlive; // lets a delivery notice that the object died in its handler

    QByteArray m_abInbox;  // received from the network, not yet taken by Receive
    bool m_bReadArmed = true;
    bool m_bReceivePosted = false;
    bool m_bClosePosted = false;
    bool m_bPeerClosed = false;
    int m_nPeerCloseError = 0;
    int m_nReceiveDepth = 0;
    quint64 m_nReceiveCalls = 0;
    bool m_bSwallowedEvent = false;
    int m_nConnectError = 0;
    int m_nLastError = 0;
};
