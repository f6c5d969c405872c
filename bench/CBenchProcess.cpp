/*
 * Runs a child program and measures its wall time and peak memory. Start spawns it with standard
 * input from a pipe or /dev/null, standard output to a file and standard error to a temporary
 * file; Finish ends the input, reaps the child and turns its exit into a result. Run does both in
 * one go and, when a probe is set, starts the program through it and takes the figures the probe
 * reports in place of its own.
 */
#include "CBenchProcess.h"

#include "CBenchStats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {
QString s_probe;
}

// Shared by the whole process and read by Run alone; an empty path turns the probe off.
void CBenchProcess::SetProbe(const QString& path)
{
    s_probe = path;
}

CBenchProcess::CBenchProcess(QStringList command) : m_command(std::move(command)) {}

// Blocks until a child still running has exited, so none is left as a zombie; its result is
// dropped.
CBenchProcess::~CBenchProcess()
{
    if (m_pid > 0)
        Finish();
}

bool CBenchProcess::Start(bool feed, const QString& output, QString& why)
{
    if (m_command.isEmpty()) {
        why = QStringLiteral("no program");
        return false;
    }
    // A feeding child that dies must show as a failed write, not end us.
    signal(SIGPIPE, SIG_IGN);
    m_errors = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/bench-stderr-XXXXXX"));
    if (!m_errors->open()) {
        why = QStringLiteral("no file for standard error");
        return false;
    }
    // argv points into these byte arrays, so they must stay alive and unchanged until the spawn
    // has returned.
    QList<QByteArray> storage;
    for (const QString& part : std::as_const(m_command))
        storage.append(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps the child from inheriting the write end of its own input, with which it
    // would never see end of file.
    int pipeFds[2] = {-1, -1};
    if (feed && pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int reportFds[2] = {-1, -1};
    if (m_bProbed) {
        if (pipe2(reportFds, O_CLOEXEC) != 0) {
            why = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_report = reportFds[0];
    }
    const QByteArray out = QFile::encodeName(output);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, m_errors->handle(), STDERR_FILENO);
    if (m_report >= 0) {
        // The duplicate on descriptor 3 loses the close-on-exec flag and so survives into the
        // probe.
        posix_spawn_file_actions_adddup2(&actions, reportFds[1], 3);
    }
    m_start = CBenchStats::Now();
    // Returns the error number itself and does not report through errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (feed)
        close(pipeFds[0]);
    // With this copy open, the read in Finish would wait forever on a probe that wrote nothing.
    if (reportFds[1] >= 0)
        close(reportFds[1]);
    if (rc != 0) {
        if (m_report >= 0)
            close(m_report);
        m_report = -1;
        m_pid = -1;
        if (feed)
            close(pipeFds[1]);
        why = QStringLiteral("cannot run %1: %2").arg(m_command.first(), QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    if (feed) {
        m_input = fdopen(pipeFds[1], "w");
        // Big writes: a fill streams millions of lines.
        if (m_input)
            setvbuf(m_input, nullptr, _IOFBF, 1 << 20);
    }
    return true;
}

// Clears m_pid once waited for, so a second call returns "not started".
CBenchProcess::CResult CBenchProcess::Finish()
{
    CResult result;
    bool fed = true;
    if (m_input) {
        // Must come before the wait: closing flushes the buffer and gives the child its end of
        // file. A failed flush fails the run even if the child exits with 0.
        fed = std::fclose(m_input) == 0;
        m_input = nullptr;
    }
    if (m_pid <= 0) {
        result.why = QStringLiteral("not started");
        return result;
    }
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    do {
        // wait4 gives the usage of this one child, where getrusage would mix in children reaped
        // earlier.
        done = wait4(m_pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    result.ns = CBenchStats::Now() - m_start;
    m_pid = -1;
    if (done < 0) {
        result.why = QStringLiteral("lost the child: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    // Linux counts it in KiB.
    result.peakBytes = std::int64_t(usage.ru_maxrss) * 1024;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fed;
    if (m_report >= 0) {
        char text[64] = {};
        const ssize_t got = read(m_report, text, sizeof text - 1);
        close(m_report);
        m_report = -1;
        long long ns = 0, peak = 0;
        // The text is nanoseconds, then bytes: "1500000 8388608" gives 1.5 ms and 8 MiB.
        if (got > 0 && std::sscanf(text, "%lld %lld", &ns, &peak) == 2) {
            result.ns = ns;
            result.peakBytes = peak;
        } else if (result.ok) {
            result.ok = false;
            result.why = QStringLiteral("the probe reported nothing");
            return result;
        }
    }
    if (!result.ok) {
        const QString how = WIFSIGNALED(status) ? QStringLiteral("signal %1").arg(WTERMSIG(status))
                                                : QStringLiteral("exit %1").arg(WEXITSTATUS(status));
        // The child wrote through a duplicate that shares this file's offset, so go back to the
        // start.
        m_errors->seek(0);
        const QString said = QString::fromLocal8Bit(m_errors->read(300)).simplified();
        result.why = QStringLiteral("%1 ended with %2%3%4")
                         .arg(QFileInfo(m_command.at(m_bProbed && m_command.size() > 1 ? 1 : 0)).fileName(), how,
                              fed ? QString() : QStringLiteral(" (its input could not be written)"),
                              said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    return result;
}

CBenchProcess::CResult CBenchProcess::Run(const QStringList& command, const QString& output)
{
    // With a probe, {"sort", "x"} becomes {probe, "sort", "x"}, which is why Finish names element
    // 1 in its message.
    CBenchProcess process(s_probe.isEmpty() ? command : QStringList{s_probe} + command);
    process.m_bProbed = !s_probe.isEmpty();
    QString why;
    if (!process.Start(false, output, why)) {
        CResult result;
        result.why = why;
        return result;
    }
    return process.Finish();
}
