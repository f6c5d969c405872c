#pragma once

#include "CAsyncSocket.h"
#include "CLinkClock.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

// The station's end of the TCP connection to one phone under test. Messages
// travel as frames: a 4-byte big-endian length, then 1 to 1024 bytes of text
// (Latin-1). Received frames are handed to the subclass one message at a time;
// sent frames go through a queue that holds one frame. A send that fails
// closes the link, and OnPhoneDisconnected follows from the event loop.
class QSocketNotifier;

class CSocketPhone : public CAsyncSocket
{
public:
    static constexpr int kMaxPayload = 1024;
    static constexpr int kFrameHeader = 4;
    // A phone silent for longer than this is taken as disconnected; the
    // watchdog looks that often.
    static constexpr quint32 kWatchdogMs = 3000;

    CSocketPhone();
    ~CSocketPhone() override;

    virtual bool OnPhoneConnected() = 0;
    virtual bool OnPhoneMessage(const QString& text) = 0;
    virtual bool OnPhoneDisconnected() = 0;

    // The link watchdog: from the start on, more than kWatchdogMs without a
    // receive event runs the close handling (OnClose(0)) on this object's
    // thread, as if the phone had closed the connection.
    void StartWatchdog();
    void PauseWatchdog();
    void ResumeWatchdog();
    // How many times the watchdog has woken and looked at the link, counted
    // once it has done what the look called for: tests that move the clock
    // on wait for this.
    unsigned WatchdogLooks() const { return m_nWatchdogLooks.load(); }

    // The clock the link and its watchdog go by: the machine's monotonic one
    // unless another is set, before the watchdog starts; it must outlive the
    // link.
    void SetClock(CLinkClock& clock);
    CLinkClock& Clock() const { return *m_pClock; }

    bool SendCommand(const QString& text);
    void AsyncSendBuff(const char* data, int length);

    int Receive(void* buffer, int length, int flags = 0) override;
    int Send(const void* buffer, int length, int flags = 0) override;

protected:
    void OnReceive(int errorCode) override;
    void OnSend(int errorCode) override;
    void OnConnect(int errorCode) override;
    void OnClose(int errorCode) override;

    void SendPump();

    // On the link's clock. Read by the link watchdog's thread, hence atomic.
    std::atomic<quint32> m_dwLastRecv{0};
    unsigned char m_abSendFrame[kFrameHeader + kMaxPayload];
    int m_nSendTotal = 0;
    int m_nSendDone = 0;
    unsigned char m_abRecvBuf[kFrameHeader + kMaxPayload];
    int m_nRecvWanted = kFrameHeader;
    int m_nRecvGot = 0;
    bool m_bRecvLength = true;
    // Where the watchdog posts the close: the writing end of a pipe that this
    // object's thread watches (the reading end in m_pCloseNotifier).
    std::atomic<int> m_hSocketWnd{-1};
    std::atomic<bool> m_bWatchdogRun{false};
    std::atomic<bool> m_bWatchdogPause{false};

private:
    void WatchdogThread();
    void StopWatchdogThread();
    void PostedClose();
    // After a failed send closed the socket: the close handling without the close.
    void SendFailedClose();

    CLinkClock* m_pClock = &CLinkClock::Steady();
    std::atomic<unsigned> m_nWatchdogLooks{0};
    std::thread m_watchdog;
    std::mutex m_watchdogMutex;
    std::condition_variable m_watchdogWake;
    bool m_bWatchdogQuit = false; // under m_watchdogMutex: the object is going away
    int m_nCloseRead = -1;
    QSocketNotifier* m_pCloseNotifier = nullptr;
};
