#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// The phone's end of a real TCP connection, read by a thread of its own so
// that a frame's arrival is stamped the moment the kernel hands it over,
// whatever the station's thread is doing. It answers "START" with its MAC2
// report and the end command with "END0", as a phone that passes does;
// everything else the benchmark sends itself.
class CBenchPhone
{
public:
    struct Frame {
        QByteArray text;
        std::int64_t at = 0;
    };

    explicit CBenchPhone(QByteArray mac2 = QByteArray(), bool answer = true);
    ~CBenchPhone();

    bool Connect(quint16 port);
    void Close();
    void Send(const QByteArray& text);

    // Frames received so far.
    qsizetype Count() const;
    Frame At(qsizetype index) const;
    // Runs the caller's event loop until frame number index has arrived (or
    // the connection has ended); its arrival time, 0 when it never came.
    std::int64_t WaitFor(qsizetype index);
    // The same for the first frame from position from on that starts with text.
    std::int64_t WaitFor(const QByteArray& text, qsizetype from = 0);
    bool Ended() const { return m_bEnded; }

private:
    void Read();

    QByteArray m_abMac2;
    bool m_bAnswer;
    int m_fd = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<Frame> m_frames;
    std::atomic<bool> m_bEnded{false};
    QObject m_waker; // lives on the caller's thread; a posted event wakes its loop
};

// Stamps when a widget has been repainted: the first paint event after Arm()
// posts a marker that runs once that paint (and its flush) are over.
class CPaintProbe : public QObject
{
public:
    explicit CPaintProbe(QObject* widget);
    void Arm();
    // Runs the event loop until the armed repaint is over; its time.
    std::int64_t Wait();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_bArmed = false;
    bool m_bSeen = false;
    std::int64_t m_done = 0;
};
