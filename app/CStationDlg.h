#pragma once

#include "CAnimation.h"
#include "CCloseButton.h"
#include "CListenSocket.h"
#include "IPhoneAcceptor.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>

// The station window: waits for phones on port 8000 and runs one station
// cycle per phone: label entry, the test dialog, and the phone's result line
// under "Last phone:". A small blue window without a caption, laid out in
// dialog units of Verdana 10 points, that the operator drags by its background.
class CStationDlg : public QDialog, public IPhoneAcceptor
{
    Q_OBJECT

public:
    static constexpr quint16 kStationPort = 8000;
    static constexpr int kBacklog = 5;
    // What exec() returns when the window could not start waiting for phones.
    static constexpr int kStartFailed = -1;
    static constexpr QRgb kBackground = 0xff0080c0; // RGB(0,128,192)
    static constexpr int kFrameWidth = 3;            // the modal frame around the client area
    // Resource 136, the waiting clip.
    static constexpr const char* kAnimationClip = ":/station/animation.png";

    // The program's icon (group 128).
    static QIcon Icon();
    // The template's font and that of the status text and Close, for a screen
    // of the given logical resolution.
    static QFont TemplateFont();
    static QFont StatusFont(int logicalDpiY);

    explicit CStationDlg(QWidget* parent = nullptr);
    ~CStationDlg() override;

    // Opens the window (listening starts) and runs it until Close or Esc.
    // When the port cannot be used, says so in a box and returns kStartFailed
    // without showing the window.
    int exec() override;

    void OnPhoneAccept() override;
    // Takes the oldest waiting connection into the given socket.
    void AcceptInto(CAsyncSocket& socket) override;

    // The port the window listens on when it opens; tests and trials change it.
    static void SetListenPort(quint16 port);

    QLabel m_stLastPhone;   // control 1000
    CAnimation m_ctlAnimate; // control 1004
    QLabel m_stStatus;      // control 1005
    QLabel m_stLabel;
    CCloseButton m_btnClose; // control 2, the cancel command
    CListenSocket m_listenSocket;

    void setVisible(bool visible) override;

protected:
    bool OnInitDialog();
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Dragging by the background: where the pointer and the window's corner
    // were at the press.
    bool m_bDragging = false;
    QPoint m_ptDragStart;
    QPoint m_ptCornerAtStart;
};
