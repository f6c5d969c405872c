#pragma once

#include "CPhoneSimOptions.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One simulated phone: connects to the station, answers its commands as the
// factory test firmware would, and logs every message on standard output.
// Finished() reports the process exit status once the connection is over.
class CPhoneSim : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { ExitClosed = 0, ExitConnection = 1, ExitUsage = 2, ExitProtocol = 3 };

    static constexpr int MaxPayload = 1024;

    explicit CPhoneSim(const CPhoneSimOptions& options, QObject* parent = nullptr);
    ~CPhoneSim() override;

    void Start();
    // The end command the station sent, its hash included; empty until one came.
    const QByteArray& EndCommand() const { return m_endCommand; }

signals:
    void Finished(int exitCode);

private:
    void OnConnected();
    void OnReadyRead();
    void OnDisconnected();
    void OnError(QAbstractSocket::SocketError error);
    void OnConnectTimeout();
    void OnKeyTimer();

    void HandleMessage(const QByteArray& message);
    void Send(const QByteArray& message);
    void StopSending();
    void Fail(int exitCode, const QString& error);
    void Finish(int exitCode);

    CPhoneSimOptions m_options;
    QTcpSocket* m_socket;
    QTimer m_connectTimer;
    QTimer m_aliveTimer;
    QTimer m_keyTimer;

    QByteArray m_header;  // the length bytes of the frame being received
    QByteArray m_payload; // its payload so far
    QByteArray m_endCommand;
    int m_expected = 0;   // its payload length, once the header is complete

    qsizetype m_keyEvent = 0; // next key report: key m_keyEvent / 2, press when even
    bool m_connected = false;
    bool m_silent = false;
    bool m_closing = false;
    bool m_finished = false;
};
