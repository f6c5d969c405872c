// The frame reader, through the real socket layer over a loopback
// connection. The input is a byte stream, cut into the pieces in which the
// peer writes it, and how the peer goes: a close or a reset, after the station
// has read everything or at once. The station's messages must be those of a
// plain reading of the stream (all of them, or the first ones when the reset
// may have overtaken the data); one read error for a bad length and none
// otherwise; exactly one disconnection.
#include "CFuzzInput.h"
#include "CMessageBox.h"
#include "CSocketPhone.h"
#include "CTestPeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString kReadError = QStringLiteral("Socket Error. Unable to read data.");

class CListener : public CAsyncSocket
{
};

class CRecordingPhone : public CSocketPhone
{
public:
    QStringList m_messages;
    int m_nDisconnected = 0;
    quint64 m_nEvents = 0;

    bool OnPhoneConnected() override { return true; }
    bool OnPhoneMessage(const QString& text) override
    {
        ++m_nEvents;
        m_messages.append(text);
        return true;
    }
    bool OnPhoneDisconnected() override
    {
        ++m_nEvents;
        ++m_nDisconnected;
        return true;
    }

protected:
    void OnReceive(int error) override
    {
        ++m_nEvents;
        CSocketPhone::OnReceive(error);
    }
};

// What a phone sending this stream means: the messages of its whole frames,
// up to the first length outside 1 to 1024, if there is one.
struct CReference {
    QStringList messages;
    bool badLength = false;
};

CReference Read(const QByteArray& stream)
{
    CReference ref;
    qsizetype pos = 0;
    while (pos + 4 <= stream.size()) {
        const qint32 length = qFromBigEndian<qint32>(stream.constData() + pos);
        if (length < 1 || length > 1024) {
            ref.badLength = true;
            break;
        }
        if (pos + 4 + length > stream.size())
            break;
        QByteArray payload = stream.mid(pos + 4, length);
        if (const qsizetype zero = payload.indexOf('\0'); zero >= 0)
            payload.truncate(zero);
        ref.messages.append(QString::fromLatin1(payload));
        pos += 4 + length;
    }
    return ref;
}

CListener* g_listener = nullptr;
quint16 g_port = 0;
QStringList g_boxes;

// Runs the loop until the station has taken all that reached it and nothing
// more happens.
void Settle(CRecordingPhone& phone)
{
    int quiet = 0;
    for (int i = 0; quiet < 3 && i < 100000; ++i) {
        const quint64 before = phone.m_nEvents;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        int waiting = 0;
        if (phone.m_hSocket != CAsyncSocket::kInvalidSocket)
            ::ioctl(phone.m_hSocket, FIONREAD, &waiting);
        quiet = phone.m_nEvents == before && waiting == 0 ? quiet + 1 : 0;
    }
}

QString Show(const QStringList& list)
{
    QStringList shown;
    for (const QString& s : list)
        shown.append(QString::fromLatin1(s.toLatin1().toHex()));
    return shown.join(u' ');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    // Each box is seen and closed from its own loop, as an operator would.
    CMessageBox::SetObserver([](QMessageBox& box) {
        g_boxes.append(box.text());
        QPointer<QMessageBox> open(&box);
        QTimer::singleShot(0, &box, [open] {
            if (open)
                open->reject();
        });
    });
    g_listener = new CListener;
    QString address;
    unsigned port = 0;
    if (!g_listener->Create(0, QStringLiteral("127.0.0.1")) || !g_listener->Listen()
        || !g_listener->GetSockName(address, port))
        std::abort();
    g_port = quint16(port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    const bool reset = mode & 1;
    const bool readFirst = !(mode & 2) || !reset; // a close never overtakes the data

    g_boxes.clear();
    CTestPeer peer;
    CRecordingPhone phone;
    // A connect that a signal of the fuzzer's own interrupts is tried again.
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt)
        connected = peer.Connect(QStringLiteral("127.0.0.1"), g_port);
    FUZZ_CHECK(connected, "cannot connect: %s", strerror(errno));
    // The connection of this peer, not one left by a connect that a signal cut short.
    FUZZ_CHECK(AcceptPeer(*g_listener, phone, peer.LocalPort()), "nothing to accept");
    FUZZ_CHECK(phone.OnPhoneConnected(), "no start");

    QByteArray stream;
    while (!in.AtEnd()) {
        const QByteArray piece = in.Chunk();
        stream += piece;
        // A piece that the station no longer reads may fill the buffers; the
        // peer only writes what fits at once.
        FUZZ_CHECK(peer.Write(piece), "the peer could not write");
        if (readFirst || !in.AtEnd())
            Settle(phone);
    }
    peer.Close(reset);

    QElapsedTimer clock;
    clock.start();
    while (phone.m_nDisconnected == 0 && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (phone.m_nDisconnected == 0)
            ::usleep(50);
    }
    Settle(phone);

    const CReference ref = Read(stream);
    FUZZ_CHECK(phone.m_nDisconnected == 1, "%d disconnections", phone.m_nDisconnected);
    if (readFirst) {
        FUZZ_CHECK(phone.m_messages == ref.messages, "delivered %s\nexpected %s", qPrintable(Show(phone.m_messages)),
                   qPrintable(Show(ref.messages)));
    } else {
        FUZZ_CHECK(phone.m_messages == ref.messages.mid(0, phone.m_messages.size()),
                   "delivered %s\nnot the start of %s", qPrintable(Show(phone.m_messages)),
                   qPrintable(Show(ref.messages)));
    }
    const int errors = int(g_boxes.count(kReadError));
    FUZZ_CHECK(errors == g_boxes.size(), "other boxes: %s", qPrintable(g_boxes.join(u'|')));
    if (readFirst)
        FUZZ_CHECK(errors == (ref.badLength ? 1 : 0), "%d read errors, bad length %d", errors, ref.badLength);
    else
        FUZZ_CHECK(errors <= (ref.badLength ? 1 : 0), "%d read errors, bad length %d", errors, ref.badLength);
    return 0;
}
