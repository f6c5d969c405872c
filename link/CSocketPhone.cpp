#include "CSocketPhone.h"

#include "CMessageBox.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcLink, "morvane.link", QtInfoMsg)

namespace {
// The link's own messages are fixed English texts, not operator texts.
const char kReadError[] = "Socket Error. Unable to read data.";
const char kSendError[] = "Server Socket failed to send: %1";
const char kQueueFull[] = "CSocketPhone::AsyncSendBuff() can't accept more data\n";
const char kNotLatin1[] = "CSocketPhone::SendCommand() can't send a character above code 255\n";
}

CSocketPhone::CSocketPhone() = default;

CSocketPhone::~CSocketPhone()
{
    // The thread may be asleep for seconds: wake it and wait, which is at once.
    StopWatchdogThread();
    delete m_pCloseNotifier;
    if (m_nCloseRead >= 0)
        ::close(m_nCloseRead);
    if (m_hSocketWnd >= 0)
        ::close(m_hSocketWnd);
}

void CSocketPhone::StartWatchdog()
{
    StopWatchdogThread();
    if (!m_pCloseNotifier) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            qCWarning(lcLink, "no watchdog: cannot make its pipe (%s)", strerror(errno));
            return;
        }
        m_nCloseRead = fds[0];
        m_hSocketWnd = fds[1];
        m_pCloseNotifier = new QSocketNotifier(m_nCloseRead, QSocketNotifier::Read, EventContext());
        QObject::connect(m_pCloseNotifier, &QSocketNotifier::activated, EventContext(), [this] { PostedClose(); });
    }
    m_bWatchdogPause = false;
    m_bWatchdogRun = true;
    m_dwLastRecv = m_pClock->NowMs();
    m_bWatchdogQuit = false;
    m_watchdog = std::thread(&CSocketPhone::WatchdogThread, this);
}

// On this object's thread: the watchdog found the link silent.
void CSocketPhone::PostedClose()
{
    int socket = kInvalidSocket;
    bool posted = false;
    while (::read(m_nCloseRead, &socket, sizeof socket) == sizeof socket)
        posted = true;
    // Only for the connection it watched, and only while that is open.
    if (!posted || socket == kInvalidSocket || m_hSocket != socket)
        return;
    qCInfo(lcLink, "no sign of life for more than %u ms: taken as disconnected", unsigned(kWatchdogMs));
    OnClose(0);
}

void CSocketPhone::SetClock(CLinkClock& clock)
{
    // The watchdog's thread reads the clock without a lock.
    Q_ASSERT(!m_watchdog.joinable());
    m_pClock = &clock;
}

void CSocketPhone::PauseWatchdog()
{
    m_bWatchdogPause = true;
}

void CSocketPhone::ResumeWatchdog()
{
    // The pause does not count as silence.
    m_dwLastRecv = m_pClock->NowMs();
    m_bWatchdogPause = false;
}

void CSocketPhone::StopWatchdogThread()
{
    if (!m_watchdog.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_watchdogMutex);
        m_bWatchdogQuit = true;
    }
    m_watchdogWake.notify_all();
    m_watchdog.join();
}

// Runs on the watchdog's own thread: it only reads the link's atomics and
// writes to the pipe the link's thread watches; that thread does all the work.
void CSocketPhone::WatchdogThread()
{
    CLinkClock& clock = *m_pClock;
    std::unique_lock<std::mutex> lock(m_watchdogMutex);
    while (m_bWatchdogRun) {
        // Woken early when the object goes away or the close handling has run.
        if (clock.WaitUntil(m_watchdogWake, lock, clock.NowMs() + kWatchdogMs,
                            [this] { return m_bWatchdogQuit || !m_bWatchdogRun; }))
            return;
        // Unsigned difference: right across the tick count's wrap-around too.
        const bool silent = !m_bWatchdogPause && quint32(clock.NowMs() - m_dwLastRecv) > kWatchdogMs;
        if (silent) {
            const int socket = m_hSocket;
            // A link closed other than by its close handling gets none.
            if (m_bWatchdogRun && socket != kInvalidSocket) {
                // A pipe write of a few bytes is atomic; a full pipe means a close is already on its way.
                [[maybe_unused]] const ssize_t written = ::write(m_hSocketWnd, &socket, sizeof socket);
            }
        }
        m_nWatchdogLooks.fetch_add(1);
        if (silent)
            return;
    }
}

int CSocketPhone::Receive(void* buffer, int length, int flags)
{
    qCDebug(lcLink, "CSocketPhone::Receive");
    return CAsyncSocket::Receive(buffer, length, flags);
}

int CSocketPhone::Send(const void* buffer, int length, int flags)
{
    qCDebug(lcLink, "CSocketPhone::Send");
    return CAsyncSocket::Send(buffer, length, flags);
}

void CSocketPhone::OnReceive(int)
{
    m_dwLastRecv = m_pClock->NowMs();
    // While a message is being handled (it may show a modal box) the piece
    // counts as complete, so a nested event reads nothing.
    if (m_nRecvGot >= m_nRecvWanted)
        return;

    const int got = Receive(m_abRecvBuf + m_nRecvGot, m_nRecvWanted - m_nRecvGot, 0);
    if (got <= 0) {
        if (got < 0 && GetLastError() == kWouldBlock)
            return;
        qCWarning(lcLink, "receive failed (result %d, error %d); reading stops", got, GetLastError());
        m_nRecvGot = m_nRecvWanted; // nothing more is read on this connection
        CMessageBox::Show(QString::fromLatin1(kReadError));
        return;
    }

    m_nRecvGot += got;
    if (m_nRecvGot < m_nRecvWanted)
        return;

    if (m_bRecvLength) {
        const qint32 length = qFromBigEndian<qint32>(m_abRecvBuf);
        if (length < 1 || length > kMaxPayload) {
            // A conforming phone never sends this; the stream cannot be trusted
            // past it, so reading stops as after a failed read.
            qCWarning(lcLink, "frame length %d out of range; reading stops", int(length));
            m_nRecvWanted = m_nRecvGot = kFrameHeader;
            CMessageBox::Show(QString::fromLatin1(kReadError));
            return;
        }
        m_nRecvWanted = length;
    } else {
        m_abRecvBuf[m_nRecvWanted] = 0;
        const char* text = reinterpret_cast<const char*>(m_abRecvBuf);
        OnPhoneMessage(QString::fromLatin1(text, qsizetype(std::strlen(text))));
        m_nRecvWanted = kFrameHeader;
    }
    m_nRecvGot = 0;
    m_bRecvLength = !m_bRecvLength;
}

bool CSocketPhone::SendCommand(const QString& text)
{
    // One byte per character, up to the first zero.
    qsizetype length = text.indexOf(QChar(0));
    if (length < 0)
        length = text.size();
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t code = text.at(i).unicode();
        if (code > 0xFF) {
            // Sending a substitute would corrupt the message, a password hash perhaps.
            CMessageBox::Show(QString::fromLatin1(kNotLatin1));
            return true;
        }
        bytes[i] = char(code);
    }
    // Longer texts reach AsyncSendBuff whole, which refuses them.
    AsyncSendBuff(bytes.constData(), int(std::min<qsizetype>(length, kMaxPayload + 1)));
    return true;
}

void CSocketPhone::AsyncSendBuff(const char* data, int length)
{
    if (m_nSendTotal != 0 || length > kMaxPayload || length < 0) {
        CMessageBox::Show(QString::fromLatin1(kQueueFull));
        return;
    }
    qToBigEndian<qint32>(length, m_abSendFrame);
    if (length > 0)
        std::memcpy(m_abSendFrame + kFrameHeader, data, size_t(length));
    m_nSendTotal = length + kFrameHeader;
    m_nSendDone = 0;
    SendPump();
}

void CSocketPhone::SendPump()
{
    while (m_nSendDone < m_nSendTotal) {
        const int sent = Send(m_abSendFrame + m_nSendDone, m_nSendTotal - m_nSendDone, 0);
        if (sent > 0) {
            m_nSendDone += sent;
            continue;
        }
        const int error = GetLastError();
        if (sent < 0 && error == kWouldBlock)
            return; // the next send event goes on from here
        const QString text = QString::fromLatin1(kSendError).arg(sent < 0 ? error : 0);
        Close();
        CMessageBox::Show(text);
        // The queue stays blocked: this connection sends nothing more.
        m_nSendDone = 0;
        m_nSendTotal = kFrameHeader;
        // The link is dead: its end is handled like a phone's close, once the
        // handler that sent has returned.
        PostToOwner([this] { SendFailedClose(); });
        return;
    }
    if (m_nSendDone == m_nSendTotal)
        m_nSendDone = m_nSendTotal = 0;
}

void CSocketPhone::OnSend(int errorCode)
{
    qCDebug(lcLink, "CSocketPhone::OnSend");
    SendPump();
    CAsyncSocket::OnSend(errorCode);
}

void CSocketPhone::OnConnect(int)
{
    OnPhoneConnected();
}

void CSocketPhone::SendFailedClose()
{
    m_bWatchdogRun = false;
    m_watchdogWake.notify_all();
    OnPhoneDisconnected();
}

void CSocketPhone::OnClose(int errorCode)
{
    m_bWatchdogRun = false;
    m_watchdogWake.notify_all();
    ShutDown(sends);
    Close();
    OnPhoneDisconnected();
    CAsyncSocket::OnClose(errorCode);
}
