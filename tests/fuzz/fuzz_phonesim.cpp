// The phone simulator's message handling, over a real loopback connection:
// the input is what the "station" sends, cut into pieces, and how the
// simulator is set up to answer the end command. Whatever arrives, the
// simulator sends only well-formed frames; it answers each START with its
// MAC2 report and each end command with its code, in order, and nothing else
// but key reports; a bad frame length ends it with the protocol error and
// nothing sent after it, anything else with a plain close.
#include "CFuzzInput.h"
#include "CPhoneSim.h"
#include "CTestPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_listen = -1;
quint16 g_port = 0;

// Complete frames of a stream, and whether they were all well formed.
QList<QByteArray> Frames(const QByteArray& stream, bool& wellFormed, bool& badLength)
{
    QList<QByteArray> frames;
    wellFormed = true;
    badLength = false;
    qsizetype pos = 0;
    while (pos + 4 <= stream.size()) {
        const qint32 length = qFromBigEndian<qint32>(stream.constData() + pos);
        if (length < 1 || length > CPhoneSim::MaxPayload) {
            badLength = true;
            wellFormed = false;
            return frames;
        }
        if (pos + 4 + length > stream.size())
            break;
        frames.append(stream.mid(pos + 4, length));
        pos += 4 + length;
    }
    wellFormed = wellFormed && pos == stream.size();
    return frames;
}

QString Show(const QList<QByteArray>& list)
{
    QStringList shown;
    for (const QByteArray& b : list)
        shown.append(QString::fromLatin1(b.toHex()));
    return shown.join(u' ');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);
    // The simulator logs every message on standard output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    g_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(g_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(g_listen, 4) != 0
        || ::getsockname(g_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    g_port = ntohs(addr.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    CPhoneSimOptions options;
    options.port = g_port;
    options.aliveMs = 0;
    options.keyDelayMs = 0;
    options.keys = options.keys.mid(0, in.Below(4));
    const unsigned code = in.Below(4);
    options.endCode = code == 3 ? std::nullopt : std::optional<int>(int(code));
    options.mac2 = in.Bool() ? QByteArrayLiteral("00-1A-2B-3C-4D-5F") : QByteArrayLiteral("001a2b3c4d5f");

    CPhoneSim sim(options);
    int exitCode = -1;
    QObject::connect(&sim, &CPhoneSim::Finished, [&exitCode](int code) { exitCode = code; });
    sim.Start();

    int fd = -1;
    QElapsedTimer clock;
    clock.start();
    while (fd < 0 && clock.elapsed() < 5000) {
        QCoreApplication::processEvents();
        fd = ::accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    FUZZ_CHECK(fd >= 0, "the simulator did not connect");
    const auto settle = [&](QByteArray& received) {
        char chunk[4096];
        for (int quiet = 0, i = 0; quiet < 4 && i < 100000; ++i) {
            QCoreApplication::processEvents();
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                received.append(chunk, n);
            quiet = n > 0 ? 0 : quiet + 1;
        }
    };

    QByteArray sent, received;
    settle(received);
    while (!in.AtEnd()) {
        const QByteArray piece = in.Chunk();
        if (::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) != piece.size())
            break; // the simulator has gone
        sent += piece;
        settle(received);
    }
    ::shutdown(fd, SHUT_WR);
    clock.restart();
    while (exitCode < 0 && clock.elapsed() < 5000)
        settle(received);
    settle(received);
    ::close(fd);
    FUZZ_CHECK(exitCode >= 0, "the simulator did not finish");

    bool wellFormed = false, badLength = false;
    const QList<QByteArray> replies = Frames(received, wellFormed, badLength);
    FUZZ_CHECK(wellFormed, "the simulator sent a broken frame: %s", received.toHex().constData());

    bool stationWellFormed = false, stationBad = false;
    const QList<QByteArray> commands = Frames(sent, stationWellFormed, stationBad);
    QList<QByteArray> expected;
    for (QByteArray command : commands) {
        if (const qsizetype zero = command.indexOf('\0'); zero >= 0)
            command.truncate(zero);
        if (command == "START")
            expected.append("MAC2" + options.mac2);
        else if (command.startsWith("END1") && options.endCode)
            expected.append("END" + QByteArray::number(*options.endCode));
    }
    static const QRegularExpression keyReport(QStringLiteral("^KBD[DU][0-9A-F]{4}$"));
    QList<QByteArray> answers;
    for (const QByteArray& reply : replies) {
        if (reply.startsWith("KBD"))
            FUZZ_CHECK(keyReport.match(QString::fromLatin1(reply)).hasMatch(), "key report %s", reply.constData());
        else
            answers.append(reply);
    }
    FUZZ_CHECK(answers == expected, "answered %s\nexpected %s", qPrintable(Show(answers)), qPrintable(Show(expected)));
    FUZZ_CHECK(exitCode == (stationBad ? CPhoneSim::ExitProtocol : CPhoneSim::ExitClosed), "exit code %d, bad length %d",
               exitCode, stationBad);
    return 0;
}
