#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The far end of a connection in tests: a plain non-blocking client socket
// that writes exactly the bytes it is given, so tests control how frames are
// cut into packets.
class CTestPeer
{
public:
    CTestPeer() = default;
    ~CTestPeer();
    CTestPeer(const CTestPeer&) = delete;
    CTestPeer& operator=(const CTestPeer&) = delete;

    // receiveBuffer > 0 shrinks the receive buffer before connecting, so that a
    // peer that does not read soon makes the other side's sends block.
    bool Connect(const QString& address, quint16 port, int receiveBuffer = 0);
    bool Write(const QByteArray& bytes);
    // Takes whatever has arrived, without waiting.
    QByteArray ReadAvailable();
    // Waits (running the event loop) until at least n bytes have arrived in total.
    bool WaitForBytes(qsizetype n, int timeoutMs = 5000);
    // Closes gracefully, or with a reset when abort is true.
    void Close(bool abort = false);
    bool PeerClosed() const { return m_bPeerClosed; }
    // This end's port, 0 while not connected: tells which accepted connection is this peer's.
    quint16 LocalPort() const;

    QByteArray m_abReceived; // everything read so far

    static QByteArray Frame(const QByteArray& payload);
    static QByteArray Length(qint32 length);
    // Cuts complete frames off the front of a stream.
    static QList<QByteArray> Frames(const QByteArray& stream);

private:
    int m_fd = -1;
    bool m_bPeerClosed = false;
};
