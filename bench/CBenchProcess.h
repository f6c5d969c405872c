#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>

// A program the benchmarks run as a whole process, the way a person runs it:
// its wall time from spawn to reaped, and its peak resident memory as the
// kernel counted it (wait4's ru_maxrss). Arguments go to it as they are, no
// shell in between; standard error is kept to say why it failed.
class CBenchProcess
{
public:
    struct CResult {
        bool ok = false;             // ran and exited with status 0
        std::int64_t ns = 0;         // spawn to reaped
        std::int64_t peakBytes = 0;  // highest resident set size
        QString why;                 // when not ok: how it ended and the start of its standard error
    };

    explicit CBenchProcess(QStringList command);
    CBenchProcess(const CBenchProcess&) = delete;
    CBenchProcess& operator=(const CBenchProcess&) = delete;
    ~CBenchProcess();

    // Starts it with standard output going to the file (/dev/null by
    // default) and, with feed, standard input from a pipe that Input()
    // writes; otherwise from /dev/null.
    bool Start(bool feed, const QString& output, QString& why);
    // The pipe to its standard input (with Start(true, ...)), or null.
    FILE* Input() const { return m_input; }
    // Closes its input and waits for it to end.
    CResult Finish();

    // Start and Finish in one, nothing fed. With a probe set, the program
    // is started by it, and its time and peak memory are the probe's figures.
    static CResult Run(const QStringList& command, const QString& output = QStringLiteral("/dev/null"));
    // probe_b8_peak, which starts a program from a small process so that its
    // peak memory is its own (see there); empty for none.
    static void SetProbe(const QString& path);

private:
    QStringList m_command;
    pid_t m_pid = -1;
    FILE* m_input = nullptr;
    std::int64_t m_start = 0;
    bool m_bProbed = false;
    int m_report = -1; // read end of the probe's report, when probed
    std::unique_ptr<QTemporaryFile> m_errors;
};
