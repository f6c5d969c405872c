#pragma once

#include "CListenSocket.h"
#include "IPhoneAcceptor.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

// The station window: waits for phones on port 8000 and runs one station
// cycle per phone: label entry, the test dialog, and the phone's result line
// under "Last phone:".
class CStationDlg : public QDialog, public IPhoneAcceptor
{
    Q_OBJECT

public:
    static constexpr quint16 kStationPort = 8000;
    static constexpr int kBacklog = 5;

    explicit CStationDlg(QWidget* parent = nullptr);
    ~CStationDlg() override;

    // Opens the window (listening starts) and runs it until Close, Esc or Enter.
    int exec() override;

    void OnPhoneAccept() override;
    // Takes the oldest waiting connection into the given socket.
    void AcceptInto(CAsyncSocket& socket);

    // The port the window listens on when it opens; tests and trials change it.
    static void SetListenPort(quint16 port);

    QLabel m_stLastPhone;   // control 1000
    QLabel m_ctlAnimate;    // control 1004
    QLabel m_stStatus;      // control 1005
    QLabel m_stLabel;
    QPushButton m_btnClose; // control 2, the cancel command
    CListenSocket m_listenSocket;

protected:
    bool OnInitDialog();
};
