// Framing, send queue, reader and close handling of the phone link, over real
// loopback connections.

#include "CBoxWatcher.h"
#include "CMessageBox.h"
#include "CSocketPhone.h"
#include "CCpuTime.h"
#include "CTestPeer.h"

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <climits>
#include <functional>

namespace {

// Shown both when a read fails and when a received length is out of range.
const QString kReadError = QStringLiteral("Socket Error. Unable to read data.");
// One text for two refusals: a message over 1024 characters, and a message sent while an earlier
// one is still pending.
const QString kQueueFull = QStringLiteral("CSocketPhone::AsyncSendBuff() can't accept more data\n");

// Counts accept events and leaves the waiting connection alone, so the test can later pass the
// phone of its choice to Accept.
class CListener : public CAsyncSocket
{
public:
    int m_nAccepts = 0;

protected:
    void OnAccept(int) override { ++m_nAccepts; }
};

// A real phone link that records what its callbacks are given and forwards the socket calls to the
// base class, so the code under test still runs over a true connection. The limit and failure
// switches bend single network calls without touching the framing or queue logic.
class CRecordingPhone : public CSocketPhone
{
public:
    QStringList m_messages;
    QStringList m_log; // the close handling's steps, in order
    int m_nConnected = 0;
    int m_nReceiveEvents = 0;
    // Counts successful reads only, length fields included: the 8 characters of KBDD0035 add 12.
    qint64 m_nBytesRead = 0;
    int m_nSendLimit = 0;          // > 0: the network takes at most this many bytes a call
    bool m_bReceiveFails = false;  // Receive reports nothing read
    std::function<void(const QString&)> m_onMessage;

    bool OnPhoneConnected() override
    {
        ++m_nConnected;
        return true;
    }
    bool OnPhoneMessage(const QString& text) override
    {
        // Recorded before the handler runs, so a message whose handler blocks in a box already
        // stands ahead of those that arrive meanwhile.
        m_messages.append(text);
        if (m_onMessage)
            m_onMessage(text);
        return true;
    }
    bool OnPhoneDisconnected() override
    {
        m_log.append(QStringLiteral("disconnected"));
        return true;
    }

    int Receive(void* buffer, int length, int flags) override
    {
        // Returns before the base call, so the bytes stay unread in the socket and the running
        // total does not move.
        if (m_bReceiveFails)
            return 0;
        const int n = CSocketPhone::Receive(buffer, length, flags);
        if (n > 0)
            m_nBytesRead += n;
        return n;
    }
    int Send(const void* buffer, int length, int flags) override
    {
        // Shortens the request instead of faking the result, so the count returned is what the
        // network really took.
        return CSocketPhone::Send(buffer, m_nSendLimit > 0 ? std::min(length, m_nSendLimit) : length, flags);
    }
    bool ShutDown(int how) override
    {
        // The watchdog flag is sampled at this moment, which lets the log prove that it was
        // cleared before the shutdown and not merely by the end.
        m_log.append(QStringLiteral("shutdown %1, watchdog %2").arg(how).arg(m_bWatchdogRun ? u"on" : u"off"));
        return CSocketPhone::ShutDown(how);
    }
    void Close() override
    {
        m_log.append(QStringLiteral("close"));
        CSocketPhone::Close();
    }

    // Counts the event whether or not it leads to a read; the difference between the two is what
    // the box test measures.
    void OnReceive(int error) override
    {
        ++m_nReceiveEvents;
        CSocketPhone::OnReceive(error);
    }

    // A total of zero means the queue is free. After a failed send it stays non-zero, which is how
    // the queue remains blocked.
    bool SendPending() const { return m_nSendTotal != 0; }
    int SendDone() const { return m_nSendDone; }
    int SendTotal() const { return m_nSendTotal; }
    // A reader waiting for bytes has got fewer than it wants. Once the two are equal or the count
    // is beyond the goal, there is nothing left to ask for.
    bool ReaderStopped() const { return m_nRecvGot >= m_nRecvWanted; }
    void SetWatchdogRun(bool run) { m_bWatchdogRun = run; }
};

} // namespace

// One listener on a loopback port serves all tests. Most of them join a raw peer to a recording
// phone through Connect, then drive one side and check the other: bytes on the wire, messages
// delivered, boxes shown. Socket events reach the phone only while an event loop runs, so a test
// picks when they arrive by waiting with qWait or QTRY, or holds them back by not waiting.
class TestSocketPhone : public QObject
{
    Q_OBJECT

    CListener* m_pListener = nullptr;
    quint16 m_nPort = 0;

    // Joins the peer to the given phone through the shared listener. A peerReceiveBuffer above the
    // default of 0 is used to make the network fill up early.
    bool Connect(CRecordingPhone& phone, CTestPeer& peer, int peerReceiveBuffer = 0)
    {
        if (!peer.Connect(QStringLiteral("127.0.0.1"), m_nPort, peerReceiveBuffer))
            return false;
        // Taken after the peer's connect, so the accept event has to arrive in the wait below;
        // counted any earlier, it would no longer raise the number and the wait would time out.
        const int before = m_pListener->m_nAccepts;
        if (!QTest::qWaitFor([&] { return m_pListener->m_nAccepts > before; }, 5000))
            return false;
        return m_pListener->Accept(phone);
    }

    // Writes the chunks one by one, each only after the link has read all that came before.
    static bool WriteInPieces(CRecordingPhone& phone, CTestPeer& peer, const QList<QByteArray>& chunks)
    {
        qint64 sent = 0;
        for (const QByteArray& chunk : chunks) {
            if (!peer.Write(chunk))
                return false;
            sent += chunk.size();
            // Compares with the sum of the chunks so far. Waiting here keeps TCP from joining two
            // chunks into one read, which would hide the split a row is meant to exercise.
            if (!QTest::qWaitFor([&] { return phone.m_nBytesRead == sent; }, 5000))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        m_pListener = new CListener;
        QString address;
        unsigned port = 0;
        // Port 0 lets the system choose a free port, so parallel runs don't collide; the number
        // chosen is read back from the socket.
        QVERIFY(m_pListener->Create(0, QStringLiteral("127.0.0.1")) && m_pListener->Listen(5)
                && m_pListener->GetSockName(address, port));
        m_nPort = quint16(port);
    }

    // Deletes the listener while the application object still exists, rather than leaving it to
    // the end of the process.
    void cleanupTestCase() { delete m_pListener; }

    void receivedFramesBecomeMessages_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("messages");

        const QByteArray kbd = CTestPeer::Frame("KBDD0035");
        QTest::newRow("one frame, one piece") << QList<QByteArray>{kbd} << QStringList{QStringLiteral("KBDD0035")};
        // Pieces of 2, 3 and 7 bytes: the second holds the last two bytes of the length and the
        // first of the payload, so the reader must carry on across both borders.
        QTest::newRow("length field split in two, payload split")
            << QList<QByteArray>{kbd.left(2), kbd.mid(2, 3), kbd.mid(5)} << QStringList{QStringLiteral("KBDD0035")};
        QTest::newRow("byte by byte") << [&] {
            QList<QByteArray> bytes;
            for (char c : kbd)
                bytes.append(QByteArray(1, c));
            return bytes;
        }() << QStringList{QStringLiteral("KBDD0035")};
        QTest::newRow("two frames in one packet")
            << QList<QByteArray>{CTestPeer::Frame("MAC2001A2B3C4D5F") + CTestPeer::Frame("ALIVE")}
            << QStringList{QStringLiteral("MAC2001A2B3C4D5F"), QStringLiteral("ALIVE")};
        // Six bytes of the second frame are its length and "AL"; "IVE" follows in the next piece.
        QTest::newRow("second frame starts in the first one's packet")
            << QList<QByteArray>{CTestPeer::Frame("END0") + CTestPeer::Frame("ALIVE").left(6),
                                 CTestPeer::Frame("ALIVE").mid(6)}
            << QStringList{QStringLiteral("END0"), QStringLiteral("ALIVE")};
        QTest::newRow("1024 bytes, whole") << QList<QByteArray>{CTestPeer::Frame(QByteArray(1024, 'k'))}
                                           << QStringList{QString(1024, u'k')};
        // The size 12 is given explicitly because a plain literal would end at the zero byte. The
        // frame still occupies its full 12 payload bytes: the text stops after END0, but the rest
        // must be consumed or ALIVE would be read from the wrong place.
        QTest::newRow("a zero byte ends the text")
            << QList<QByteArray>{CTestPeer::Frame(QByteArray("END0\0garbage", 12)) + CTestPeer::Frame("ALIVE")}
            << QStringList{QStringLiteral("END0"), QStringLiteral("ALIVE")};
        QTest::newRow("bytes are Latin-1 characters")
            << QList<QByteArray>{CTestPeer::Frame("caf\xe9")} << QStringList{QStringLiteral(u"caf\u00e9")};
    }

    void receivedFramesBecomeMessages()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, messages);
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        QVERIFY(WriteInPieces(phone, peer, chunks));
        QTRY_COMPARE(phone.m_messages, messages);
        QCOMPARE(boxes.Texts(), QStringList());
    }

    void sentMessagesBecomeFrames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("command") << QStringLiteral("LED1R") << CTestPeer::Frame("LED1R");
        // The longest payload accepted, 1024, plus the 4-byte length.
        QTest::newRow("1024 characters make 1028 bytes") << QString(1024, u'h') << CTestPeer::Frame(QByteArray(1024, 'h'));
        QTest::newRow("text ends at a zero character") << QStringLiteral("END1").append(QChar(0)).append(u"rest")
                                                       << CTestPeer::Frame("END1");
        QTest::newRow("Latin-1 characters are single bytes") << QStringLiteral(u"h\u00e9") << CTestPeer::Frame("h\xe9");
    }

    void sentMessagesBecomeFrames()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, frame);
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        QVERIFY(phone.SendCommand(text));
        QVERIFY(peer.WaitForBytes(frame.size()));
        // Gives surplus bytes time to arrive, so the exact comparison below also catches anything
        // sent after the frame.
        QTest::qWait(20);
        peer.ReadAvailable();
        QCOMPARE(peer.m_abReceived, frame);
        QVERIFY(!phone.SendPending());
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // Refused messages show their box and send nothing; what follows still goes.
    void unsendableMessagesAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");
        // One character above the largest payload that is accepted.
        QTest::newRow("1025 characters") << QString(1025, u'x') << kQueueFull;
        QTest::newRow("far too long") << QString(70000, u'x') << kQueueFull;
        QTest::newRow("a character above 255")
            << QStringLiteral(u"END1\u20ac")
            << QStringLiteral("CSocketPhone::SendCommand() can't send a character above code 255\n");
    }

    void unsendableMessagesAreRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, box);
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        // True even though the message is refused: the refusal shows in the box, not in the return
        // value.
        QVERIFY(phone.SendCommand(text));
        QCOMPARE(boxes.Texts(), QStringList{box});
        QCOMPARE(boxes.m_boxes.first().caption, QStringLiteral("Morvane"));
        QCOMPARE(boxes.m_boxes.first().icon, QMessageBox::NoIcon);
        QCOMPARE(boxes.m_boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!phone.SendPending());
        QVERIFY(phone.SendCommand(QStringLiteral("KBD0")));
        // Four bytes of length and four of text; a trace of the refused message would come before
        // them.
        QVERIFY(peer.WaitForBytes(8));
        QTest::qWait(20);
        peer.ReadAvailable();
        QCOMPARE(peer.m_abReceived, CTestPeer::Frame("KBD0"));
    }

    // The network takes a few bytes at a time: the pump goes on from the first
    // unsent byte until the frame is out.
    void partialSendsContinueFromTheFirstUnsentByte_data()
    {
        QTest::addColumn<int>("bytesPerSend");
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        // Smaller than the 1028-byte frame, so a single call can't carry it all.
        QTest::newRow("1000") << 1000;
    }

    void partialSendsContinueFromTheFirstUnsentByte()
    {
        QFETCH(int, bytesPerSend);
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        phone.m_nSendLimit = bytesPerSend;
        // With the END1 in front, 1020 digits fill the payload to its 1024 limit. The running 0 to
        // 9 pattern makes a byte lost or repeated at a resume point visible.
        QString hash;
        for (int i = 0; i < 1020; ++i)
            hash.append(QChar(u'0' + i % 10));
        const QString text = QStringLiteral("END1") + hash;
        QVERIFY(phone.SendCommand(text));
        // No event loop has run since SendCommand, so the repeated short sends took place inside
        // that call.
        QVERIFY(!phone.SendPending());
        QVERIFY(peer.WaitForBytes(1028));
        QCOMPARE(CTestPeer::Frames(peer.m_abReceived), QList<QByteArray>{text.toLatin1()});
    }

    // With the network full, a frame stays pending: a second message is refused,
    // and the first is completed by the send event once the peer reads again.
    void secondMessageIsRefusedWhileOneIsPending()
    {
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer, 4096));
        const int small = 4096;
        // Together with the peer's small receive buffer this makes the connection fill up after
        // fewer frames.
        QVERIFY(::setsockopt(phone.m_hSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0);

        QList<QByteArray> sent;
        for (int i = 0; i < 5000 && !phone.SendPending(); ++i) {
            // The number in front and the changing fill letter tell the frames apart, so a lost,
            // doubled or swapped one is noticed. Frame 7 is "7" followed by 999 times "h".
            QByteArray payload = QByteArray::number(i).leftJustified(1000, char('a' + i % 26));
            sent.append(payload);
            // The last frame added is the one left pending. It was accepted, so it belongs to what
            // the peer must receive.
            QVERIFY(phone.SendCommand(QString::fromLatin1(payload)));
        }
        QVERIFY2(phone.SendPending(), "the network never filled up");
        qInfo("frame %lld pending with %d of %d bytes sent", qint64(sent.size()), phone.SendDone(), phone.SendTotal());
        QCOMPARE(boxes.Texts(), QStringList());

        // Still no event loop has run, so the pending frame can't have been finished by a send
        // event. The refused text is not added to the expected list.
        QVERIFY(phone.SendCommand(QStringLiteral("LED1R")));
        QCOMPARE(boxes.Texts(), QStringList{kQueueFull});

        qint64 total = 0;
        for (const QByteArray& payload : sent)
            total += 4 + payload.size();
        QVERIFY(peer.WaitForBytes(total));
        QTRY_VERIFY(!phone.SendPending());
        QCOMPARE(CTestPeer::Frames(peer.m_abReceived), sent);
    }

    // A send that fails outright closes the link and leaves the queue blocked;
    // the close handling follows once, from the event loop, not inside the send.
    void sendFailureClosesAndBlocksTheQueue()
    {
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        QTest::qWait(20); // the first send event of the connection
        // Sending into a reset connection fails; no event runs in between, so the
        // link has not yet learnt of the reset by its close event.
        peer.Close(true);
        bool failed = false;
        for (int i = 0; i < 50 && !failed; ++i) {
            // Sleeps without running events: the reset gets time to arrive, while its close event
            // stays undelivered.
            QThread::msleep(2);
            phone.SendCommand(QStringLiteral("ALIVE"));
            failed = !boxes.m_boxes.isEmpty();
        }
        QVERIFY(failed);
        const QString text = boxes.m_boxes.first().text;
        // Which of the two codes comes up depends on whether the send meets the reset itself or a
        // connection already marked as broken.
        QVERIFY2(text == QStringLiteral("Server Socket failed to send: %1").arg(ECONNRESET)
                     || text == QStringLiteral("Server Socket failed to send: %1").arg(EPIPE),
                 qPrintable(text));
        QCOMPARE(phone.m_hSocket.load(), CAsyncSocket::kInvalidSocket);
        QVERIFY(!phone.m_log.contains(QStringLiteral("disconnected"))); // not from inside the send
        // Four bytes are the length field alone, where the whole ALIVE frame would be 9: the
        // failure struck before any of it went out.
        QCOMPARE(phone.SendTotal(), 4);
        QCOMPARE(phone.SendDone(), 0);
        phone.SendCommand(QStringLiteral("KBD1"));
        QCOMPARE(boxes.Texts().last(), kQueueFull);
        QTRY_COMPARE(phone.m_log.count(QStringLiteral("disconnected")), 1);
        // Leaves room for a second, unwanted run of the close handling; the count must stay at
        // one.
        QTest::qWait(50);
        QCOMPARE(phone.m_log.count(QStringLiteral("disconnected")), 1);
    }

    void peerCloseRunsTheCloseHandlingInOrder()
    {
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        // Switched on so that the "off" expected in the log can only come from the close handling.
        phone.SetWatchdogRun(true);
        // Sent just before the close, so data and close may be waiting together; the message must
        // still be delivered.
        QVERIFY(peer.Write(CTestPeer::Frame("END0")));
        peer.Close();
        QTRY_VERIFY(phone.m_log.contains(QStringLiteral("disconnected")));
        QCOMPARE(phone.m_messages, QStringList{QStringLiteral("END0")});
        QCOMPARE(phone.m_log, (QStringList{QStringLiteral("shutdown 1, watchdog off"), QStringLiteral("close"),
                                           QStringLiteral("disconnected")}));
        QCOMPARE(phone.m_hSocket.load(), CAsyncSocket::kInvalidSocket);
        QCOMPARE(boxes.Texts(), QStringList()); // a close is no read error
    }

    // A length no phone sends stops the reader: nothing more is read.
    void badLengthStopsTheReader_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
        // With 0, one of the two values next to the valid range of 1 to 1024.
        QTest::newRow("1025") << 1025;
        QTest::newRow("INT_MAX") << INT_MAX;
        QTest::newRow("INT_MIN") << INT_MIN;
    }

    void badLengthStopsTheReader()
    {
        QFETCH(qint32, length);
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        QVERIFY(peer.Write(CTestPeer::Frame("ALIVE") + CTestPeer::Length(length) + QByteArray(2000, 'z')));
        QTRY_COMPARE(boxes.Texts(), QStringList{kReadError});
        QCOMPARE(phone.m_messages, QStringList{QStringLiteral("ALIVE")});
        QVERIFY(phone.ReaderStopped());
        const qint64 readAtStop = phone.m_nBytesRead;
        // The ALIVE frame takes 9 bytes and the bad length 4; none of the 2000 filler bytes may be
        // read.
        QCOMPARE(readAtStop, qint64(9 + 4));
        // Fresh data causes new network activity, which a stopped reader has to ignore without a
        // second box.
        QVERIFY(peer.Write(CTestPeer::Frame("END0")));
        QTest::qWait(100);
        QCOMPARE(phone.m_nBytesRead, readAtStop);
        QCOMPARE(phone.m_messages.size(), 1);
        QCOMPARE(boxes.Texts().size(), 1);
    }

    void failedReadStopsTheReader()
    {
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        phone.m_bReceiveFails = true;
        QVERIFY(peer.Write(CTestPeer::Frame("ALIVE")));
        QTRY_COMPARE(boxes.Texts(), QStringList{kReadError});
        // Reading would work again from here, so only the stopped reader explains why neither
        // ALIVE, still unread, nor END0 is delivered.
        phone.m_bReceiveFails = false;
        QVERIFY(peer.Write(CTestPeer::Frame("END0")));
        QTest::qWait(100);
        QCOMPARE(phone.m_messages, QStringList());
        QCOMPARE(boxes.Texts().size(), 1);
    }

    // A box opened while a message is handled: its loop still delivers receive
    // events without reading and without spinning, and the frames that came
    // meanwhile are delivered, in order, once it is closed.
    void boxInsideAMessageDoesNotStopLaterFrames()
    {
        CBoxWatcher boxes;
        CRecordingPhone phone;
        CTestPeer peer;
        QVERIFY(Connect(phone, peer));
        // Stays -1 if the code inside the box never gets to measure, which the checks at the end
        // tell apart from a true zero.
        int eventsInBox = -1;
        double cpuInBox = -1;
        phone.m_onMessage = [&](const QString& text) {
            if (text == QStringLiteral("BOX"))
                CMessageBox::Show(QStringLiteral("look"));
        };
        boxes.SetAnswerer([&](QMessageBox& box) {
            // Delayed so that it runs from the box's own event loop, while the phone is still
            // inside its message callback. Tied to the box, it is dropped if the box goes away
            // first.
            QTimer::singleShot(0, &box, [&] {
                const int eventsBefore = phone.m_nReceiveEvents;
                const double cpuBefore = CCpuTime::Seconds();
                for (const char* message : {"A", "B", "C"})
                    QVERIFY(peer.Write(CTestPeer::Frame(message)));
                QTest::qWait(500);
                eventsInBox = phone.m_nReceiveEvents - eventsBefore;
                cpuInBox = CCpuTime::Seconds() - cpuBefore;
                // Lets Show return, and with it the BOX callback, after which the waiting frames
                // can be read.
                CBoxWatcher::Click(box, QMessageBox::Ok);
            });
        });
        QVERIFY(peer.Write(CTestPeer::Frame("BOX")));
        QTRY_COMPARE(phone.m_messages, (QStringList{QStringLiteral("BOX"), QStringLiteral("A"), QStringLiteral("B"),
                                                    QStringLiteral("C")}));
        // Three frames were written, yet at most two events may come: unread data must not raise
        // the event again and again.
        QVERIFY2(eventsInBox >= 0 && eventsInBox <= 2, qPrintable(QString::number(eventsInBox)));
        // The box stays open for about half a second; a loop spinning on the unread data would
        // burn nearly all of that as processor time.
        QVERIFY2(cpuInBox >= 0 && cpuInBox < 0.25, qPrintable(QString::number(cpuInBox)));
    }

    void completedOutgoingConnectionStartsThePhone()
    {
        CRecordingPhone phone;
        // Taken before connecting, because the accept event may already be delivered while the
        // next check waits for the phone's side.
        const int acceptsBefore = m_pListener->m_nAccepts;
        QVERIFY(phone.Connect(QStringLiteral("127.0.0.1"), m_nPort));
        QTRY_COMPARE(phone.m_nConnected, 1);
        QTRY_VERIFY(m_pListener->m_nAccepts > acceptsBefore);
        // The far end is a phone as well, so START passes through the sending and the receiving
        // code of the link in one go.
        CRecordingPhone accepted;
        QVERIFY(m_pListener->Accept(accepted));
        QVERIFY(accepted.SendCommand(QStringLiteral("START")));
        QTRY_COMPARE(phone.m_messages, QStringList{QStringLiteral("START")});
    }
};

QTEST_MAIN(TestSocketPhone)
#include "tst_socketphone.moc"
