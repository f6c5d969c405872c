#include "CPhoneSim.h"

#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace
{
const QByteArray kAlive = QByteArrayLiteral("ALIVE");

// Commands the phone only acts on locally: nothing goes back to the station.
const QByteArray kLocalCommands[] = {
    QByteArrayLiteral("LED1R"), QByteArrayLiteral("LED1G"), QByteArrayLiteral("LED1O"), QByteArrayLiteral("LED2R"),
    QByteArrayLiteral("LED2G"), QByteArrayLiteral("LED2O"), QByteArrayLiteral("DIS0"),  QByteArrayLiteral("DIS1"),
    QByteArrayLiteral("DIS2"),  QByteArrayLiteral("AUDHS"), QByteArrayLiteral("AUDHM"), QByteArrayLiteral("AUDPS"),
    QByteArrayLiteral("AUDPM"),
};

// Keeps each output line readable and on one line whatever bytes arrive.
QByteArray Printable(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += ch;
        else
            out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// Flushed per line: whoever reads the output live sees each message at once.
void Print(const char* kind, const QByteArray& text)
{
    std::fprintf(stdout, "%s %s\n", kind, Printable(text).constData());
    std::fflush(stdout);
}

void PrintError(const QString& error)
{
    std::fprintf(stderr, "phonesim: %s\n", error.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

CPhoneSim::CPhoneSim(const CPhoneSimOptions& options, QObject* parent)
    : QObject(parent), m_options(options), m_socket(new QTcpSocket(this))
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(m_options.connectTimeoutMs);
    m_aliveTimer.setInterval(m_options.aliveMs);
    m_keyTimer.setInterval(m_options.keyDelayMs);

    connect(m_socket, &QTcpSocket::connected, this, &CPhoneSim::OnConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &CPhoneSim::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &CPhoneSim::OnDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &CPhoneSim::OnError);
    connect(&m_connectTimer, &QTimer::timeout, this, &CPhoneSim::OnConnectTimeout);
    connect(&m_aliveTimer, &QTimer::timeout, this, [this] { Send(kAlive); });
    connect(&m_keyTimer, &QTimer::timeout, this, &CPhoneSim::OnKeyTimer);
}

CPhoneSim::~CPhoneSim()
{
    // No slot of ours may run while the socket goes down with us.
    m_socket->disconnect(this);
}

void CPhoneSim::Start()
{
    Print("info", QStringLiteral("connecting to %1 port %2").arg(m_options.host).arg(m_options.port).toLatin1());
    m_connectTimer.start();
    m_socket->connectToHost(m_options.host, m_options.port);
}

void CPhoneSim::OnConnected()
{
    m_connectTimer.stop();
    m_connected = true;
    // Each frame should leave as soon as it is written, not wait for the next one.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Print("info", QStringLiteral("connected to %1 port %2")
                      .arg(m_socket->peerAddress().toString())
                      .arg(m_socket->peerPort())
                      .toLatin1());
    if (m_options.aliveMs > 0)
        m_aliveTimer.start();
}

void CPhoneSim::OnReadyRead()
{
    // Reads only what the current frame still needs, so no more than one
    // payload is ever held, and a bad length is caught before its payload.
    while (!m_finished && !m_closing && m_socket->bytesAvailable() > 0) {
        if (m_header.size() < 4) {
            m_header += m_socket->read(4 - m_header.size());
            if (m_header.size() < 4)
                return;
            const qint32 length = qFromBigEndian<qint32>(m_header.constData());
            if (length < 1 || length > MaxPayload) {
                Fail(ExitProtocol, QStringLiteral("protocol error: the station sent a frame length of %1, outside "
                                                  "1 to %2; disconnecting")
                                       .arg(length)
                                       .arg(MaxPayload));
                return;
            }
            m_expected = length;
            m_payload.clear();
            m_payload.reserve(length);
        }
        m_payload += m_socket->read(m_expected - m_payload.size());
        if (m_payload.size() < m_expected)
            return;

        QByteArray message = m_payload;
        m_header.clear();
        m_payload.clear();
        const qsizetype zero = message.indexOf('\0');
        if (zero >= 0)
            message.truncate(zero);
        HandleMessage(message);
    }
}

void CPhoneSim::HandleMessage(const QByteArray& message)
{
    Print("recv", message);

    if (!m_options.disconnectAfter.isEmpty() && message.startsWith(m_options.disconnectAfter)) {
        Print("info", "closing the connection after " + Printable(message));
        StopSending();
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    if (!m_silent && !m_options.silentAfter.isEmpty() && message.startsWith(m_options.silentAfter)) {
        Print("info", "silent from now on after " + Printable(message));
        StopSending();
        m_silent = true;
        return;
    }

    if (message == "START") {
        Send("MAC2" + m_options.mac2);
    } else if (message == "KBD1") {
        // A repeated KBD1 while keys are still being reported changes nothing;
        // one after the sequence has ended plays it again.
        if (!m_keyTimer.isActive() && !m_options.keys.isEmpty() && !m_silent) {
            m_keyEvent = 0;
            m_keyTimer.start();
        }
    } else if (message == "KBD0") {
        // Reporting is off: a key already pressed is not reported released.
        m_keyTimer.stop();
    } else if (message.startsWith("END1")) {
        m_endCommand = message;
        if (m_options.endCode)
            Send("END" + QByteArray::number(*m_options.endCode));
    } else if (std::find(std::begin(kLocalCommands), std::end(kLocalCommands), message) == std::end(kLocalCommands)) {
        Print("info", "unknown command, ignored");
    }
}

void CPhoneSim::OnKeyTimer()
{
    const qsizetype count = m_options.keys.size() * 2;
    if (m_keyEvent >= count) {
        m_keyTimer.stop();
        return;
    }
    const quint16 code = m_options.keys.at(m_keyEvent / 2);
    const char direction = m_keyEvent % 2 == 0 ? 'D' : 'U';
    ++m_keyEvent;
    if (m_keyEvent >= count)
        m_keyTimer.stop();
    Send("KBD" + QByteArray(1, direction) + QByteArray::number(code, 16).rightJustified(4, '0').toUpper());
}

void CPhoneSim::Send(const QByteArray& message)
{
    if (m_silent || m_closing || m_finished || !m_connected)
        return;
    Q_ASSERT(!message.isEmpty() && message.size() <= MaxPayload);

    QByteArray frame(4, '\0');
    qToBigEndian<qint32>(qint32(message.size()), frame.data());
    frame += message;

    if (m_options.byteByByte) {
        for (char c : frame) {
            m_socket->write(&c, 1);
            m_socket->flush();
        }
    } else {
        m_socket->write(frame);
        m_socket->flush();
    }
    // One a second would bury the messages a trial is about.
    if (m_options.verbose || message != kAlive)
        Print("send", message);
}

void CPhoneSim::StopSending()
{
    m_aliveTimer.stop();
    m_keyTimer.stop();
}

void CPhoneSim::OnDisconnected()
{
    if (m_finished)
        return;
    if (!m_header.isEmpty())
        PrintError(QStringLiteral("warning: the connection closed in the middle of a frame"));
    Print("info", m_closing ? "connection closed" : "connection closed by the station");
    Finish(ExitClosed);
}

void CPhoneSim::OnError(QAbstractSocket::SocketError error)
{
    if (m_finished)
        return;
    if (!m_connected) {
        Fail(ExitConnection, QStringLiteral("could not connect to %1 port %2: %3")
                                 .arg(m_options.host)
                                 .arg(m_options.port)
                                 .arg(m_socket->errorString()));
        return;
    }
    // A close by the station is the normal end; disconnected() follows.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    Fail(ExitConnection, QStringLiteral("connection error: %1").arg(m_socket->errorString()));
}

void CPhoneSim::OnConnectTimeout()
{
    if (m_connected || m_finished)
        return;
    Fail(ExitConnection, QStringLiteral("could not connect to %1 port %2: no connection within %3 ms")
                             .arg(m_options.host)
                             .arg(m_options.port)
                             .arg(m_options.connectTimeoutMs));
}

void CPhoneSim::Fail(int exitCode, const QString& error)
{
    if (m_finished)
        return;
    PrintError(error);
    Finish(exitCode);
}

void CPhoneSim::Finish(int exitCode)
{
    // Set first: aborting the socket below re-enters through its signals.
    m_finished = true;
    m_connectTimer.stop();
    StopSending();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    emit Finished(exitCode);
}
