// A whole test run over a real loopback connection, driven by the input: the
// database's answers to the four calls (through the scripted backend), the
// operator's answers to questions and boxes, and what the phone sends when,
// interleaved with the operator's Yes and No and the phone going away. The
// run's view is a recording one; no window is involved. Whatever happens:
// - the step stays within 0 to 14;
// - "END1" with the hash goes out at most once, only with a hash, and only
//   to a phone that passed, after its results were stored;
// - the pass flag is never set unless that end command went out;
// - a run stores at most one record, and its view is ended exactly once.
#include "CFuzzInput.h"
#include "CMessageBox.h"
#include "CNeighbourTable.h"
#include "CPhoneTestSocket.h"
#include "CScriptedBackend.h"
#include "CTestPeer.h"
#include "ITestRunView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The identity the operator enters for the phone. The scripted sp_GetPhoneInfo answers with these
// same values or with "-OLD" ones.
const QString kSN = QStringLiteral("SN0001");
const QString kMac1 = QStringLiteral("001A2B3C4D5E"); // the loopback peer's, in the table below
const QString kMac2 = QStringLiteral("001A2B3C4D5F");
const QString kAsn = QStringLiteral("ENV0001");

// Thirty codes, as many as the indexes MarkKey accepts.
const quint32 kCodes[] = {0x23,   0x2A,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
                          0x38,   0x39,   0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007,
                          0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF010, 0xF011};

// Stands in for the dialog: it checks that each view is asked for only with steps of its own range
// and otherwise does nothing.
class CRecordingView : public ITestRunView
{
public:
    CRecordingView(const QString& mac1) : ITestRunView(kSN, mac1, kMac2, kAsn) {}

    void ShowKeyboardTest() override {}
    void ShowLedTest(int step) override { FUZZ_CHECK(step >= 1 && step <= 6, "LED view %d", step); }
    void ShowDisplayTest(int step) override { FUZZ_CHECK(step >= 7 && step <= 9, "display view %d", step); }
    void ShowAudioTest(int step) override { FUZZ_CHECK(step >= 10 && step <= 13, "audio view %d", step); }
    void ShowVerdict(bool) override {}
    void ShowResultsNotStored() override {}
    void ShowTestingFinished() override {}
    void SetHeaderText(const QString&) override {}
    void MarkKey(int index, quint8) override { FUZZ_CHECK(index >= 0 && index < 30, "key %d", index); }
    void MarkAllKeys(quint8) override {}
    // Only counted, nothing is torn down, so a second call shows up as a count of 2 in check().
    void EndDialog(int) override { ++m_nEnded; }

    int m_nEnded = 0;
};

// Counts the receive events it serves, so the fuzzer can tell when it has read all.
class CCountingRun : public CPhoneTestSocket
{
public:
    quint64 m_nReceives = 0;

protected:
    void OnReceive(int error) override
    {
        // Counted before the base handler runs, so the event is on record whatever that handler
        // does with the socket.
        ++m_nReceives;
        CPhoneTestSocket::OnReceive(error);
    }
};

QTemporaryFile* g_table = nullptr;
// The box observer is installed once per process, so each input hands it its choices through these
// globals.
bool g_bAnswerYes = true;
int g_nReadingMs = 0; // how long the operator takes to answer a box
QStringList g_boxes;

// One draw picks a status or, one past the last, a failed call. With {0, -1, 7} the draw is 0 to
// 3: 2 gives status 7, 3 gives the failure. Exhausted input draws 0, the first status.
CScriptedBackend::Reply Reply(CFuzzInput& in, std::initializer_list<int> statuses)
{
    CScriptedBackend::Reply reply;
    const unsigned pick = in.Below(unsigned(statuses.size()) + 1);
    if (pick == statuses.size()) {
        reply.fail = true;
        reply.error = {QStringLiteral("Src"), QStringLiteral("Desc")};
    } else {
        reply.nError = statuses.begin()[pick];
    }
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Has to come before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    // Never deleted: a QTemporaryFile removes its file when destroyed, and the table is needed for
    // every input.
    g_table = new QTemporaryFile;
    if (!g_table->open())
        std::abort();
    // The layout of /proc/net/arp, giving the loopback address the MAC that kMac1 holds without
    // colons.
    g_table->write("IP address       HW type     Flags       HW address            Mask     Device\n"
                   "127.0.0.1        0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n");
    // The table is read by file name, so the buffered text must reach the file first.
    g_table->flush();
    CNeighbourTable::SetTableFileForTests(g_table->fileName());
    // The operator reads each box and answers it from its own loop.
    CMessageBox::SetObserver([](QMessageBox& box) {
        g_boxes.append(box.text());
        QPointer<QMessageBox> open(&box);
        const bool yes = g_bAnswerYes;
        // Fires in the box's own event loop. Having the box as context drops the timer if the box
        // is destroyed first.
        QTimer::singleShot(g_nReadingMs, &box, [open, yes] {
            if (!open)
                return;
            // A box without the wanted Yes or No button has no such choice to make and is simply
            // accepted.
            if (QAbstractButton* button = open->button(yes ? QMessageBox::Yes : QMessageBox::No))
                button->click();
            else
                open->accept();
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    // Left over from the previous input otherwise, and the failure messages would list its boxes.
    g_boxes.clear();

    CScriptedBackend db;
    {
        // The draws below consume the input in a fixed order; moving or adding one changes what
        // every saved corpus file means.
        CScriptedBackend::Reply info = Reply(in, {0, -1, 7});
        info.outputs = {{2, in.Bool() ? kMac2 : QStringLiteral("MAC2-OLD")},
                        {3, in.Bool() ? kAsn : QStringLiteral("ENV-OLD")},
                        {4, in.Bool() ? kSN : QStringLiteral("SN-OLD")}};
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")] = info;
        CScriptedBackend::Reply hash = Reply(in, {0, -2, 3});
        hash.outputs = {{2, in.Bool() ? QStringLiteral("$6$env$hash") : QString()}};
        db.m_replies[QStringLiteral("sp_GetHash")] = hash;
        CScriptedBackend::Reply store = Reply(in, {0, -1, -2, 4});
        // A hash of its own, none, or the same one sp_GetHash can give.
        static const QString kStoreHashes[] = {QStringLiteral("$6$store$hash"), QString(), QStringLiteral("$6$env$hash")};
        store.outputs = {{2, kStoreHashes[in.Below(3)]}};
        db.m_replies[QStringLiteral("sp_StoreTestResults")] = store;
        db.m_replies[QStringLiteral("sp_SetPasswordStatus")] = Reply(in, {0, 2});
    }
    // Two choices in one byte: bit 0 is the answer, bit 1 the delay. A value of 2 means No after 3
    // ms.
    const uint8_t operatorStyle = in.Byte();
    g_bAnswerYes = operatorStyle & 1;
    g_nReadingMs = operatorStyle & 2 ? 3 : 0;
    // Zero is the rare case in both draws, so an input that has run out by here gives a MAC that
    // does not match and a phone already gone.
    const bool mac1Matches = in.Below(8) != 0;
    const bool goneBeforeStart = in.Below(16) == 0;

    CRecordingView view(mac1Matches ? kMac1 : QStringLiteral("001A2B3C4D60"));
    CAsyncSocket listener;
    CTestPeer phone;
    QString address;
    unsigned port = 0;
    // Port 0 lets the kernel choose a free port, which GetSockName then reports for the phone to
    // connect to.
    FUZZ_CHECK(listener.Create(0, QStringLiteral("127.0.0.1")) && listener.Listen(5)
                   && listener.GetSockName(address, port),
               "no listener");
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt)
        connected = phone.Connect(QStringLiteral("127.0.0.1"), quint16(port));
    FUZZ_CHECK(connected, "no connection");
    // Read while the socket is still open, since AcceptPeer needs it to tell this connection from
    // leftovers of earlier attempts.
    const quint16 phonePort = phone.LocalPort();
    bool phoneGone = false;
    bool resetBeforeStart = false;
    // The closed connection still waits in the listener's queue, so the run accepts a phone that
    // has already left.
    if (goneBeforeStart) {
        resetBeforeStart = in.Bool();
        phone.Close(resetBeforeStart);
        phoneGone = true;
    }

    // Declared after the listener, the peer and the view: it goes first.
    CCountingRun run;
    run.SetDialog(&view);
    FUZZ_CHECK(AcceptPeer(listener, run, phonePort, resetBeforeStart), "nothing to accept");

    int ends = 0; // "END1" commands the phone got
    // Turns the event loop until three passes in a row bring no bytes to the phone, no box, no
    // receive event and no unread bytes at the run's socket. The cap on passes ends it if things
    // never go quiet.
    const auto settle = [&] {
        for (int quiet = 0, i = 0; quiet < 3 && i < 100000; ++i) {
            const qsizetype before = phone.m_abReceived.size();
            const int boxes = int(g_boxes.size());
            const quint64 receives = run.m_nReceives;
            QCoreApplication::processEvents();
            phone.ReadAvailable();
            int waiting = 0;
            // Bytes still in the kernel's buffer mean that a receive event is yet to come, so the
            // pass does not count as quiet.
            if (run.m_hSocket != CAsyncSocket::kInvalidSocket)
                ::ioctl(run.m_hSocket, FIONREAD, &waiting);
            quiet = phone.m_abReceived.size() == before && g_boxes.size() == boxes && run.m_nReceives == receives
                        && waiting == 0
                ? quiet + 1 : 0;
        }
    };
    // A call counts as a record only if its scripted reply succeeds. The reply is fixed for the
    // whole input, so one look at it covers every call.
    const auto storedRecords = [&db] {
        const CScriptedBackend::Reply& store = db.m_replies[QStringLiteral("sp_StoreTestResults")];
        if (store.fail || store.nError != 0)
            return 0;
        int n = 0;
        for (const CScriptedBackend::Call& call : db.m_calls)
            n += call.procedure == QStringLiteral("sp_StoreTestResults");
        return n;
    };
    const auto check = [&](const char* after) {
        FUZZ_CHECK(run.m_nStep >= STEP_KEYBOARD && run.m_nStep <= STEP_DONE, "step %d after %s", int(run.m_nStep),
                   after);
        // Takes in what the run has just sent; the checks on the end command below would otherwise
        // judge an old state.
        phone.ReadAvailable();
        int count = 0;
        for (const QByteArray& frame : CTestPeer::Frames(phone.m_abReceived)) {
            if (!frame.startsWith("END1"))
                continue;
            ++count;
            FUZZ_CHECK(frame.size() > 4, "an end command without a hash after %s", after);
        }
        // Examined when a new end command first shows, against the run's state at that check.
        if (count > ends) {
            FUZZ_CHECK(run.IsPhoneOK(), "the end command went to a phone that did not pass (after %s)", after);
            FUZZ_CHECK(storedRecords() == 1, "the end command went out with no record stored (after %s)", after);
            ends = count;
        }
        FUZZ_CHECK(ends <= 1, "%d end commands (after %s)", ends, after);
        // Relies on ends having been brought up to date just above.
        FUZZ_CHECK(!run.m_bPassed || ends == 1, "passed without the end command (after %s); boxes: %s", after,
                   qPrintable(g_boxes.join(u'|')));
        FUZZ_CHECK(storedRecords() <= 1, "%d records stored (after %s); boxes: %s", storedRecords(), after,
                   qPrintable(g_boxes.join(u'|')));
        FUZZ_CHECK(view.m_nEnded <= 1, "the view ended %d times (after %s)", view.m_nEnded, after);
    };

    const bool started = run.OnPhoneConnected();
    check("the start");
    if (!started) {
        // The dialog closes the connection and ends.
        run.Close();
        settle();
        check("a refused start");
        // No demand here that the view was ended: after a refused start that is left to the
        // dialog, which this code plays itself.
        return 0;
    }

    // The result of Write is ignored, because the run may have closed its end by now.
    const auto send = [&](const QByteArray& text) {
        if (!phoneGone)
            phone.Write(CTestPeer::Frame(text));
    };
    // Ends for every input, as each turn consumes at least the byte that picks the action.
    while (!in.AtEnd()) {
        switch (in.Below(12)) {
        case 0: send("MAC2" + kMac2.toLatin1()); break;
        // The address of kMac2 in mixed case, with dashes or colons.
        case 1: send(in.Bool() ? "MAC200-1a-2B-3c-4D-5f" : "MAC200:1A:2B:3C:4D:5F"); break;
        case 2: {
            const unsigned key = in.Below(31);
            // Index 30 lies past the table and sends 0x41, a code that is not in it.
            const quint32 code = key < 30 ? kCodes[key] : 0x41;
            // Four upper-case hex digits: 0x23 pressed becomes "KBDD0023".
            send(QByteArray(in.Bool() ? "KBDU" : "KBDD") + QByteArray::number(code, 16).rightJustified(4, '0').toUpper());
            break;
        }
        case 3: // every key pressed and released
            for (quint32 code : kCodes) {
                const QByteArray hex = QByteArray::number(code, 16).rightJustified(4, '0').toUpper();
                send("KBDD" + hex);
                send("KBDU" + hex);
            }
            break;
        case 4: {
            static const char* const kEnds[] = {"END0", "END1", "END2", "END", "END3", "END0x"};
            send(kEnds[in.Below(6)]);
            break;
        }
        // Chunk yields 0 to 255 bytes, so with the 'A' in front the payload is never empty and at
        // most 256 bytes long.
        case 5: send(in.Chunk().left(1024).prepend('A')); break;
        // No settle() first, so an answer can overtake messages the phone has already sent.
        case 6: run.Answer(in.Below(4) != 0); check("an answer"); break;
        case 7: // Yes up to the end
            // From step 0 to 14 takes 14 advances; the limit of 16 also ends the loop when an
            // answer does not move the step.
            for (int i = 0; i < 16 && run.m_nStep != STEP_DONE; ++i)
                run.Answer(true);
            check("answers up to the end");
            break;
        case 8:
            if (!phoneGone) {
                phone.Close(in.Bool());
                phoneGone = true;
            }
            break;
        // Draws 9 to 11 come here, so a quarter of the action values let the queued messages be
        // handled.
        default: settle(); check("the phone's messages"); break;
        }
    }
    // The operator unplugs the phone, if it is still there.
    if (!phoneGone)
        phone.Close();
    QElapsedTimer clock;
    clock.start();
    // One settle() can go quiet before the run has noticed the closed connection, so it is
    // repeated, for up to 10 seconds.
    while (view.m_nEnded == 0 && clock.elapsed() < 10000) {
        settle();
        if (view.m_nEnded == 0)
            ::usleep(100);
    }
    // Once more after the view has ended, so that a second ending still in the queue would be
    // counted.
    settle();
    check("the phone's going");
    // Stricter than check(), which also accepts a view not yet ended.
    FUZZ_CHECK(view.m_nEnded == 1, "the view ended %d times; step %d, socket %d, boxes: %s", view.m_nEnded,
               int(run.m_nStep), int(run.m_hSocket), qPrintable(g_boxes.join(u'|')));
    return 0;
}
