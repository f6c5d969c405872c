#pragma once

#include "CAsyncSocket.h"
#include "CBenchPhone.h"
#include "CTestDlg.h"
#include "IPhoneAcceptor.h"

#include <QImage>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>

#include <functional>

// The test dialog as the station runs it, started without its own modal
// loop so that the benchmark can drive it from the main loop.
class CBenchTestDlg : public CTestDlg
{
public:
    using CTestDlg::CTestDlg;
    void Start() { OnInitDialog(); }
    void EndDialog(int result) override
    {
        m_bEnded = true;
        CTestDlg::EndDialog(result);
    }
    bool m_bEnded = false;
};

// Whole test runs of the real test dialog against a CBenchPhone over
// loopback, on the database the current settings name. The phone's MAC
// address comes from a neighbour table file that lists the loopback peer.
class CBenchStation : public IPhoneAcceptor
{
public:
    struct Hooks {
        // At the keyboard step; must leave the keyboard test (default: every key pressed and released).
        std::function<void(CBenchTestDlg&, CBenchPhone&)> keyboard;
        // At each question step 1 to 13; must answer (default: a click on Yes).
        std::function<void(CBenchTestDlg&, CBenchPhone&, int step)> answer;
    };

    bool Setup(const QString& folder, QString& why);
    // One run from the phone's connection to its unplugging; false when it
    // did not pass.
    bool Run(const Hooks& hooks);

    void OnPhoneAccept() override {}
    void AcceptInto(CAsyncSocket& socket) override { m_listener.Accept(socket); }

    static void PressAllKeys(CBenchPhone& phone, CBenchTestDlg& dlg);
    static void ClickYes(CBenchTestDlg& dlg);
    // Every key code of the phone, in the key map's order.
    static QList<quint32> KeyCodes();
    // The command of question step 1 to 13.
    static QByteArray Command(int step);

private:
    bool NextPhone();

    CAsyncSocket m_listener;
    quint16 m_nPort = 0;
    QString m_strTable;
    int m_nPhone = 0;
    QString m_strMac;
    QString m_strMac2;
};

// The bare program every window figure is compared with: a Qt Widgets
// window with a button and a 561×361 image, and a socket to a phone. A
// click writes a frame and repaints the image; a frame from the phone
// repaints the image.
class CBareWindow : public QWidget
{
public:
    CBareWindow();
    ~CBareWindow() override;
    bool Connect(CBenchPhone& phone);
    void SendFrame(const QByteArray& text);
    // What a click does; by default sends m_abFrame and repaints the image.
    std::function<void()> m_onClick;
    QByteArray m_abFrame = "LED1G";

    QPushButton m_button;
    QWidget* m_pImage = nullptr;

private:
    void OnReadable();
    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QByteArray m_abReceived;
};
