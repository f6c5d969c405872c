/*
 * A TCP client on plain POSIX sockets, with helpers for frames made of a four-byte big-endian
 * length and a payload. Connect comes first; reads then collect in m_abReceived, which
 * WaitForBytes measures and which can be handed to Frames.
 */
#include "CTestPeer.h"

#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CTestPeer::~CTestPeer()
{
    Close();
}

bool CTestPeer::Connect(const QString& address, quint16 port, int receiveBuffer)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    const QByteArray ascii = address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    // Only numeric addresses are accepted, IPv4 first and then IPv6; host names are not looked up.
    if (inet_pton(AF_INET, ascii.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, ascii.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    } else {
        return false;
    }
    m_fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // This has to come before connect, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Loopback connects complete at once; the listener's backlog takes them.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool CTestPeer::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The socket is a blocking one, so this waits while the other side's buffers are full, and
        // it may take only part of the bytes. MSG_NOSIGNAL turns a broken connection into an error
        // instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray CTestPeer::ReadAvailable()
{
    QByteArray fresh;
    char chunk[65536];
    while (m_fd >= 0 && !m_bPeerClosed) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            fresh.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the orderly end of the stream, and errors such as a reset count as closed too.
        // EAGAIN only says that nothing is there at the moment.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_bPeerClosed = true;
        break;
    }
    m_abReceived += fresh;
    return fresh;
}

bool CTestPeer::WaitForBytes(qsizetype n, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            ReadAvailable();
            return m_abReceived.size() >= n;
        },
        timeoutMs);
}

quint16 CTestPeer::LocalPort() const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void CTestPeer::Close(bool abort)
{
    if (m_fd < 0)
        return;
    if (abort) {
        const linger hard{1, 0}; // close with a reset instead of a FIN
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(m_fd);
    m_fd = -1;
}

QByteArray CTestPeer::Length(qint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<qint32>(length, bytes.data());
    return bytes;
}

QByteArray CTestPeer::Frame(const QByteArray& payload)
{
    return Length(qint32(payload.size())) + payload;
}

QList<QByteArray> CTestPeer::Frames(const QByteArray& stream)
{
    QList<QByteArray> frames;
    qsizetype at = 0;
    // The bytes 00 00 00 02 'a' 'b' 00 00 give one frame, "ab": at moves to 6, and the two bytes
    // left are too few for a length.
    while (stream.size() - at >= 4) {
        const qint32 length = qFromBigEndian<qint32>(stream.constData() + at);
        // A negative length or a payload still incomplete ends the cutting; the frames found so
        // far are returned.
        if (length < 0 || stream.size() - at - 4 < length)
            break;
        frames.append(stream.mid(at + 4, length));
        at += 4 + length;
    }
    return frames;
}
