#include "CStopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction g_previous[std::size(kStopSignals)];
bool g_bCaught[std::size(kStopSignals)] = {};

int g_fds[2] = {-1, -1};
volatile sig_atomic_t g_nPending = 0;

void Default(int signal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Only what is safe in a signal handler.
void OnStopSignal(int signal)
{
    if (g_nPending != 0) {
        Default(signal);
        raise(signal);
        return;
    }
    g_nPending = signal;
    // Ends the process (SIGALRM's own action) should the main thread not get to it.
    alarm(CStopSignals::kGraceSeconds);
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_fds[1], &byte, 1);
}

} // namespace

CStopSignals::CStopSignals(std::function<void()> beforeEnd, QObject* parent)
    : QObject(parent)
    , m_beforeEnd(std::move(beforeEnd))
{
    if (g_fds[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return; // one at a time; without a socket the signals keep their own actions
    m_pNotifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CStopSignals::OnSignal);
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal); // one handler at a time
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        // One the station was started to ignore (nohup, a background job of
        // a script) stays ignored.
        g_bCaught[i] = sigaction(kStopSignals[i], nullptr, &g_previous[i]) == 0
            && g_previous[i].sa_handler != SIG_IGN && sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

CStopSignals::~CStopSignals()
{
    if (!m_pNotifier)
        return;
    // A signal the loop had no time for still ends the process as asked.
    if (g_nPending != 0)
        End(g_nPending);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (g_bCaught[i])
            sigaction(kStopSignals[i], &g_previous[i], nullptr);
        g_bCaught[i] = false;
    }
    delete m_pNotifier;
    close(g_fds[0]);
    close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void CStopSignals::OnSignal()
{
    unsigned char byte = 0;
    if (read(g_fds[0], &byte, 1) == 1)
        End(byte);
}

void CStopSignals::End(int signal)
{
    m_pNotifier->setEnabled(false);
    if (m_beforeEnd)
        m_beforeEnd();
    Default(signal);
    raise(signal);
}
