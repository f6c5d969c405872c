// The event semantics of the socket layer that the phone link is built on.

#include "CAsyncSocket.h"
#include "CCpuTime.h"
#include "CTestPeer.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

namespace {

class CListener : public CAsyncSocket
{
public:
    int m_nAccepts = 0;
    std::function<void()> m_onAccept;

protected:
    void OnAccept(int) override
    {
        ++m_nAccepts;
        if (m_onAccept)
            m_onAccept();
    }
};

// Records every event; reads as much per receive event as m_nReadPerEvent says.
class CProbe : public CAsyncSocket
{
public:
    int m_nReadPerEvent = 1;
    int m_nReceiveEvents = 0;
    int m_nSendEvents = 0;
    int m_nConnectEvents = 0;
    int m_nConnectError = -1;
    int m_nCloseEvents = 0;
    int m_nCloseError = -1;
    int m_nReadErrors = 0;
    QByteArray m_abData;
    std::function<void()> m_onReceive; // runs after the read of each event

protected:
    void OnReceive(int) override
    {
        ++m_nReceiveEvents;
        if (m_nReadPerEvent > 0) {
            QByteArray chunk(m_nReadPerEvent, Qt::Uninitialized);
            const int n = Receive(chunk.data(), int(chunk.size()));
            if (n > 0)
                m_abData += chunk.left(n);
            else if (!(n < 0 && GetLastError() == kWouldBlock))
                ++m_nReadErrors;
        }
        if (m_onReceive)
            m_onReceive();
    }
    void OnSend(int) override { ++m_nSendEvents; }
    void OnConnect(int error) override
    {
        ++m_nConnectEvents;
        m_nConnectError = error;
    }
    void OnClose(int error) override
    {
        ++m_nCloseEvents;
        m_nCloseError = error;
    }
};

bool HasIPv6Loopback()
{
    CAsyncSocket probe;
    return probe.Create(0, QStringLiteral("::1"));
}

} // namespace

class TestAsyncSocket : public QObject
{
    Q_OBJECT

private:
    // A listener on an ephemeral port of all addresses, a connected peer and
    // the accepted station side.
    bool Connect(CListener& listener, CProbe& station, CTestPeer& peer,
                 const QString& peerAddress = QStringLiteral("127.0.0.1"), int peerReceiveBuffer = 0)
    {
        QString address;
        unsigned port = 0;
        if (!listener.Create(0) || !listener.Listen(5) || !listener.GetSockName(address, port))
            return false;
        if (!peer.Connect(peerAddress, quint16(port), peerReceiveBuffer))
            return false;
        if (!QTest::qWaitFor([&] { return listener.m_nAccepts > 0; }, 5000))
            return false;
        return listener.Accept(station);
    }

private slots:
    void receiveEventsComeWhileDataRemains()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer));
        QVERIFY(peer.Write("0123456789"));
        // One byte per event: the layer must come back nine more times by itself.
        QTRY_COMPARE(station.m_abData, QByteArray("0123456789"));
        QCOMPARE(station.m_nReceiveEvents, 10);
        QTest::qWait(100);
        QCOMPARE(station.m_nReceiveEvents, 10);
        QCOMPARE(station.m_nReadErrors, 0);
    }

    void handlerThatDoesNotReadIsNotFlooded()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        station.m_nReadPerEvent = 0;
        QVERIFY(Connect(listener, station, peer));
        QVERIFY(peer.Write("abc"));
        QTRY_COMPARE(station.m_nReceiveEvents, 1);
        const double cpuBefore = CCpuTime::Seconds();
        QVERIFY(peer.Write("def"));
        QTest::qWait(300);
        // Unread data raises no further event until the handler reads again...
        QCOMPARE(station.m_nReceiveEvents, 1);
        QVERIFY2(CCpuTime::Seconds() - cpuBefore < 0.2, "the event loop spins on unread data");
        // ...and reading brings the next one.
        station.m_nReadPerEvent = 6;
        char first[1];
        QCOMPARE(station.Receive(first, 1), 1);
        QTRY_COMPARE(station.m_abData, QByteArray("bcdef"));
    }

    // A handler that opens a modal loop (a message box) while unread data
    // remains: the nested loop gets at most one event it cannot serve, does not
    // spin, and the data is delivered once the handler has returned.
    void nestedLoopNeitherStallsNorSpins()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer));
        int depth = 0;
        int nestedEvents = 0;
        double nestedCpu = -1;
        station.m_onReceive = [&] {
            if (depth > 0) {
                ++nestedEvents;
                return;
            }
            if (station.m_abData != "A")
                return;
            ++depth;
            station.m_nReadPerEvent = 0; // like a reader busy with a complete message
            QVERIFY(peer.Write("C"));    // more data arrives while the loop runs
            const double cpuBefore = CCpuTime::Seconds();
            QEventLoop modal;
            QTimer::singleShot(400, &modal, &QEventLoop::quit);
            modal.exec();
            nestedCpu = CCpuTime::Seconds() - cpuBefore;
            --depth;
            station.m_nReadPerEvent = 1;
        };
        QVERIFY(peer.Write("AB"));
        QTRY_COMPARE(station.m_abData, QByteArray("ABC"));
        QVERIFY2(nestedEvents <= 1, qPrintable(QString::number(nestedEvents)));
        QVERIFY2(nestedCpu >= 0 && nestedCpu < 0.2, qPrintable(QString::number(nestedCpu)));
    }

    void peerCloseIsReportedAsClose_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("graceful close") << false;
        QTest::newRow("reset") << true;
    }

    void peerCloseIsReportedAsClose()
    {
        QFETCH(bool, reset);
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer));
        if (!reset) {
            QVERIFY(peer.Write("xyz"));
            QTRY_COMPARE(station.m_abData, QByteArray("xyz"));
        }
        peer.Close(reset);
        QTRY_COMPARE(station.m_nCloseEvents, 1);
        QCOMPARE(station.m_nCloseError, reset ? ECONNRESET : 0);
        QCOMPARE(station.m_nReadErrors, 0);
        QTest::qWait(50);
        QCOMPARE(station.m_nCloseEvents, 1);
    }

    // Data that arrived before the close is read first; the close follows it.
    void closeComesAfterTheData()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer));
        QVERIFY(peer.Write("hello"));
        peer.Close();
        QTRY_COMPARE(station.m_nCloseEvents, 1);
        QCOMPARE(station.m_abData, QByteArray("hello"));
        QCOMPARE(station.m_nReadErrors, 0);
    }

    // A reader that stopped (reads nothing more) still learns of the close.
    void closeReachesAStoppedReader()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        station.m_nReadPerEvent = 0;
        QVERIFY(Connect(listener, station, peer));
        QVERIFY(peer.Write("unread"));
        QTRY_COMPARE(station.m_nReceiveEvents, 1);
        peer.Close();
        QTRY_COMPARE(station.m_nCloseEvents, 1);
    }

    // The network takes what fits; would-block then OnSend, and everything
    // accepted arrives in order.
    void sendTakesWhatFitsAndOnSendFollows()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer, QStringLiteral("127.0.0.1"), 4096));
        const int small = 4096;
        QVERIFY(::setsockopt(station.m_hSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0);
        QTRY_VERIFY(station.m_nSendEvents >= 1); // a new connection has room to send
        const int sendEventsBefore = station.m_nSendEvents;

        QByteArray block(1000, Qt::Uninitialized);
        QByteArray accepted;
        int result = 0;
        for (int i = 0; i < 10000; ++i) {
            for (qsizetype k = 0; k < block.size(); ++k)
                block[k] = char('a' + (i + k) % 26);
            result = station.Send(block.constData(), int(block.size()));
            if (result < 0)
                break;
            accepted += block.left(result);
        }
        QCOMPARE(result, CAsyncSocket::kSocketError);
        QCOMPARE(station.GetLastError(), int(CAsyncSocket::kWouldBlock));
        QCOMPARE(station.m_nSendEvents, sendEventsBefore);

        QVERIFY(peer.WaitForBytes(accepted.size()));
        QCOMPARE(peer.m_abReceived, accepted);
        QTRY_COMPARE(station.m_nSendEvents, sendEventsBefore + 1);
    }

    void peerAddressIsNumericText_data()
    {
        QTest::addColumn<QString>("peerAddress");
        QTest::newRow("IPv4 on a dual-stack listener") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv6") << QStringLiteral("::1");
    }

    void peerAddressIsNumericText()
    {
        QFETCH(QString, peerAddress);
        if (peerAddress.contains(u':') && !HasIPv6Loopback())
            QSKIP("no IPv6 loopback on this machine");
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer, peerAddress));
        QString address;
        unsigned port = 0;
        QVERIFY(station.GetPeerName(address, port));
        QCOMPARE(address, peerAddress);
        QVERIFY(port != 0);
    }

    // The next waiting connection is announced only once the previous one has
    // been taken, and then at once, even inside the handler of the first.
    void acceptEventsAreRearmedByAccept()
    {
        CListener listener;
        QString address;
        unsigned port = 0;
        QVERIFY(listener.Create(0) && listener.Listen(5) && listener.GetSockName(address, port));
        CTestPeer first, second;
        QVERIFY(first.Connect(QStringLiteral("127.0.0.1"), quint16(port)));
        QVERIFY(second.Connect(QStringLiteral("127.0.0.1"), quint16(port)));

        CProbe a, b;
        int nestedAccepts = -1;
        listener.m_onAccept = [&] {
            if (listener.m_nAccepts != 1)
                return;
            QTest::qWait(100);
            QCOMPARE(listener.m_nAccepts, 1); // still only the first
            QVERIFY(listener.Accept(a));
            // The second connection is announced inside this handler.
            QTRY_COMPARE(listener.m_nAccepts, 2);
            nestedAccepts = listener.m_nAccepts;
        };
        QTRY_COMPARE(nestedAccepts, 2);
        QVERIFY(!listener.Accept(a)); // a socket in use takes no second connection
        QCOMPARE(listener.GetLastError(), EISCONN);
        QVERIFY(listener.Accept(b));
        CProbe c;
        QVERIFY(!listener.Accept(c)); // nothing waits any more
        QCOMPARE(listener.GetLastError(), int(CAsyncSocket::kWouldBlock));
        QCOMPARE(c.m_hSocket.load(), CAsyncSocket::kInvalidSocket);
    }

    void portInUseFailsToBind()
    {
        CListener first, second;
        QString address;
        unsigned port = 0;
        QVERIFY(first.Create(0) && first.Listen(5) && first.GetSockName(address, port));
        QVERIFY(!second.Create(quint16(port)));
        QCOMPARE(second.GetLastError(), EADDRINUSE);
    }

    void closeEndsEveryEvent()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        QVERIFY(Connect(listener, station, peer));
        // The first event reads one byte, so the next one is already posted when Close runs.
        station.m_onReceive = [&] { station.Close(); };
        QVERIFY(peer.Write("late"));
        QTRY_COMPARE(station.m_nReceiveEvents, 1);
        peer.Close();
        QTest::qWait(100);
        QCOMPARE(station.m_nReceiveEvents, 1);
        QCOMPARE(station.m_nCloseEvents, 0);
        char byte;
        QCOMPARE(station.Receive(&byte, 1), CAsyncSocket::kSocketError);
        QCOMPARE(station.Send("x", 1), CAsyncSocket::kSocketError);
        QVERIFY(!station.ShutDown());
    }

    void shutDownEndsOnlyTheSendingDirection()
    {
        CListener listener;
        CProbe station;
        CTestPeer peer;
        station.m_nReadPerEvent = 16;
        QVERIFY(Connect(listener, station, peer));
        QVERIFY(station.ShutDown(CAsyncSocket::sends));
        QTRY_VERIFY(peer.ReadAvailable().isEmpty() && peer.PeerClosed());
        QVERIFY(peer.Write("still heard"));
        QTRY_COMPARE(station.m_abData, QByteArray("still heard"));
    }

    void connectReportsItsOutcome()
    {
        CListener listener;
        QString address;
        unsigned port = 0;
        QVERIFY(listener.Create(0, QStringLiteral("127.0.0.1")) && listener.Listen(5)
                && listener.GetSockName(address, port));
        CProbe client;
        QVERIFY(client.Connect(QStringLiteral("127.0.0.1"), quint16(port)));
        QTRY_COMPARE(client.m_nConnectEvents, 1);
        QCOMPARE(client.m_nConnectError, 0);

        listener.Close(); // nothing listens on that port now
        CProbe refused;
        QVERIFY(refused.Connect(QStringLiteral("127.0.0.1"), quint16(port)));
        QTRY_COMPARE(refused.m_nConnectEvents, 1);
        QCOMPARE(refused.m_nConnectError, ECONNREFUSED);

        CProbe bad;
        QVERIFY(!bad.Connect(QStringLiteral("not an address"), 1));
        QCOMPARE(bad.GetLastError(), EINVAL);
    }
};

QTEST_GUILESS_MAIN(TestAsyncSocket)
#include "tst_asyncsocket.moc"
