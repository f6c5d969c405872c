/*
 * Runs the station program in a network namespace of its own, joined by a veth pair to a second
 * namespace which the test process enters, and operates it through a private X display with
 * xdotool. Setup has to succeed before StartStation, and that before the runs. The later calls
 * poll: Windows lists and classifies the open dialogs, and EnterLabels, AnswerUntilIdle,
 * CancelWaiting and PassingRun choose the next key press from that list until a state or a time
 * limit is reached. The destructor ends the processes before it removes the namespaces and the
 * data directory.
 */
#include "CStationRig.h"

#include "CEmbeddedRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

const QString CStationRig::kStationIp = QStringLiteral("10.213.0.1");
const QString CStationRig::kPhoneMac = QStringLiteral("00:1a:2b:3c:4d:5e");
const QString CStationRig::kMac2Report = QStringLiteral("00-1A-2B-3C-4D-5F");
const QString CStationRig::kHash = QStringLiteral("$6$abuse$Qx7/k0.vZ");

namespace {

const QString kPhoneIp = QStringLiteral("10.213.0.2");
const QString kPrefix = QStringLiteral("mvab-");
// Belongs to the process and not to a rig object: a second Setup replaces the directory, which
// deletes the previous one with the database in it.
std::unique_ptr<QTemporaryDir> g_dir;

// PATH goes first; the fixed directories help when PATH lacks the sbin ones, where system tools
// are often installed.
QString Find(const QString& program)
{
    QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                         QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return path;
}

// Returns standard output and standard error mixed. The exit code is -1 when the program cannot
// start, crashes or has to be killed at the time limit, so 0 stands for a normal end.
QByteArray Run(const QString& program, const QStringList& arguments, int* exitCode, int timeoutMs = 5000,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

// A process of the rig goes when the test goes, even when the test is killed.
void DiesWithTest(QProcess& process)
{
    // The modifier runs in the child between fork and exec, and the death signal stays set across
    // the exec.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Handles pending events and then sleeps the full time, so a call lasts between ms and roughly
// twice that.
void Pause(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QThread::msleep(ulong(ms));
}

} // namespace

CStationRig::CStationRig() = default;

CStationRig::~CStationRig()
{
    // The station goes first because it uses both the display and the files in the directory that
    // is deleted last.
    StopStation(SIGKILL);
    if (m_pXvfb) {
        m_pXvfb->kill();
        m_pXvfb->waitForFinished();
    }
    RemoveSegment();
    g_dir.reset();
}

// An empty string means that the rig can be set up here; otherwise the text says what is missing.
QString CStationRig::Unavailable()
{
    if (geteuid() != 0)
        return QStringLiteral("needs root: it creates network namespaces and a veth pair");
    for (const char* program : {"ip", "Xvfb", "xdotool"})
        if (Find(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is missing (Debian packages iproute2, xvfb, xdotool)").arg(QLatin1String(program));
    return QString();
}

bool CStationRig::Ip(const QStringList& arguments, QString& why) const
{
    int code = 0;
    const QByteArray output = Run(m_strIp, arguments, &code);
    if (code == 0)
        return true;
    why = QStringLiteral("'ip %1' failed: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(output).trimmed());
    return false;
}

bool CStationRig::Setup(QString& why)
{
    m_strIp = Find(QStringLiteral("ip"));
    const qint64 self = QCoreApplication::applicationPid();
    // Namespaces left by runs that were killed before they could remove them.
    static const QRegularExpression stale(QStringLiteral("^mvab-(\\d+)-(st|ph)$"));
    // Signal 0 only asks whether a process exists. For "mvab-4711-st" the captured id is 4711, and
    // the namespace is deleted when no such process runs. One bearing this process's own id must
    // be a leftover as well, since the id was reused. The list may print an id after the name,
    // hence the first word only.
    for (const QByteArray& line : Run(m_strIp, {QStringLiteral("netns"), QStringLiteral("list")}, nullptr).split('\n')) {
        const QString ns = QString::fromLocal8Bit(line.trimmed().split(' ').first());
        const QRegularExpressionMatch match = stale.match(ns);
        if (match.hasMatch() && (match.captured(1).toLongLong() == self || kill(pid_t(match.captured(1).toInt()), 0) != 0))
            Ip({QStringLiteral("netns"), QStringLiteral("delete"), ns}, why);
    }
    const QString st = kPrefix + QString::number(self) + QStringLiteral("-st");
    const QString ph = kPrefix + QString::number(self) + QStringLiteral("-ph");
    if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), st}, why))
        return false;
    // Each name is stored as soon as its namespace exists, so that RemoveSegment also cleans up
    // after a Setup that fails halfway.
    m_strStationNs = st;
    if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), ph}, why))
        return false;
    m_strPhoneNs = ph;
    // The pair is created with one end directly in each namespace, so its names cannot clash with
    // interfaces of the host. The MAC is set while the link is still down. The /24 addresses give
    // each side a route to the other, and loopback has to be raised too because it starts down in
    // a new namespace.
    const QList<QStringList> steps = {
        {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("station0"), QStringLiteral("netns"), st,
         QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
         QStringLiteral("phone0"), QStringLiteral("netns"), ph},
        {QStringLiteral("-n"), ph, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("phone0"),
         QStringLiteral("address"), kPhoneMac},
        {QStringLiteral("-n"), st, QStringLiteral("address"), QStringLiteral("add"), kStationIp + QStringLiteral("/24"),
         QStringLiteral("dev"), QStringLiteral("station0")},
        {QStringLiteral("-n"), ph, QStringLiteral("address"), QStringLiteral("add"), kPhoneIp + QStringLiteral("/24"),
         QStringLiteral("dev"), QStringLiteral("phone0")},
        {QStringLiteral("-n"), st, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), ph, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), st, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("station0"), QStringLiteral("up")},
        {QStringLiteral("-n"), ph, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("phone0"), QStringLiteral("up")},
    };
    for (const QStringList& step : steps)
        if (!Ip(step, why))
            return false;

    // A display of its own; it writes its number once it takes connections.
    m_pXvfb = std::make_unique<QProcess>();
    DiesWithTest(*m_pXvfb);
    // With -displayfd the server picks a free display number itself. Clients in other network
    // namespaces still reach it, since its socket under /tmp is found by path and needs no
    // network.
    m_pXvfb->start(Find(QStringLiteral("Xvfb")), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x1024x24"), QStringLiteral("-noreset")});
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, so only the newline shows that it is complete. The wait
    // also ends when Xvfb exits or 15 seconds have passed.
    while (!number.contains('\n') && clock.elapsed() < 15000 && m_pXvfb->state() != QProcess::NotRunning) {
        m_pXvfb->waitForReadyRead(200);
        number += m_pXvfb->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        why = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_pXvfb->readAllStandardError());
        return false;
    }
    // An output of "99\n" becomes the display ":99".
    m_strDisplay = u':' + QString::fromLatin1(number.trimmed());

    g_dir = std::make_unique<QTemporaryDir>();
    if (!g_dir->isValid() || !CEmbeddedRecords::Prepare(g_dir->path(), Labels().asn, kHash, m_strDbFile)) {
        why = QStringLiteral("cannot prepare the embedded database");
        return false;
    }
    m_strDir = g_dir->path();
    m_strSettings = QDir(m_strDir).filePath(QStringLiteral("Brenic.ini"));

    // From here on this process, and every phone it starts, is on the phone's side.
    m_nOriginalNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns = ::open(QByteArray("/run/netns/" + ph.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0)
        ::close(ns);
    if (!entered) {
        why = QStringLiteral("cannot enter the phone's network namespace");
        return false;
    }
    return true;
}

void CStationRig::RemoveSegment()
{
    // The thread leaves the phone's namespace first: deleting only removes the name, and the
    // namespace itself lasts while a process is still in it. The names are cleared below, so a
    // repeated call does nothing.
    if (m_nOriginalNs >= 0) {
        ::setns(m_nOriginalNs, CLONE_NEWNET);
        ::close(m_nOriginalNs);
        m_nOriginalNs = -1;
    }
    QString why;
    for (QString* ns : {&m_strStationNs, &m_strPhoneNs}) {
        if (!ns->isEmpty())
            Ip({QStringLiteral("netns"), QStringLiteral("delete"), *ns}, why);
        ns->clear();
    }
}

// The phone keeps its IP address, so the station's neighbour table is flushed; otherwise the
// station could go on seeing the old MAC for that address.
bool CStationRig::SetPhoneMac(const QString& mac, QString& why)
{
    return Ip({QStringLiteral("-n"), m_strPhoneNs, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("phone0"),
               QStringLiteral("address"), mac},
              why)
        && Ip({QStringLiteral("-n"), m_strStationNs, QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")},
              why);
}

bool CStationRig::StartStation(QString& why)
{
    // One station at a time, since a new one uses the same namespace and settings file.
    StopStation(SIGKILL);
    m_pStation = std::make_unique<QProcess>();
    DiesWithTest(*m_pStation);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_strDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // These variables take precedence over LANG and would bring the caller's language back. The
    // windows are recognised by their English titles.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    // In a sanitizer build: freed memory held back for checking is kept small,
    // so the station's resident memory still says what the station holds; and
    // what the window system's libraries keep to the end is not the station's leak.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // The caller's options are kept in front: "detect_leaks=1" becomes
    // "detect_leaks=1:quarantine_size_mb=16".
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("quarantine_size_mb=16"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" MORVANE_ABUSE_LSAN ":print_suppressions=0"));
    m_pStation->setProcessEnvironment(environment);
    m_pStation->setProcessChannelMode(QProcess::MergedChannels);
    // "ip netns exec" replaces itself with the program it is given, so the process id held here is
    // the station's own. Signals and the reads under /proc rely on that.
    m_pStation->start(m_strIp, {QStringLiteral("netns"), QStringLiteral("exec"), m_strStationNs, QStringLiteral(MORVANE_PATH),
                                QStringLiteral("--settings"), m_strSettings});
    if (!m_pStation->waitForStarted()) {
        why = QStringLiteral("the station did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    m_strStationWindow.clear();
    while (clock.elapsed() < 20000 && StationRunning()) {
        // The result is -1 until the port listens; 0 already means a listener with an empty queue.
        // Only then is the window looked for, and its id, not its title, marks it as the station
        // from then on.
        if (WaitingConnections() >= 0) {
            for (const Window& window : Windows())
                if (window.name == QStringLiteral("Morvane"))
                    m_strStationWindow = window.id;
            if (!m_strStationWindow.isEmpty())
                return true;
        }
        Pause(50);
    }
    why = QStringLiteral("the station did not open its window and port: ") + QString::fromLocal8Bit(m_pStation->readAll());
    return false;
}

// Signal 0 asks the station to end by itself, any other signal is sent to it. The result is its
// exit code, or -1 when there was no station or it did not exit normally.
int CStationRig::StopStation(int signal)
{
    if (!m_pStation)
        return -1;
    if (m_pStation->state() != QProcess::NotRunning) {
        if (signal == 0) {
            // As the operator ends it: Escape in the station window.
            for (const Window& window : Windows())
                if (window.kind == Station)
                    Press(window, QStringLiteral("Escape"));
            // Changing signal here makes the next block kill a station that did not react within
            // ten seconds.
            if (!m_pStation->waitForFinished(10000))
                signal = SIGKILL;
        }
        if (signal != 0 && m_pStation->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_pStation->processId()), signal);
            m_pStation->waitForFinished(10000);
        }
    }
    // Read after the end, so that the station's last words are included, and before reset() drops
    // the process object with its buffers.
    const QByteArray output = m_pStation->readAll();
    if (!output.isEmpty())
        std::fprintf(stderr, "    [station] %s\n", output.trimmed().replace('\n', "\n    [station] ").constData());
    const int status = m_pStation->exitStatus() == QProcess::NormalExit ? m_pStation->exitCode() : -1;
    m_pStation.reset();
    return status;
}

bool CStationRig::StationRunning() const
{
    return m_pStation && m_pStation->state() == QProcess::Running;
}

CStationRig::Usage CStationRig::StationUsage() const
{
    Usage usage;
    if (!StationRunning())
        return usage;
    const QString proc = QStringLiteral("/proc/%1/").arg(m_pStation->processId());
    QFile stat(proc + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
        const QByteArray text = stat.readAll();
        // The command name can itself hold spaces and parentheses, so the split starts after the
        // last one. Index 0 is then the process state, and 11 and 12 are the two times.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The times are in clock ticks: 200 and 50 at 100 ticks per second give 2.5 seconds.
        if (fields.size() > 13)
            usage.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(proc + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                usage.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return usage;
}

// Gives the number of connections the kernel has completed but the station has not accepted yet,
// or -1 when the station is not running or does not listen.
int CStationRig::WaitingConnections() const
{
    if (!StationRunning())
        return -1;
    // The kernel prints ports as four upper-case hex digits; port 5000 would be ":1388".
    const QString port = QStringLiteral(":%1").arg(kPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"tcp6", "tcp"}) {
        // The net directory of a process shows that process's namespace, so the station's sockets
        // can be read although the test itself is on the phone's side.
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(m_pStation->processId()).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // A queue field of "00000000:00000003" gives 3, read as hexadecimal.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // "sl local rem st tx_queue:rx_queue ...": for a listener rx_queue is the accept queue.
            if (fields.size() > 4 && fields[1].endsWith(port.toLatin1()) && fields[3] == "0A")
                return fields[4].split(':').value(1).toInt(nullptr, 16);
        }
    }
    return -1;
}

QByteArray CStationRig::XDo(const QStringList& arguments, int* exitCode) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keys go to the rig's own display and not to the caller's desktop.
    environment.insert(QStringLiteral("DISPLAY"), m_strDisplay);
    return Run(QStringLiteral("xdotool"), arguments, exitCode, 5000, environment);
}

// Takes two xdotool calls however many windows there are: a search for the ids, then one chained
// query for all names and sizes. An empty list can also mean that a call failed, so
// AnswerUntilIdle and PassingRun do not take it for an idle station.
QList<CStationRig::Window> CStationRig::Windows() const
{
    QList<Window> windows;
    const QByteArray ids = XDo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".")});
    QStringList query;
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty() || !id.trimmed().at(0))
            continue;
        // Run mixes error messages into the output, so only lines that are numbers count as ids.
        bool number = false;
        id.trimmed().toULongLong(&number);
        if (!number)
            continue;
        query << QStringLiteral("getwindowname") << QString::fromLatin1(id.trimmed()) << QStringLiteral("getwindowgeometry")
              << QStringLiteral("--shell") << QString::fromLatin1(id.trimmed());
    }
    if (query.isEmpty())
        return windows;
    // Per window: its name, then WINDOW=, X=, Y=, WIDTH=, HEIGHT=, SCREEN=.
    Window window;
    for (const QByteArray& raw : XDo(query).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QStringLiteral("WINDOW=")))
            window.id = line.mid(7);
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            window.width = line.mid(6).toInt();
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            window.height = line.mid(7).toInt();
        else if (line.startsWith(QStringLiteral("SCREEN="))) {
            // SCREEN= closes a window's record. The order of the checks matters: title and id
            // decide first, and height only sorts the rest. A 500x420 window is then a TestDialog
            // and a 400x120 one a Box, while the station's window is not judged by its size.
            if (window.name.startsWith(QStringLiteral("BAR ")))
                window.kind = BarCode;
            else if (window.id == m_strStationWindow)
                window.kind = Station;
            else if (window.height >= 300)
                window.kind = TestDialog;
            else
                window.kind = Box;
            windows.append(window);
            window = Window();
        } else if (!line.startsWith(QStringLiteral("X=")) && !line.startsWith(QStringLiteral("Y=")) && !line.isEmpty())
            window.name = line;
    }
    return windows;
}

QString CStationRig::Describe(const QList<Window>& windows)
{
    // Indexed by the window's kind, so the order has to match the Kind values.
    static const char* const kKinds[] = {"station", "bar-code dialog", "test dialog", "box"};
    QStringList parts;
    for (const Window& window : windows)
        parts.append(QStringLiteral("%1 '%2' %3x%4").arg(QLatin1String(kKinds[window.kind]), window.name).arg(window.width).arg(window.height));
    return parts.join(QStringLiteral(", "));
}

bool CStationRig::Visible(Kind kind) const
{
    for (const Window& window : Windows())
        if (window.kind == kind)
            return true;
    return false;
}

void CStationRig::Press(const Window& window, const QString& key) const
{
    // The key goes to whichever window has the focus. The rig starts no window manager to assign
    // it, so the focus is set first, and --sync waits until that has happened.
    XDo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id, QStringLiteral("key"), key});
}

// True means that the keys were sent, not that the station accepted the labels; false means that
// no bar-code dialog appeared in time.
bool CStationRig::EnterLabels(const Labels& labels, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        for (const Window& window : Windows()) {
            if (window.kind != BarCode)
                continue;
            // As the scanner sends them: each label, then Enter; Enter again on OK.
            // (xdotool's type takes every argument after it as text: one call per label.)
            XDo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id});
            for (const QString& label : {labels.sn, labels.mac1, labels.mac2, labels.asn}) {
                XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), label});
                XDo({QStringLiteral("key"), QStringLiteral("Return")});
            }
            XDo({QStringLiteral("key"), QStringLiteral("Return")});
            return true;
        }
        Pause(30);
    }
    return false;
}

// Answers message boxes with Return and waits for other dialogs to end on their own. Idle means
// that the list holds the station window and nothing else.
bool CStationRig::AnswerUntilIdle(int timeoutMs, QString& why)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!StationRunning()) {
            why = QStringLiteral("the station ended");
            return false;
        }
        const QList<Window> windows = Windows();
        bool busy = false;
        for (const Window& window : windows) {
            if (window.kind == Box) {
                Press(window, QStringLiteral("Return"));
                busy = true;
                // The key press changes what is open, so the rest of this list is out of date and
                // the next pass takes a new one.
                break;
            }
            busy = busy || window.kind != Station;
        }
        if (!busy && !windows.isEmpty())
            return true;
        Pause(50);
    }
    why = QStringLiteral("the station's dialogs did not end: ") + Describe(Windows());
    return false;
}

// Turns away every waiting connection by closing the dialogs it leads to, one per pass.
bool CStationRig::CancelWaiting(int timeoutMs, QString& why)
{
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    while (clock.elapsed() < timeoutMs) {
        if (!StationRunning()) {
            why = QStringLiteral("the station ended");
            return false;
        }
        bool busy = WaitingConnections() > 0;
        for (const Window& window : Windows()) {
            if (window.kind == BarCode || window.kind == Box || window.kind == TestDialog) {
                Press(window, window.kind == Box ? QStringLiteral("Return") : QStringLiteral("Escape"));
                busy = true;
                break;
            }
        }
        // A cancelled connection can be followed by the next one's dialog after a moment, so one
        // quiet look is not enough. If the last dialog is closed at 3000 ms, success comes after
        // 4000 ms at the earliest; timeoutMs has to leave room for that second.
        if (busy)
            quiet.restart();
        else if (quiet.elapsed() > 1000)
            return true;
        Pause(50);
    }
    why = QStringLiteral("connections still wait after %1 ms: %2").arg(timeoutMs).arg(Describe(Windows()));
    return false;
}

// The order counts: PassingRun compares the phone's latest command with the entry at the number of
// questions answered so far.
QStringList CStationRig::QuestionCommands()
{
    return {QStringLiteral("LED1R"), QStringLiteral("LED1G"), QStringLiteral("LED1O"), QStringLiteral("LED2R"),
            QStringLiteral("LED2G"), QStringLiteral("LED2O"), QStringLiteral("DIS0"),  QStringLiteral("DIS1"),
            QStringLiteral("DIS2"),  QStringLiteral("AUDHS"), QStringLiteral("AUDHM"), QStringLiteral("AUDPS"),
            QStringLiteral("AUDPM")};
}

// Plays one whole test with a simulated phone and an operator who answers Yes to everything. A
// negative killAtMs or killAfterAnswersMs turns that kill off; otherwise the station is killed at
// that time after the start, or after the last answer.
CStationRig::RunEnd CStationRig::PassingRun(const Labels& labels, QString& why, int killAtMs, QByteArray* phoneLog,
                                            int killAfterAnswersMs)
{
    QProcess phone;
    DiesWithTest(phone);
    phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    phone.start(QStringLiteral(PHONESIM_PATH),
                {QStringLiteral("--host"), kStationIp, QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--mac2"),
                 kMac2Report, QStringLiteral("--key-delay-ms"), QStringLiteral("2"), QStringLiteral("--alive-ms"),
                 QStringLiteral("300"), QStringLiteral("--end-code"), QStringLiteral("0")});
    QByteArray log;
    // The whole log is split again on each call, because a read can end in the middle of a line.
    // "recv LED1R" gives the command LED1R.
    const auto received = [&] {
        log += phone.readAllStandardOutput();
        QStringList commands;
        for (const QByteArray& line : log.split('\n'))
            if (line.startsWith("recv "))
                commands.append(QString::fromLatin1(line.mid(5)));
        return commands;
    };
    // The returns below go through here, so the phone does not outlive the run and phoneLog also
    // gets what it wrote while ending.
    const auto finish = [&](RunEnd end) {
        if (phone.state() != QProcess::NotRunning) {
            phone.terminate();
            if (!phone.waitForFinished(5000)) {
                phone.kill();
                phone.waitForFinished();
            }
        }
        received();
        if (phoneLog)
            *phoneLog = log;
        return end;
    };
    const QStringList questions = QuestionCommands();
    QElapsedTimer clock;
    clock.start();
    bool typed = false;
    int answered = 0;
    QElapsedTimer lastAnswer;
    bool unplugged = false;
    while (clock.elapsed() < 30000) {
        // lastAnswer is not valid until the thirteenth answer has been given, so the second
        // condition cannot hold before that.
        const bool killNow = (killAtMs >= 0 && clock.elapsed() >= killAtMs)
            || (killAfterAnswersMs >= 0 && lastAnswer.isValid() && lastAnswer.elapsed() >= killAfterAnswersMs);
        if (killNow && m_pStation) {
            ::kill(pid_t(m_pStation->processId()), SIGKILL);
            m_pStation->waitForFinished(5000);
            return finish(Killed);
        }
        if (!StationRunning()) {
            why = QStringLiteral("the station ended during the run");
            return finish(Failed);
        }
        const QStringList commands = received();
        if (!unplugged && log.contains("send END0")) {
            // The operator unplugs the phone; the dialog ends with it.
            phone.terminate();
            phone.waitForFinished(5000);
            unplugged = true;
        }
        const QList<Window> windows = Windows();
        bool dialog = false;
        for (const Window& window : windows)
            dialog = dialog || window.kind == TestDialog || window.kind == BarCode;
        // The run has passed once the phone is gone and both kinds of dialog have closed. A
        // message box may still be open at this point.
        if (unplugged && !dialog && !windows.isEmpty())
            return finish(Passed);
        for (const Window& window : windows) {
            if (window.kind == Box) {
                Press(window, QStringLiteral("Return")); // "Phone already tested.", for one
                break;
            }
            // The labels are typed once per run; typed stays false if EnterLabels finds no dialog,
            // and a later pass tries again.
            if (window.kind == BarCode && !typed) {
                typed = EnterLabels(labels);
                break;
            }
            // Return is pressed only when the phone has received the command of the question that
            // is due. After LED1R is answered, answered is 1 and the next press waits for LED1G,
            // so one question is not answered twice.
            if (window.kind == TestDialog && answered < questions.size() && !commands.isEmpty()
                && commands.last() == questions[answered]) {
                Press(window, QStringLiteral("Return")); // Yes
                if (++answered == questions.size())
                    lastAnswer.start();
                break;
            }
        }
        Pause(20);
    }
    // The two texts go in through one arg call, so a percent sign in the first is not taken for a
    // placeholder.
    why = QStringLiteral("the run did not end: labels %1, %2 answers, the phone got %3; windows %4")
              .arg(typed)
              .arg(answered)
              .arg(received().join(u' '), Describe(Windows()));
    return finish(Failed);
}
