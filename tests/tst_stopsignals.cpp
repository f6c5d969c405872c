// The stop signals in a process of their own (this program, started again
// with "--child"): with its event loop running a signal runs the work before
// the end and then ends the process as that signal; with the loop kept busy
// the grace time's alarm ends it, and a second signal ends it at once; a
// signal ignored from the start stays ignored.

#include "CStopSignals.h"

#include <QCoreApplication>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The child: "ready" once the handlers are in place, "ended" from the work
// before the end; then either the event loop or a main thread that never
// goes back to it.
int ChildMain(int argc, char** argv, bool busy)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // not left behind by a test that failed
    QCoreApplication app(argc, argv);
    const CStopSignals stop([] {
        std::fputs("ended\n", stdout);
        std::fflush(stdout);
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (busy) {
        for (;;)
            pause();
    }
    return app.exec();
}

struct CChild {
    pid_t pid = 0;
    int out = -1;
};

// With ignored set, the child starts with that signal ignored, as nohup starts a program.
bool Start(const char* self, bool busy, int ignored, CChild& child)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child0[] = "--child", busyArg[] = "--busy";
    char* argv[] = {const_cast<char*>(self), child0, busy ? busyArg : nullptr, nullptr};
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    if (ignored != 0)
        sigaction(ignored, &ignore, &previous);
    const int rc = posix_spawn(&child.pid, self, &actions, nullptr, argv, environ);
    if (ignored != 0)
        sigaction(ignored, &previous, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    child.out = out[0];
    return rc == 0;
}

QByteArray ReadLine(int fd)
{
    QByteArray line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.append(c);
    return line;
}

QByteArray ReadAll(int fd)
{
    QByteArray all;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

// No signal waiting to be delivered to the process (its status's pending sets).
bool NothingPending(pid_t pid)
{
    FILE* status = std::fopen(QByteArray("/proc/" + QByteArray::number(pid) + "/status").constData(), "r");
    if (!status)
        return false;
    int pending = 0;
    bool allClear = true;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "SigPnd:", 7) == 0 || std::strncmp(line, "ShdPnd:", 7) == 0) {
            ++pending;
            allClear = allClear && std::strtoull(line + 7, nullptr, 16) == 0;
        }
    }
    std::fclose(status);
    return pending == 2 && allClear;
}

const char* g_self = nullptr;

} // namespace

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void ends_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("ignored");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<int>("endedBy");
        QTest::addColumn<bool>("workRan");
        QTest::newRow("SIGTERM, loop running") << false << 0 << QList<int>{SIGTERM} << int(SIGTERM) << true;
        QTest::newRow("SIGHUP, loop running") << false << 0 << QList<int>{SIGHUP} << int(SIGHUP) << true;
        QTest::newRow("SIGINT, loop running") << false << 0 << QList<int>{SIGINT} << int(SIGINT) << true;
        QTest::newRow("loop busy: the grace time's alarm") << true << 0 << QList<int>{SIGTERM} << int(SIGALRM) << false;
        QTest::newRow("loop busy: a second signal") << true << 0 << QList<int>{SIGTERM, SIGINT} << int(SIGINT) << false;
        QTest::newRow("SIGHUP ignored from the start stays so")
            << false << int(SIGHUP) << QList<int>{SIGHUP, SIGTERM} << int(SIGTERM) << true;
    }

    void ends()
    {
        QFETCH(bool, busy);
        QFETCH(int, ignored);
        QFETCH(QList<int>, sent);
        QFETCH(int, endedBy);
        QFETCH(bool, workRan);
        CChild child;
        QVERIFY(Start(g_self, busy, ignored, child));
        QCOMPARE(ReadLine(child.out), QByteArray("ready"));
        for (int signal : sent) {
            QCOMPARE(kill(child.pid, signal), 0);
            // One at a time: the next is sent once this one was delivered
            // (while its handler runs, the others wait for it).
            QTRY_VERIFY_WITH_TIMEOUT(NothingPending(child.pid), 30000);
        }
        const QByteArray output = ReadAll(child.out);
        close(child.out);
        int status = 0;
        QCOMPARE(waitpid(child.pid, &status, 0), child.pid);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("status %1").arg(status)));
        QCOMPARE(WTERMSIG(status), endedBy);
        QCOMPARE(output.contains("ended"), workRan);
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(1, argv, argc > 2 && std::strcmp(argv[2], "--busy") == 0);
    g_self = argv[0];
    QCoreApplication app(argc, argv);
    TestStopSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopsignals.moc"
