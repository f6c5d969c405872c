/*
 * Plays the phone's side of a TCP connection and stamps what arrives. Connect starts a thread that
 * runs Read, which cuts the byte stream into frames and appends them to m_frames under m_mutex.
 * The caller's thread finds frames by position and, while it waits, runs its own event loop; an
 * empty call queued to m_waker ends its sleep. CPaintProbe waits in the same way, and needs Arm
 * before the repaint and Wait after it.
 */
#include "CBenchPhone.h"

#include "CBenchStats.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CBenchPhone::CBenchPhone(QByteArray mac2, bool answer)
    : m_abMac2(std::move(mac2))
    , m_bAnswer(answer)
{
}

CBenchPhone::~CBenchPhone()
{
    Close();
}

bool CBenchPhone::Connect(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_bEnded = false;
    m_thread = std::thread([this] { Read(); });
    return true;
}

void CBenchPhone::Close()
{
    // The shutdown makes Read's recv report the end, so the join can finish. The descriptor is
    // closed after the join, because a number freed earlier could be reused while the thread still
    // reads from it.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    std::lock_guard lock(m_mutex);
    m_frames.clear();
}

void CBenchPhone::Send(const QByteArray& text)
{
    // A frame is a big-endian length and the text: "LED1G" goes out as 00 00 00 05 and five
    // letters, 9 bytes.
    QByteArray frame(4, '\0');
    const quint32 length = htonl(quint32(text.size()));
    std::memcpy(frame.data(), &length, 4);
    frame += text;
    qsizetype sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(m_fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            sent += n;
    }
}

void CBenchPhone::Read()
{
    QByteArray buffer;
    char chunk[4096];
    for (;;) {
        // The phone polls without sleeping: a blocked reader's wake-up (long
        // at times on a virtual machine) is the phone's, not the station's,
        // and would weigh on both sides of every pair.
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            break;
        }
        // Taken before any parsing; frames that came in one chunk share this time.
        const std::int64_t at = CBenchStats::Now();
        buffer.append(chunk, n);
        while (buffer.size() >= 4) {
            quint32 length = 0;
            std::memcpy(&length, buffer.constData(), 4);
            length = ntohl(length);
            if (buffer.size() < qsizetype(4 + length))
                break;
            const QByteArray text = buffer.mid(4, length);
            buffer.remove(0, 4 + length);
            // Answers leave from this thread, so they don't wait for the caller's event loop.
            if (m_bAnswer && text == "START")
                Send("MAC2" + m_abMac2);
            else if (m_bAnswer && text.startsWith("END1"))
                Send("END0");
            {
                // Stored before the wake-up is posted, so the woken loop finds the frame in the
                // list.
                std::lock_guard lock(m_mutex);
                m_frames.append({text, at});
            }
            QMetaObject::invokeMethod(&m_waker, [] {}, Qt::QueuedConnection);
        }
    }
    m_bEnded = true;
    QMetaObject::invokeMethod(&m_waker, [] {}, Qt::QueuedConnection);
}

qsizetype CBenchPhone::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

CBenchPhone::Frame CBenchPhone::At(qsizetype index) const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, as a later append may move the list's storage.
    return index < m_frames.size() ? m_frames[index] : Frame{};
}

std::int64_t CBenchPhone::WaitFor(qsizetype index)
{
    while (Count() <= index && !m_bEnded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return At(index).at;
}

std::int64_t CBenchPhone::WaitFor(const QByteArray& text, qsizetype from)
{
    for (qsizetype i = from;; ++i) {
        const std::int64_t at = WaitFor(i);
        // A time of 0 means the connection ended before frame i came, so the search stops there.
        if (at == 0 || At(i).text.startsWith(text))
            return at;
    }
}

CPaintProbe::CPaintProbe(QObject* widget)
{
    widget->installEventFilter(this);
}

void CPaintProbe::Arm()
{
    m_bArmed = true;
    m_bSeen = false;
    m_done = 0;
}

std::int64_t CPaintProbe::Wait()
{
    // Without an Arm and a paint after it, m_done stays 0 and this loop goes on.
    while (m_done == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_bArmed = false;
    return m_done;
}

bool CPaintProbe::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint && m_bArmed && !m_bSeen) {
        m_bSeen = true;
        // Queued behind the rest of this repaint and its flush.
        QMetaObject::invokeMethod(this, [this] { m_done = CBenchStats::Now(); }, Qt::QueuedConnection);
    }
    return false;
}
