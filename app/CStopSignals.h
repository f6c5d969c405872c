#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// The signals that end the station from outside (SIGTERM: a service stopped,
// the machine shutting down; SIGHUP: the session gone; SIGINT: Ctrl-C in a
// terminal) still end it as they would, killed by that signal, but first the
// main thread runs the given work: the embedded database is left at rest then,
// not with its write-ahead log beside it. The handler only writes to a
// socket the event loop watches, nested loops (a box open) included. Should
// the loop not come to it within kGraceSeconds (a call waiting on a locked
// file or a server), or a second signal come first, the process ends at once.
// A signal ignored when the station started (nohup) stays ignored.
class CStopSignals : public QObject
{
public:
    explicit CStopSignals(std::function<void()> beforeEnd, QObject* parent = nullptr);
    // The signals' earlier actions again.
    ~CStopSignals() override;

    static constexpr unsigned kGraceSeconds = 5;

private:
    void OnSignal();
    void End(int signal);

    std::function<void()> m_beforeEnd;
    QSocketNotifier* m_pNotifier = nullptr;
};
