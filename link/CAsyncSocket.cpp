/*
 * Wraps non-blocking TCP sockets in event handlers run from Qt's event loop. A handle enters
 * through Attach, which gives it a read and a write notifier, and leaves through Detach; m_mode in
 * between decides which calls are allowed (Create, Listen, Accept on one side, Connect on the
 * other). Incoming bytes are drained into m_abInbox before the owner asks for them, and Schedule
 * decides when a receive or close event is due. Handlers are not called from a notifier's signal:
 * events are queued, and wait in g_held while a CHoldEvents lives.
 */
#include "CAsyncSocket.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Events kept while a hold lives; only the user-interface thread touches them.
struct CHeldEvent {
    QPointer<QObject> context; // gone with its socket, and the event with it
    std::function<void()> deliver;
};
// Holds nest, so this is a count: events flow again only when the last one is gone.
int g_nHolds = 0;
std::vector<CHeldEvent> g_held;

// The hold is checked when the event arrives, not when it was posted, so an event queued before a
// hold began is kept too.
void DeliverOrKeep(QObject* context, std::function<void()> deliver)
{
    if (g_nHolds > 0) {
        g_held.push_back({context, std::move(deliver)});
        return;
    }
    deliver();
}

// The context is the receiver of the queued call: Qt drops the call when that object is destroyed
// first, which is what lets the posted functions capture a bare this.
void PostHeld(QObject* context, std::function<void()> deliver)
{
    QMetaObject::invokeMethod(
        context, [context, deliver = std::move(deliver)]() mutable { DeliverOrKeep(context, std::move(deliver)); },
        Qt::QueuedConnection);
}

// Received data held in user space before the owner reads it; beyond this the
// socket stops reading, so a peer that floods is held back by TCP itself.
constexpr qsizetype kInboxLimit = 64 * 1024;

bool ParseAddress(const QString& text, quint16 port, sockaddr_storage& addr, socklen_t& len)
{
    std::memset(&addr, 0, sizeof addr);
    const QByteArray ascii = text.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, ascii.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, ascii.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Numeric text of an address; an IPv4 peer reaching a dual-stack socket comes
// as an IPv4-mapped IPv6 address and is shown as plain dotted IPv4.
bool FormatAddress(const sockaddr_storage& addr, QString& address, unsigned& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    address = QString::fromLatin1(text);
    return true;
}

// Returns the bound handle, which the caller then owns, or -1 with the cause in error.
int BindSocket(int family, const sockaddr* addr, socklen_t len, int& error)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int on = 1;
    const int off = 0;
    // A restarted station must get its port back while old connections linger
    // in TIME_WAIT; a port that another program listens on still fails to bind.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Switched off explicitly because the system's default may differ, and before bind, after
    // which it can no longer be changed. One IPv6 wildcard socket then takes IPv4 connections as
    // well.
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, addr, len) != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The flag is shared so that it can outlive the object: DeliverReceive keeps a copy to learn
// whether a handler destroyed the socket.
CAsyncSocket::CAsyncSocket()
    : m_pAlive(std::make_shared<bool>(true))
{
}

CAsyncSocket::~CAsyncSocket()
{
    *m_pAlive = false;
    Detach();
}

bool CAsyncSocket::Create(quint16 port, const QString& bindAddress)
{
    if (m_mode != Mode::None) {
        Fail(EISCONN);
        return false;
    }
    int error = 0;
    int fd = -1;
    if (bindAddress.isEmpty()) {
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(port);
        fd = BindSocket(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof any6, error);
        // Only a missing IPv6 leads to the IPv4 attempt. Any other error, such as a port in use,
        // is reported as it is.
        if (fd < 0 && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) {
            // A machine without IPv6 still serves IPv4 phones.
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            any4.sin_port = htons(port);
            fd = BindSocket(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof any4, error);
        }
    } else {
        sockaddr_storage addr;
        socklen_t len = 0;
        if (!ParseAddress(bindAddress, port, addr, len)) {
            Fail(EINVAL);
            return false;
        }
        fd = BindSocket(addr.ss_family, reinterpret_cast<sockaddr*>(&addr), len, error);
    }
    if (fd < 0) {
        Fail(error);
        return false;
    }
    // In Bound mode both notifiers stay off; nothing is announced until Listen.
    Attach(fd, Mode::Bound);
    return true;
}

bool CAsyncSocket::Listen(int backlog)
{
    if (m_mode != Mode::Bound) {
        Fail(m_mode == Mode::None ? EBADF : EINVAL);
        return false;
    }
    if (::listen(m_hSocket, backlog) != 0) {
        Fail(errno);
        return false;
    }
    m_mode = Mode::Listening;
    // A listening handle turns readable when a connection waits, so the read notifier doubles as
    // the accept signal.
    m_pReadNotifier->setEnabled(true);
    return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected)
{
    if (m_mode != Mode::Listening) {
        Fail(EINVAL);
        return false;
    }
    // Accepting re-arms the accept event: another waiting connection is announced next.
    RearmAccept();
    // Tested before accept4 takes anything: the waiting connection stays in the system's queue and
    // is announced again.
    if (connected.m_mode != Mode::None) {
        Fail(EISCONN);
        return false;
    }
    const int fd = AcceptHandle();
    return fd != kInvalidSocket && AttachAccepted(connected, fd);
}

// The first half of Accept, for a caller that wants the bare handle before choosing a socket for
// it. The handle belongs to the caller until AttachAccepted succeeds; if that fails, it must still
// be closed. This call does not re-arm the accept event, so RearmAccept has to follow for the next
// OnAccept.
int CAsyncSocket::AcceptHandle()
{
    if (m_mode != Mode::Listening) {
        Fail(EINVAL);
        return kInvalidSocket;
    }
    const int fd = ::accept4(m_hSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // short frames must not wait
    return fd;
}

void CAsyncSocket::RearmAccept()
{
    if (m_mode == Mode::Listening)
        m_pReadNotifier->setEnabled(true);
}

bool CAsyncSocket::AttachAccepted(CAsyncSocket& connected, int fd)
{
    if (connected.m_mode != Mode::None) {
        Fail(EISCONN);
        return false;
    }
    connected.Attach(fd, Mode::Connected);
    return true;
}

// Asks without waiting and without consuming data. It is also true when the peer has only shut
// down its sending side, and false when poll itself fails.
bool CAsyncSocket::PeerGone(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void CAsyncSocket::CloseHandle(int fd)
{
    if (fd != kInvalidSocket)
        ::close(fd);
}

bool CAsyncSocket::Connect(const QString& address, quint16 port)
{
    sockaddr_storage addr;
    socklen_t len = 0;
    if (m_mode != Mode::None) {
        Fail(EISCONN);
        return false;
    }
    if (!ParseAddress(address, port, addr, len)) {
        Fail(EINVAL);
        return false;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // EINPROGRESS is the normal answer of a non-blocking connect. A connection made at once takes
    // the same path, since its handle is writable and WriteReady runs next.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS) {
        Fail(errno);
        ::close(fd);
        return false;
    }
    // Completion, or failure, is reported by OnConnect from the event loop.
    Attach(fd, Mode::Connecting);
    return true;
}

// Serves bytes from the inbox after topping it up. With nothing there it returns 0 if the peer has
// closed, otherwise kSocketError with kWouldBlock. MSG_PEEK is the only flag accepted, because the
// bytes are copied from the inbox and not by recv.
int CAsyncSocket::Receive(void* buffer, int length, int flags)
{
    if (m_mode != Mode::Connected) {
        Fail(m_mode == Mode::None ? EBADF : ENOTCONN);
        return kSocketError;
    }
    if (length < 0 || (length > 0 && !buffer) || (flags & ~MSG_PEEK)) {
        Fail(EINVAL);
        return kSocketError;
    }
    // DeliverReceive compares this count before and after OnReceive to see whether the handler
    // read at all.
    ++m_nReceiveCalls;
    m_bReadArmed = true; // as with any socket: reading asks for the next receive event
    Drain();
    if (m_abInbox.isEmpty()) {
        Schedule();
        if (m_bPeerClosed)
            return 0;
        Fail(kWouldBlock);
        return kSocketError;
    }
    const int n = int(std::min<qsizetype>(length, m_abInbox.size()));
    std::memcpy(buffer, m_abInbox.constData(), size_t(n));
    if (!(flags & MSG_PEEK))
        m_abInbox.remove(0, n);
    // Reading makes room, so a socket stopped at the limit listens again: 65536 bytes held, 1000
    // taken, 64536 left, notifier on.
    if (!m_bPeerClosed && m_pReadNotifier)
        m_pReadNotifier->setEnabled(m_abInbox.size() < kInboxLimit);
    // The event was armed above, so bytes left behind bring another OnReceive, and an emptied
    // inbox lets a waiting close through.
    Schedule();
    return n;
}

// May take fewer bytes than given; the caller sends the rest. A short count arms no event: OnSend
// follows only after a call that failed for lack of room.
int CAsyncSocket::Send(const void* buffer, int length, int flags)
{
    if (m_mode != Mode::Connected) {
        Fail(m_mode == Mode::None ? EBADF : ENOTCONN);
        return kSocketError;
    }
    if (length < 0 || (length > 0 && !buffer)) {
        Fail(EINVAL);
        return kSocketError;
    }
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of SIGPIPE,
    // which by default ends the process.
    ssize_t n;
    do
        n = ::send(m_hSocket, buffer, size_t(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        Fail(errno);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            m_pWriteNotifier->setEnabled(true); // OnSend follows when there is room
        return kSocketError;
    }
    return int(n);
}

bool CAsyncSocket::ShutDown(int how)
{
    if (m_hSocket == kInvalidSocket) {
        Fail(EBADF);
        return false;
    }
    if (::shutdown(m_hSocket, how) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

// The owner's own close raises no OnClose; events still queued find the mode None and do nothing.
void CAsyncSocket::Close()
{
    Detach();
}

bool CAsyncSocket::GetPeerName(QString& address, unsigned& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (m_hSocket == kInvalidSocket || ::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    return FormatAddress(addr, address, port);
}

bool CAsyncSocket::GetSockName(QString& address, unsigned& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (m_hSocket == kInvalidSocket || ::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    return FormatAddress(addr, address, port);
}

// The defaults ignore their event. An OnReceive that never reads gets no second event, as only
// Receive re-arms it, yet OnClose still comes.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

// Takes over the handle and clears what an earlier connection left in the flags and the inbox.
void CAsyncSocket::Attach(int fd, Mode mode)
{
    m_hSocket = fd;
    m_mode = mode;
    m_abInbox.clear();
    m_bReadArmed = true;
    m_bReceivePosted = m_bClosePosted = m_bPeerClosed = m_bSwallowedEvent = false;
    m_nPeerCloseError = m_nConnectError = 0;
    m_pReadNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, &m_context);
    m_pWriteNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, &m_context);
    m_pReadNotifier->setEnabled(mode == Mode::Listening || mode == Mode::Connected);
    // A connected socket with room is writable all the time, so a notifier left on would fire
    // without end. It is on only while connecting or after a send found no room.
    m_pWriteNotifier->setEnabled(mode == Mode::Connecting);
    QObject::connect(m_pReadNotifier, &QSocketNotifier::activated, &m_context, [this] { ReadReady(); });
    QObject::connect(m_pWriteNotifier, &QSocketNotifier::activated, &m_context, [this] { WriteReady(); });
    if (mode == Mode::Connected)
        Post(&CAsyncSocket::DeliverSend); // a new connection has room to send
}

// Does nothing without a handle, so Close followed by the destructor closes it once.
void CAsyncSocket::Detach()
{
    if (m_hSocket == kInvalidSocket)
        return;
    // Notifiers go before the handle, so none watches a number the system may reuse.
    delete m_pReadNotifier;
    delete m_pWriteNotifier;
    m_pReadNotifier = m_pWriteNotifier = nullptr;
    ::close(m_hSocket);
    m_hSocket = kInvalidSocket;
    m_mode = Mode::None;
    m_abInbox.clear();
}

void CAsyncSocket::ReadReady()
{
    if (m_mode == Mode::Listening) {
        // Level-triggered, so it stays quiet until Accept re-arms it.
        m_pReadNotifier->setEnabled(false);
        Post(&CAsyncSocket::DeliverAccept);
        return;
    }
    Drain();
    Schedule();
}

void CAsyncSocket::WriteReady()
{
    m_pWriteNotifier->setEnabled(false);
    if (m_mode == Mode::Connecting) {
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR holds the outcome of the pending connect: 0 when it succeeded, else the reason.
        if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        m_nConnectError = error;
        // After a failure the mode stays Connecting, so DeliverConnect still reports the error;
        // the owner must Close before it can Connect again.
        if (error == 0) {
            m_mode = Mode::Connected;
            m_pReadNotifier->setEnabled(true);
            Post(&CAsyncSocket::DeliverSend);
        }
        Post(&CAsyncSocket::DeliverConnect);
        return;
    }
    Post(&CAsyncSocket::DeliverSend);
}

void CAsyncSocket::Drain()
{
    if (m_mode != Mode::Connected || m_bPeerClosed)
        return;
    char chunk[4096];
    while (m_abInbox.size() < kInboxLimit) {
        // Keeps the inbox from passing the limit: with 65000 bytes held, at most 536 are read
        // although the chunk has 4096.
        const size_t room = size_t(std::min<qsizetype>(sizeof chunk, kInboxLimit - m_abInbox.size()));
        const ssize_t n = ::recv(m_hSocket, chunk, room, MSG_DONTWAIT);
        if (n > 0) {
            m_abInbox.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The end of the stream, or a reset: either way the peer is gone.
        m_bPeerClosed = true;
        // 0 for an orderly end, the socket's error (ECONNRESET, say) otherwise; OnClose receives
        // it.
        m_nPeerCloseError = n < 0 ? errno : 0;
        break;
    }
    // An ended stream stays readable for good, so the notifier must go off or it would fire
    // endlessly.
    m_pReadNotifier->setEnabled(!m_bPeerClosed && m_abInbox.size() < kInboxLimit);
}

// Called after whatever may change the inbox or the flags. Ten bytes followed by a close post one
// receive event first; when OnReceive reads all ten, the inbox is empty and the Schedule at the
// end of Receive posts the close. If it reads four, a second receive event is posted instead and
// the close waits.
void CAsyncSocket::Schedule()
{
    if (m_mode != Mode::Connected)
        return;
    // At most one receive event is under way, and after it none until the owner calls Receive.
    if (!m_abInbox.isEmpty() && m_bReadArmed && !m_bReceivePosted) {
        m_bReceivePosted = true;
        m_bReadArmed = false;
        Post(&CAsyncSocket::DeliverReceive);
    }
    // The close comes after the data that preceded it, unless the owner has
    // stopped reading (no receive event pending and none armed).
    const bool readerStopped = !m_bReadArmed && !m_bReceivePosted && m_nReceiveDepth == 0;
    if (m_bPeerClosed && !m_bClosePosted && (m_abInbox.isEmpty() || readerStopped)) {
        m_bClosePosted = true;
        Post(&CAsyncSocket::DeliverClose);
    }
}

CAsyncSocket::CHoldEvents::CHoldEvents()
{
    ++g_nHolds;
}

CAsyncSocket::CHoldEvents::~CHoldEvents()
{
    if (--g_nHolds > 0)
        return;
    // Posted again in the order they came, behind nothing they came after.
    std::vector<CHeldEvent> held;
    // The list is emptied before anything is posted. The events go through DeliverOrKeep again, so
    // a hold begun before they arrive keeps them once more.
    held.swap(g_held);
    for (CHeldEvent& event : held) {
        if (event.context)
            PostHeld(event.context.data(), std::move(event.deliver));
    }
}

// Lets other work take its turn among the socket's events: same queue, same holds, dropped if the
// socket is destroyed.
void CAsyncSocket::PostToOwner(std::function<void()> deliver)
{
    PostHeld(&m_context, std::move(deliver));
}

void CAsyncSocket::Post(void (CAsyncSocket::*deliver)())
{
    PostHeld(&m_context, [this, deliver] { (this->*deliver)(); });
}

void CAsyncSocket::DeliverReceive()
{
    // Cleared before the handler runs, so that a Receive inside it can post the next event.
    m_bReceivePosted = false;
    if (m_mode != Mode::Connected)
        return;
    // An earlier Receive may have taken the data this event announced; the handler is then not
    // called for nothing.
    if (m_abInbox.isEmpty()) {
        Schedule();
        return;
    }
    const std::shared_ptr<bool> alive = m_pAlive;
    const quint64 callsBefore = m_nReceiveCalls;
    ++m_nReceiveDepth;
    OnReceive(0);
    // The handler may have destroyed the socket; from here on no member may be touched unless the
    // flag still holds.
    if (!*alive)
        return;
    --m_nReceiveDepth;
    // Depth exceeds one when a handler runs an event loop of its own. If the inner OnReceive
    // returns without reading, depth falls from 2 to 1 with the call count unchanged, and the
    // event is marked as swallowed. Once the outer handler returns, depth is 0 and the event is
    // armed again.
    if (m_nReceiveCalls == callsBefore && m_nReceiveDepth > 0) {
        // The handler of an outer event is still busy with its data; serve this
        // event again once it has returned.
        m_bSwallowedEvent = true;
    }
    if (m_nReceiveDepth == 0 && m_bSwallowedEvent) {
        m_bSwallowedEvent = false;
        m_bReadArmed = true;
    }
    Schedule();
}

void CAsyncSocket::DeliverSend()
{
    if (m_mode == Mode::Connected)
        OnSend(0);
}

void CAsyncSocket::DeliverAccept()
{
    if (m_mode == Mode::Listening)
        OnAccept(0);
}

void CAsyncSocket::DeliverConnect()
{
    if (m_mode == Mode::Connected || m_mode == Mode::Connecting)
        OnConnect(m_nConnectError);
}

// Does not close the handle: that is left to the owner, who can still read what the inbox holds.
void CAsyncSocket::DeliverClose()
{
    if (m_mode == Mode::Connected)
        OnClose(m_nPeerCloseError);
}
