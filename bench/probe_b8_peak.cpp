// Runs one program and tells the benchmark its wall time and peak memory.
// A child's peak resident set, as wait4 reports it, counts the memory of the
// process it was started from (the kernel keeps the larger of the two across
// exec): started straight from a benchmark that has filled a database, even
// sqlite3 would seem to need that much. Started from this small program it
// shows its own.
//
//   probe_b8_peak PROGRAM [ARGUMENTS...]   (fd 3: "nanoseconds peak-bytes\n")
//
// Exits with the program's status (128 + the signal that ended it).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

long long Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe_b8_peak PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    // The report's pipe is not the program's.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    const long long start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("probe_b8_peak: fork");
        return 127;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror("probe_b8_peak: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    do {
        done = wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    const long long elapsed = Now() - start;
    if (done < 0) {
        std::perror("probe_b8_peak: wait4");
        return 127;
    }
    // Linux counts ru_maxrss in KiB.
    dprintf(3, "%lld %lld\n", elapsed, static_cast<long long>(usage.ru_maxrss) * 1024);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
