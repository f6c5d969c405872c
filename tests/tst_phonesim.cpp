// The phone simulator, run as its own process against a fake station made
// here from a QTcpServer. The station side builds and parses frames by hand,
// so the simulator's framing is checked by code that shares nothing with it.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <limits>

namespace
{
// Generous: the simulator may run under sanitizers on a loaded machine.
constexpr int kWait = 15000;

// Compared with whole frames, never as a prefix: Messages() drops the frames equal to it and
// AliveCount() counts them.
const QByteArray kAlive = QByteArrayLiteral("ALIVE");
// What START is answered with when a test gives no --mac2. Several tests also use it as a marker:
// once it has come back, the commands sent before START have been handled too.
const QByteArray kDefaultMac2 = QByteArrayLiteral("MAC200-1A-2B-3C-4D-5F");

// Four bytes, most significant first. The length is signed and not checked, so that
// badFrameLength() can send values no real frame has: 1025 gives 00 00 04 01, and -1 gives FF FF
// FF FF.
QByteArray Header(qint32 length)
{
    const auto n = static_cast<quint32>(length);
    QByteArray header;
    header += char((n >> 24) & 0xFF);
    header += char((n >> 16) & 0xFF);
    header += char((n >> 8) & 0xFF);
    header += char(n & 0xFF);
    return header;
}

// The length counts the payload alone, not the four header bytes: "START" becomes 00 00 00 05 and
// five letters, nine bytes in all.
QByteArray Frame(const QByteArray& payload)
{
    return Header(qint32(payload.size())) + payload;
}

// The phone's keys, written out here rather than taken from the simulator.
QList<QByteArray> AllKeyCodes()
{
    // Two codes here, ten digits and eighteen from F000 to F011 make 30 keys. The tests that
    // expect 60 reports, a press and a release for each key, depend on this total.
    QList<QByteArray> codes = {"0023", "002A"};
    for (int digit = 0x30; digit <= 0x39; ++digit)
        codes << QByteArray::number(digit, 16).rightJustified(4, '0').toUpper();
    // These have four digits already and need no padding, but QByteArray::number() writes
    // hexadecimal in lower case and the reports are in upper case.
    for (int key = 0xF000; key <= 0xF011; ++key)
        codes << QByteArray::number(key, 16).toUpper();
    return codes;
}
} // namespace

class TestPhoneSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startReportsMac2_data();
    void startReportsMac2();
    void stationFraming_data();
    void stationFraming();
    void allKeysPressedAndReleased();
    void keyList_data();
    void keyList();
    void kbd0StopsKeyReports();
    void endCommandReply_data();
    void endCommandReply();
    void keepAlives_data();
    void keepAlives();
    void noKeepAlivesWhenZero();
    void byteByByte();
    void disconnectAfter_data();
    void disconnectAfter();
    void silentAfter();
    void stationCloseExitsZero();
    void refusedConnection();
    void connectTimeout();
    void helpAndVersion_data();
    void helpAndVersion();
    void badOption_data();
    void badOption();
    void badFrameLength_data();
    void badFrameLength();

private:
    // Starts the simulator against our station and takes its connection.
    bool StartSim(const QStringList& arguments);
    // Runs the simulator to its end without a station connection to take.
    bool RunSim(const QStringList& arguments);
    void ReadFrames();
    void SendRaw(const QByteArray& bytes);
    void SendFrame(const QByteArray& payload) { SendRaw(Frame(payload)); }
    // What the phone sent, keep-alives left out.
    QList<QByteArray> Messages() const;
    // Presses and releases alike, in the order they arrived.
    QList<QByteArray> KeyReports() const;
    qsizetype AliveCount() const { return m_frames.count(kAlive); }
    // Waits for n more keep-alives: proof that at least n intervals went by
    // in the simulator itself, however slowly this machine runs.
    bool WaitAlives(int n);
    // waitForFinished() alone fails for a process that has already ended.
    bool WaitExit() { return m_sim->state() == QProcess::NotRunning || m_sim->waitForFinished(kWait); }
    // All the output since the start, not just what is new. The list's contains() and indexOf()
    // compare whole lines.
    QList<QByteArray> OutputLines();
    QByteArray ErrorOutput();

    QTcpServer* m_server = nullptr;
    // Belongs to m_server, which deletes it; null until StartSim() has taken the connection.
    QTcpSocket* m_peer = nullptr;
    // Null until RunSim() is called, and cleanup() allows for that.
    QProcess* m_sim = nullptr;
    // Bytes received but not yet cut into frames: at most the start of one frame, unless a bad
    // length has stopped the parsing.
    QByteArray m_rx;
    // Payloads without their headers, in order of arrival, keep-alives included.
    QList<QByteArray> m_frames;
    // Set at the first impossible length. ReadFrames() parses nothing more after that, and
    // cleanup() fails the test with this text.
    QString m_framingError;
    // Reading from the process takes the text out of it, so both streams are collected here and
    // can be looked at repeatedly.
    QByteArray m_out;
    QByteArray m_err;
};

void TestPhoneSim::init()
{
    m_rx.clear();
    m_frames.clear();
    m_framingError.clear();
    m_out.clear();
    m_err.clear();
    m_server = new QTcpServer(this);
    // Port 0 lets the system choose a free one, so tests running side by side do not collide.
    // StartSim() passes the chosen port on.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

// The order matters: stop the process, save what it reported, free everything, and only then
// check. A failing QVERIFY2 returns at once, so a check placed earlier would leave the process and
// the server behind for the next test.
void TestPhoneSim::cleanup()
{
    if (m_sim && m_sim->state() != QProcess::NotRunning) {
        if (m_peer)
            m_peer->close(); // the station hangs up: the simulator's normal end
        if (!m_sim->waitForFinished(kWait)) {
            m_sim->kill();
            m_sim->waitForFinished(kWait);
        }
    }
    // Must be read before the process object is deleted.
    const QByteArray err = m_sim ? ErrorOutput() : QByteArray();
    const QString framingError = m_framingError;
    delete m_sim;
    m_sim = nullptr;
    delete m_server; // and the station's connection with it
    m_server = nullptr;
    m_peer = nullptr;

    QVERIFY2(framingError.isEmpty(), qPrintable(framingError));
    // The texts that sanitizer reports contain. A report fails the test even when every other
    // check in it has passed.
    QVERIFY2(!err.contains("Sanitizer") && !err.contains("runtime error:"), err.constData());
}

// True means only that the process started. How it ended is for the caller to check after
// WaitExit(). Call it once in a test, directly or through StartSim(), since m_sim holds one
// process and cleanup() ends just that one.
bool TestPhoneSim::RunSim(const QStringList& arguments)
{
    m_sim = new QProcess(this);
    m_sim->setProgram(QStringLiteral(PHONESIM_PATH));
    m_sim->setArguments(arguments);
    m_sim->start();
    return m_sim->waitForStarted(kWait);
}

bool TestPhoneSim::StartSim(const QStringList& arguments)
{
    // The station's address comes first and the test's own arguments follow it.
    const QStringList station = {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                 QString::number(m_server->serverPort())};
    if (!RunSim(station + arguments))
        return false;
    // Ends on either outcome, so a simulator that exits early fails the test at once instead of
    // using up the whole wait.
    const bool settled = QTest::qWaitFor(
        [this] { return m_server->hasPendingConnections() || m_sim->state() == QProcess::NotRunning; }, kWait);
    if (!settled || !m_server->hasPendingConnections()) {
        qWarning("the simulator did not connect: %s", ErrorOutput().constData());
        return false;
    }
    m_peer = m_server->nextPendingConnection();
    connect(m_peer, &QTcpSocket::readyRead, this, &TestPhoneSim::ReadFrames);
    // Bytes may have arrived before the signal was connected, and their signal would not come
    // again, so whatever is there is read now.
    ReadFrames();
    return true;
}

// Runs on each readyRead, which can bring part of a frame or several at once. It takes out every
// complete frame and keeps the rest for the next call.
void TestPhoneSim::ReadFrames()
{
    m_rx += m_peer->readAll();
    while (m_framingError.isEmpty() && m_rx.size() >= 4) {
        // Each byte goes through quint8 because char may be signed. The header 00 00 03 EC means 3
        // * 256 + 236 = 1004; without the cast EC could widen to FFFFFFEC and spoil the upper
        // bytes.
        const qint32 length = qint32(quint32(quint8(m_rx[0])) << 24 | quint32(quint8(m_rx[1])) << 16 |
                                     quint32(quint8(m_rx[2])) << 8 | quint32(quint8(m_rx[3])));
        // The same limits the simulator is held to in badFrameLength(). After a wrong length there
        // is no telling where the next frame begins, so reading stops for good.
        if (length < 1 || length > 1024) {
            m_framingError = QStringLiteral("the simulator sent a frame length of %1").arg(length);
            return;
        }
        // The header stays in the buffer with the partial payload and is decoded again next time.
        // A length of 1004 needs 1008 bytes here.
        if (m_rx.size() < 4 + length)
            return;
        m_frames << m_rx.mid(4, length);
        m_rx.remove(0, 4 + length);
    }
}

void TestPhoneSim::SendRaw(const QByteArray& bytes)
{
    m_peer->write(bytes);
    // Hands the bytes to the system now instead of at the next turn of the event loop, so that
    // separate calls can go out as separate pieces.
    m_peer->flush();
}

QList<QByteArray> TestPhoneSim::Messages() const
{
    QList<QByteArray> messages;
    for (const QByteArray& frame : m_frames)
        if (frame != kAlive)
            messages << frame;
    return messages;
}

QList<QByteArray> TestPhoneSim::KeyReports() const
{
    QList<QByteArray> reports;
    for (const QByteArray& frame : m_frames)
        if (frame.startsWith("KBD"))
            reports << frame;
    return reports;
}

// Counts from now on: with 2 already received and n = 3 it waits for the fifth. The simulator must
// have been started with keep-alives on, or this runs into the time limit and returns false.
bool TestPhoneSim::WaitAlives(int n)
{
    const qsizetype target = AliveCount() + n;
    return QTest::qWaitFor([&] { return AliveCount() >= target; }, kWait);
}

QList<QByteArray> TestPhoneSim::OutputLines()
{
    m_out += m_sim->readAllStandardOutput();
    return m_out.split('\n');
}

// Keeps what a test has already read, so that cleanup() can still search the whole of it for
// sanitizer reports.
QByteArray TestPhoneSim::ErrorOutput()
{
    m_err += m_sim->readAllStandardError();
    return m_err;
}

void TestPhoneSim::startReportsMac2_data()
{
    QTest::addColumn<QString>("mac2");
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("dashes") << QStringLiteral("00-1A-2B-3C-4D-5F") << QByteArray("MAC200-1A-2B-3C-4D-5F");
    // The value is not brought into any common form: no dashes added, no change of case.
    QTest::newRow("sent as given") << QStringLiteral("001a2b3c4d60") << QByteArray("MAC2001a2b3c4d60");
    // 4 + 1020 bytes: the largest payload a frame may carry.
    QTest::newRow("longest") << QString(1020, QLatin1Char('A')) << QByteArray("MAC2") + QByteArray(1020, 'A');
}

void TestPhoneSim::startReportsMac2()
{
    QFETCH(QString, mac2);
    QFETCH(QByteArray, report);

    QVERIFY(StartSim({QStringLiteral("--mac2"), mac2, QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    SendFrame("START");
    QTRY_COMPARE_WITH_TIMEOUT(Messages(), QList<QByteArray>{report}, kWait);

    // The log is part of the interface: operators and scripts read it.
    QTRY_VERIFY_WITH_TIMEOUT(OutputLines().contains("send " + report), kWait);
    // No waiting here: the command is expected in the log ahead of its answer, which the line
    // above has already seen.
    QVERIFY(OutputLines().contains("recv START"));
}

void TestPhoneSim::stationFraming_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("mac2Reports");

    const QByteArray start = Frame("START");
    // The size is given because a plain C string would end at the zero byte. The frame says 10
    // bytes, yet the command must be read as START.
    QTest::newRow("payload ends at a zero byte") << QList<QByteArray>{Frame(QByteArray("START\0junk", 10))} << 1;
    QTest::newRow("two frames in one write") << QList<QByteArray>{start + start} << 2;
    // The nine bytes go out as half the header, then the other half with the "S", then "TART".
    QTest::newRow("split inside header and payload")
        << QList<QByteArray>{start.left(2), start.mid(2, 3), start.mid(5)} << 1;
    // The 1024 bytes are no known command: they must get no answer, and the START right behind
    // them must still be found.
    QTest::newRow("largest payload, then a command")
        << QList<QByteArray>{Frame(QByteArray(1024, 'x')) + start} << 1;
}

void TestPhoneSim::stationFraming()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, mac2Reports);

    QVERIFY(StartSim({QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    for (const QByteArray& bytes : writes) {
        SendRaw(bytes);
        QTest::qWait(20); // lets each piece arrive on its own
    }
    QTRY_COMPARE_WITH_TIMEOUT(Messages(), QList<QByteArray>(mac2Reports, kDefaultMac2), kWait);
    // None of these shapes may count as a framing error, which would end the process.
    QCOMPARE(m_sim->state(), QProcess::Running);
}

void TestPhoneSim::allKeysPressedAndReleased()
{
    QVERIFY(StartSim({QStringLiteral("--keys"), QStringLiteral("all"), QStringLiteral("--key-delay-ms"),
                      QStringLiteral("1"), QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    SendFrame("KBD1");
    // 30 keys, each pressed and released.
    QTRY_COMPARE_WITH_TIMEOUT(KeyReports().size(), qsizetype(60), kWait);

    static const QRegularExpression format(QStringLiteral("^KBD([DU])([0-9A-F]{4})$"));
    QList<QByteArray> pressed;
    QList<QByteArray> released;
    // Shows that every release comes after its own press and that no key is reported twice.
    // Whether other keys come in between is left open.
    for (const QByteArray& report : KeyReports()) {
        const QRegularExpressionMatch match = format.match(QString::fromLatin1(report));
        QVERIFY2(match.hasMatch(), report.constData());
        const QByteArray code = match.captured(2).toLatin1();
        if (match.captured(1) == QLatin1String("D")) {
            QVERIFY2(!pressed.contains(code), ("pressed twice: " + code).constData());
            pressed << code;
        } else {
            QVERIFY2(pressed.contains(code), ("released before pressed: " + code).constData());
            QVERIFY2(!released.contains(code), ("released twice: " + code).constData());
            released << code;
        }
    }
    QList<QByteArray> expected = AllKeyCodes();
    // Sorted because only the set of keys matters here, not their order.
    std::sort(expected.begin(), expected.end());
    std::sort(pressed.begin(), pressed.end());
    std::sort(released.begin(), released.end());
    QCOMPARE(pressed, expected);
    QCOMPARE(released, expected);
}

void TestPhoneSim::keyList_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QList<QByteArray>>("reports");

    // Short codes are filled up to four digits: 35 is reported as 0035.
    QTest::newRow("two keys") << QStringLiteral("35,F00E")
                              << QList<QByteArray>{"KBDD0035", "KBDU0035", "KBDDF00E", "KBDUF00E"};
    QTest::newRow("lower case, spaces, leading zeros")
        << QStringLiteral("f011, 002a") << QList<QByteArray>{"KBDDF011", "KBDUF011", "KBDD002A", "KBDU002A"};
    // Duplicates are kept, and the second press comes after the first release.
    QTest::newRow("a key twice") << QStringLiteral("23,23")
                                 << QList<QByteArray>{"KBDD0023", "KBDU0023", "KBDD0023", "KBDU0023"};
    QTest::newRow("none") << QStringLiteral("none") << QList<QByteArray>{};
}

void TestPhoneSim::keyList()
{
    QFETCH(QString, keys);
    QFETCH(QList<QByteArray>, reports);

    QVERIFY(StartSim({QStringLiteral("--keys"), keys, QStringLiteral("--key-delay-ms"), QStringLiteral("1"),
                      QStringLiteral("--alive-ms"), QStringLiteral("50")}));
    SendFrame("KBD1");
    QTRY_COMPARE_WITH_TIMEOUT(KeyReports(), reports, kWait);
    // Dozens of key delays later, nothing more.
    QVERIFY(WaitAlives(3));
    // For the row "none" this is the check that counts, since the comparison before the wait is
    // true from the start.
    QCOMPARE(KeyReports(), reports);
}

void TestPhoneSim::kbd0StopsKeyReports()
{
    // Keys 250 ms apart: all 60 reports take 15 s, so KBD0 lands mid-way even
    // on a machine loaded enough to delay this test by seconds.
    QVERIFY(StartSim({QStringLiteral("--keys"), QStringLiteral("all"), QStringLiteral("--key-delay-ms"),
                      QStringLiteral("250"), QStringLiteral("--alive-ms"), QStringLiteral("50")}));
    SendFrame("KBD1");
    QTRY_VERIFY_WITH_TIMEOUT(!KeyReports().isEmpty(), kWait);

    // The MAC2 reply shows KBD0, sent before START, has been handled.
    SendFrame("KBD0");
    SendFrame("START");
    QTRY_VERIFY_WITH_TIMEOUT(Messages().contains(kDefaultMac2), kWait);
    const qsizetype reportsAtKbd0 = KeyReports().size();
    QVERIFY(WaitAlives(3));
    // No key report may follow the reply, not even a release still owed for a key that was down.
    QCOMPARE(Messages().constLast(), kDefaultMac2);
    QCOMPARE(KeyReports().size(), reportsAtKbd0);
    // With all 60 already sent, the silence would come from the end of the list and not from KBD0.
    QVERIFY(reportsAtKbd0 < 60);

    // Reporting can be switched on again: it starts over from the first key.
    SendFrame("KBD1");
    // The next report is 250 ms away, which leaves time to see the count at exactly one more.
    QTRY_COMPARE_WITH_TIMEOUT(KeyReports().size(), reportsAtKbd0 + 1, kWait);
    QCOMPARE(KeyReports().constLast(), QByteArray("KBDD0023"));
}

void TestPhoneSim::endCommandReply_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reply");

    const QString option = QStringLiteral("--end-code");
    QTest::newRow("default") << QStringList{} << QByteArray("END0");
    QTest::newRow("0 password set") << QStringList{option, QStringLiteral("0")} << QByteArray("END0");
    QTest::newRow("1 no shadow file") << QStringList{option, QStringLiteral("1")} << QByteArray("END1");
    QTest::newRow("2 no root entry") << QStringList{option, QStringLiteral("2")} << QByteArray("END2");
    // An empty reply in this table means that no END frame may come at all.
    QTest::newRow("none") << QStringList{option, QStringLiteral("none")} << QByteArray();
}

void TestPhoneSim::endCommandReply()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reply);

    QVERIFY(StartSim(arguments + QStringList{QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    // This END1 is the station's command with its text behind it. The END1 in the table is the
    // phone's answer with code 1, a different message.
    SendFrame("END1$6$rounds=5000$salt$0123456789abcdefghijklmnopqrstuvwxyzABCDEF");
    // Replies keep their order, so once MAC2 is in, any END reply is too.
    SendFrame("START");
    QTRY_VERIFY_WITH_TIMEOUT(Messages().contains(kDefaultMac2), kWait);
    QList<QByteArray> expected;
    if (!reply.isEmpty())
        expected << reply;
    expected << kDefaultMac2;
    QCOMPARE(Messages(), expected);
}

void TestPhoneSim::keepAlives_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("printed"); // the keep-alives on standard output
    QTest::newRow("quiet by default") << QStringList() << false;
    QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")} << true;
}

// Keep-alives go out either way; only --verbose prints them, while the
// other messages sent are printed as always.
void TestPhoneSim::keepAlives()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, printed);
    QVERIFY(StartSim(QStringList{QStringLiteral("--alive-ms"), QStringLiteral("50")} + arguments));
    QVERIFY(WaitAlives(3));
    QVERIFY(Messages().isEmpty());
    SendFrame("START");
    QTRY_VERIFY_WITH_TIMEOUT(OutputLines().contains("send " + kDefaultMac2), kWait);
    // Each line is flushed as it is printed, so the three keep-alives sent
    // before the answer to START are on standard output by now, if at all.
    const QList<QByteArray> lines = OutputLines();
    QCOMPARE(lines.count("send ALIVE") >= 3, printed);
    QCOMPARE(lines.contains("send ALIVE"), printed);
}

void TestPhoneSim::noKeepAlivesWhenZero()
{
    // The 60 key reports, 20 ms apart, take longer than the default interval.
    QVERIFY(StartSim({QStringLiteral("--alive-ms"), QStringLiteral("0"), QStringLiteral("--keys"),
                      QStringLiteral("all"), QStringLiteral("--key-delay-ms"), QStringLiteral("20")}));
    SendFrame("KBD1");
    QTRY_COMPARE_WITH_TIMEOUT(KeyReports().size(), qsizetype(60), kWait);
    QCOMPARE(AliveCount(), 0);
}

// A 1004-byte reply sent in single bytes, with keep-alives and key reports falling due every few
// milliseconds. If one frame were written into the middle of another, ReadFrames() would find a
// wrong length or a wrong payload.
void TestPhoneSim::byteByByte()
{
    const QString mac2(1000, QLatin1Char('M'));
    QVERIFY(StartSim({QStringLiteral("--byte-by-byte"), QStringLiteral("--mac2"), mac2, QStringLiteral("--keys"),
                      QStringLiteral("35,F00E"), QStringLiteral("--key-delay-ms"), QStringLiteral("1"),
                      QStringLiteral("--alive-ms"), QStringLiteral("20")}));
    SendFrame("START");
    SendFrame("KBD1");
    const QList<QByteArray> expected = {"MAC2" + mac2.toLatin1(), "KBDD0035", "KBDU0035", "KBDDF00E", "KBDUF00E"};
    QTRY_COMPARE_WITH_TIMEOUT(Messages(), expected, kWait);
    QVERIFY(WaitAlives(2));
}

// The near miss must leave the connection up and the trigger must end it.
void TestPhoneSim::disconnectAfter_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("nearMiss");
    QTest::addColumn<QByteArray>("trigger");

    QTest::newRow("whole message") << QStringLiteral("LED1G") << QByteArray("LED1R") << QByteArray("LED1G");
    // "END" is shorter than the option's text: the message has to begin with the option, not the
    // option with the message.
    QTest::newRow("beginning of the end command")
        << QStringLiteral("END1") << QByteArray("END") << QByteArray("END1$6$salt$hash");
    QTest::newRow("beginning shared by several") << QStringLiteral("LED1") << QByteArray("LED2R") << QByteArray("LED1O");
}

void TestPhoneSim::disconnectAfter()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, nearMiss);
    QFETCH(QByteArray, trigger);

    QVERIFY(StartSim({QStringLiteral("--disconnect-after"), option, QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    SendFrame(nearMiss);
    SendFrame("START");
    // The answer to START shows that the near miss did not end the connection.
    QTRY_COMPARE_WITH_TIMEOUT(Messages(), QList<QByteArray>{kDefaultMac2}, kWait);

    // Whatever comes with the trigger goes unanswered.
    SendRaw(Frame(trigger) + Frame("START") + Frame("END1$6$salt$hash"));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->state(), QAbstractSocket::UnconnectedState, kWait);
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 0);
    // Still the one reply from before the trigger: no second MAC2 and no END.
    QCOMPARE(Messages(), QList<QByteArray>{kDefaultMac2});
    QVERIFY(OutputLines().contains("recv " + trigger));
}

void TestPhoneSim::silentAfter()
{
    // --verbose: every frame sent, keep-alives too, is on standard output.
    QVERIFY(StartSim({QStringLiteral("--silent-after"), QStringLiteral("START"), QStringLiteral("--alive-ms"),
                      QStringLiteral("50"), QStringLiteral("--key-delay-ms"), QStringLiteral("1"),
                      QStringLiteral("--verbose")}));
    QVERIFY(WaitAlives(2));
    SendFrame("START");
    SendFrame("KBD1");
    SendFrame("END1$6$salt$hash");
    QTRY_VERIFY_WITH_TIMEOUT(OutputLines().contains("recv END1$6$salt$hash"), kWait);
    QTest::qWait(300); // six keep-alive intervals, plenty of key delays

    // Every frame the station got was logged as sent before START arrived.
    const QList<QByteArray> lines = OutputLines();
    const qsizetype startLine = lines.indexOf("recv START");
    QVERIFY(startLine >= 0);
    qsizetype sent = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("send ")) {
            QVERIFY2(i < startLine, lines[i].constData());
            ++sent;
        }
    }
    QCOMPARE(m_frames.size(), sent);
    QVERIFY(Messages().isEmpty());

    QCOMPARE(m_sim->state(), QProcess::Running);
    QCOMPARE(m_peer->state(), QAbstractSocket::ConnectedState);
    m_peer->close();
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitCode(), 0);
}

void TestPhoneSim::stationCloseExitsZero()
{
    QVERIFY(StartSim({}));
    SendFrame("START");
    QTRY_VERIFY_WITH_TIMEOUT(Messages().contains(kDefaultMac2), kWait);
    m_peer->close();
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 0);
    // The station hanging up is a normal end, so nothing is written to the error stream.
    QVERIFY2(ErrorOutput().isEmpty(), ErrorOutput().constData());
}

void TestPhoneSim::refusedConnection()
{
    // A port that was free a moment ago, with nothing listening on it now.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();

    QVERIFY(RunSim({QStringLiteral("--port"), port}));
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    // The exit codes these tests hold the simulator to: 0 for a normal end, 1 when no connection
    // is made, 2 for bad arguments, 3 for a bad frame length.
    QCOMPARE(m_sim->exitCode(), 1);
    const QByteArray err = ErrorOutput();
    QVERIFY2(err.contains(port.toLatin1()) && err.toLower().contains("refused"), err.constData());
}

void TestPhoneSim::connectTimeout()
{
    // A listener whose accept queue is full drops new connection attempts
    // unanswered, so the simulator's connect neither succeeds nor fails.
    QTcpServer full;
    // Has to be set before listen(), which passes it to the system. On Linux a backlog of 0 still
    // has room for one connection, and the filler takes it.
    full.setListenBacklogSize(0);
    QVERIFY(full.listen(QHostAddress::LocalHost, 0));
    // Keeps Qt from accepting the filler, which would empty the queue again.
    full.pauseAccepting();
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, full.serverPort());
    // Succeeds without an accept, because the system completes the connection by itself. The
    // filler must stay open until the simulator has given up.
    QVERIFY(filler.waitForConnected(kWait));

    QVERIFY(RunSim({QStringLiteral("--port"), QString::number(full.serverPort()), QStringLiteral("--connect-timeout-ms"),
                    QStringLiteral("300")}));
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 1);
    QVERIFY2(ErrorOutput().contains("no connection within 300 ms"), ErrorOutput().constData());
}

void TestPhoneSim::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("help") << QStringLiteral("--help") << QByteArray("--disconnect-after <text>");
    QTest::newRow("version") << QStringLiteral("--version") << QByteArray("phonesim ");
}

void TestPhoneSim::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, text);

    QVERIFY(RunSim({option}));
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitCode(), 0);
    // Joined again because the text is only part of a line, which contains() on the list would not
    // find.
    QVERIFY(OutputLines().join('\n').contains(text));
}

void TestPhoneSim::badOption_data()
{
    QTest::addColumn<QStringList>("arguments");

    // For the rows with an option and its value; the last three rows have a single argument and
    // are written out.
    auto row = [](const char* name, const QString& option, const QString& value) {
        QTest::newRow(name) << QStringList{option, value};
    };
    const QString port = QStringLiteral("--port");
    const QString keys = QStringLiteral("--keys");
    const QString mac2 = QStringLiteral("--mac2");
    row("port 0", port, QStringLiteral("0"));
    row("port above 65535", port, QStringLiteral("65536"));
    // The number must be refused as a whole, not read as far as the 80.
    row("port not a number", port, QStringLiteral("80x0"));
    row("key not hexadecimal", keys, QStringLiteral("35,XYZ"));
    // Valid hexadecimal, but not one of the phone's 30 codes.
    row("key not on the phone", keys, QStringLiteral("99"));
    row("key code of 5 digits", keys, QStringLiteral("F0000"));
    row("empty key in the list", keys, QStringLiteral("35,,36"));
    row("trailing comma", keys, QStringLiteral("35,"));
    row("key delay not a number", QStringLiteral("--key-delay-ms"), QStringLiteral("soon"));
    row("negative keep-alive", QStringLiteral("--alive-ms"), QStringLiteral("-1"));
    row("end code 3", QStringLiteral("--end-code"), QStringLiteral("3"));
    row("connect timeout 0", QStringLiteral("--connect-timeout-ms"), QStringLiteral("0"));
    row("empty mac2", mac2, QString());
    // 4 + 1021 = 1025 bytes, one more than a frame may carry. The 1020 characters in
    // startReportsMac2_data() are the most that fit.
    row("mac2 too long for a frame", mac2, QString(1021, QLatin1Char('A')));
    // The euro sign has no Latin-1 code, so it could not be sent as given.
    row("mac2 outside Latin-1", mac2, QStringLiteral("00-1A-\u20AC"));
    row("blank host", QStringLiteral("--host"), QStringLiteral(" "));
    row("empty disconnect-after", QStringLiteral("--disconnect-after"), QString());
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")};
    QTest::newRow("missing value") << QStringList{QStringLiteral("--alive-ms")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
}

void TestPhoneSim::badOption()
{
    QFETCH(QStringList, arguments);

    // Aimed at our station, so a simulator that ran anyway would be seen connecting.
    QVERIFY(RunSim(QStringList{QStringLiteral("--port"), QString::number(m_server->serverPort())} + arguments));
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 2);
    QVERIFY(ErrorOutput().startsWith("phonesim: "));
    // The server learns of a connection only through the event loop, which nothing has run so far.
    // Without this the next check would pass even if the simulator had connected.
    QCoreApplication::processEvents();
    QVERIFY(!m_server->hasPendingConnections());
}

void TestPhoneSim::badFrameLength_data()
{
    QTest::addColumn<qint32>("length");

    QTest::newRow("zero") << 0;
    QTest::newRow("minus one") << -1;
    QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
    // Together with the 1024-byte row in stationFraming_data() this fixes the limit exactly.
    QTest::newRow("one above 1024") << 1025;
    QTest::newRow("largest") << std::numeric_limits<qint32>::max();
}

void TestPhoneSim::badFrameLength()
{
    QFETCH(qint32, length);

    QVERIFY(StartSim({QStringLiteral("--alive-ms"), QStringLiteral("0")}));
    // Only the header is sent, so the simulator has to refuse the length by itself, without
    // waiting for a payload.
    SendRaw(Header(length));
    QVERIFY(WaitExit());
    QCOMPARE(m_sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim->exitCode(), 3);
    const QByteArray err = ErrorOutput();
    // The length is expected as a signed number: -1, not 4294967295.
    QVERIFY2(err.contains("frame length of " + QByteArray::number(length)), err.constData());
}

// Sockets and processes need an event loop but no display, so the test can run where there is
// none.
QTEST_GUILESS_MAIN(TestPhoneSim)
#include "tst_phonesim.moc"
