// The four database calls on real databases, configured the way a station
// is, by its settings file: the embedded SQLite file, and a PostgreSQL server
// through the ODBC driver manager and the PostgreSQL ODBC driver. The server
// is the throwaway one that tools/start-postgres.sh starts; without it its
// cases are skipped, unless MORVANE_TEST_PG_REQUIRED is set (CI), when that is
// a failure.

#include "CBoxWatcher.h"
#include "CDbConnection.h"
#include "CLoopbackNeighbours.h"
#include "CLoopbackRun.h"
#include "CManualLinkClock.h"
#include "COdbcAdmin.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CSqliteAdmin.h"
#include "CStationDb.h"
#include "CTestDlg.h"
#include "RunPsql.h"
#include "TestLabels.h"

#include <QDir>

#include <QScopeGuard>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The server cases pass this to QSKIP, so a run without a server reports them as skipped and gives
// the script that would start one.
const char kNoServer[] = "no PostgreSQL server for the test (tools/start-postgres.sh starts one)";

// Every key of the phone, as it reports them.
const quint32 kKeyCodes[] = {0x23,   0x2A,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
                             0x38,   0x39,   0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007,
                             0xF008, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF00F, 0xF010, 0xF011};

// Every row the queries give, each value as text, the queries' rows apart;
// the values are bound to each query in order. A failure is part of the text.
QString Snapshot(QSqlDatabase db, const QStringList& queries, const QVariantList& values)
{
    // The handle is taken by value, but a copied QSqlDatabase stands for the same open connection,
    // so no second one is made here.
    QString text;
    for (const QString& sql : queries) {
        QSqlQuery query(db);
        query.prepare(sql);
        // The question marks are counted in the SQL text, so one inside a quoted literal would
        // count too. The callers give one value and one mark per query; a second mark would be
        // bound to an invalid QVariant, that is NULL.
        for (int i = 0; i < sql.count(u'?'); ++i)
            query.addBindValue(values.value(i));
        // A failed query replaces everything gathered so far. The comparison that follows then
        // prints the SQL and the driver's words in place of rows that happen to be missing.
        if (!query.exec())
            return QStringLiteral("(%1 failed: %2)").arg(sql, query.lastError().text());
        while (query.next()) {
            // A null is written out, since an empty string gives nothing before its bar and the
            // two must differ in a comparison. A row of a MAC, a null and 1 reads
            // "001A2B3C4D5E|(null)|1|".
            for (int i = 0; i < query.record().count(); ++i)
                text += (query.isNull(i) ? QStringLiteral("(null)") : query.value(i).toString()) + u'|';
            text += u'\n';
        }
        // The mark follows a query even when it gave no rows, so rows cannot seem to move from one
        // table to the next. Three queries on an unknown phone give the mark three times and
        // nothing else.
        text += QStringLiteral("--\n");
    }
    return text;
}

// An unset variable and one set to nothing both come back empty, and the caller takes both as "not
// required".
QString Env(const char* name)
{
    return qEnvironmentVariable(name);
}

// A forwarding TCP proxy on 127.0.0.1, in threads of its own, between the
// station and the server: the station's calls block the GUI thread's sockets,
// so nothing here may need the GUI thread. Armed with a procedure's name, it
// cuts one connection: once the station's bytes on it have named the
// procedure, the server's next bytes that complete a command (the call's
// result, sent once the server has committed it) are held back, the look
// given is run while they are, and both sides are closed. Every other byte
// goes through as it comes; the driver's own round trip that describes the
// call's parameters, before the call runs, among them.
class CCuttingProxy
{
public:
    // What is run at the cut, the answer still held back: empty when well,
    // else what was wrong.
    using Look = std::function<QString()>;

    // Ends the threads before closing what they wait on. The accepting thread is joined first
    // because it is what adds to m_links; after that the vector no longer changes and can be
    // walked without the mutex. Holding the mutex here would deadlock with a forwarding thread
    // that needs it to finish its round.
    ~CCuttingProxy()
    {
        // Without a pipe Start never reached the point of making a thread, so there is nobody to
        // wake.
        if (m_stop[1] >= 0) {
            // One byte wakes all the threads: none of them reads it, so the pipe's other end stays
            // readable for each poll, including one that begins later.
            const char byte = 0;
            (void)!::write(m_stop[1], &byte, 1);
        }
        // Not joinable when Start failed on the way, as the thread is its last step.
        if (m_accepting.joinable())
            m_accepting.join();
        for (std::thread& thread : m_links)
            thread.join();
        // Last, since the threads poll these numbers: closed earlier, a number could be given to
        // another file while a thread still waits on it. Those never opened are still -1.
        for (int fd : {m_listen, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // Listens on a port of its own and forwards to the server at 127.0.0.1:serverPort.
    bool Start(quint16 serverPort)
    {
        // Set before the accepting thread starts, which reads it without the mutex.
        m_nServerPort = serverPort;
        if (::pipe(m_stop) != 0)
            return false;
        // The address is zeroed, so the port asked for is 0 and the kernel picks a free one;
        // getsockname then tells which. That lets several test runs share a machine. After a
        // failure the descriptors stay in the members, and the destructor closes them.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_nPort = ntohs(address.sin_port);
        // The thread starts last: it uses the listening socket, the pipe and the server's port
        // without a lock, so these must be set by now and stay unchanged until it is joined.
        m_accepting = std::thread([this] { Accept(); });
        return true;
    }

    // Zero until Start has succeeded.
    quint16 Port() const { return m_nPort; }

    // Arms the proxy for one cut, after the station's bytes name the procedure.
    void Arm(const QByteArray& procedure, Look look)
    {
        // Name and look are set under one lock, so a forwarding thread that sees the name finds
        // the look that belongs to it. Arming is for the next request that names the procedure, so
        // it has to come before the station makes the call.
        const std::lock_guard lock(m_mutex);
        m_armedFor = procedure;
        m_look = std::move(look);
    }

    // The cuts made so far, and what the looks at them found wrong.
    int Cuts() const
    {
        // The count is raised before the sockets are closed. The station notices the cut no
        // earlier than that, so once its call has returned the test can compare the count without
        // waiting for it.
        const std::lock_guard lock(m_mutex);
        return m_nCuts;
    }
    QStringList Wrong() const
    {
        // Empty after a cut means that the look found all well; it also is empty when there was no
        // cut, so the callers check Cuts first.
        const std::lock_guard lock(m_mutex);
        return m_wrong;
    }

private:
    // Runs in m_accepting. For each station connection it opens one to the server and hands the
    // pair to a new thread, which owns both sockets from then on. It returns when the pipe becomes
    // readable or when poll fails for good.
    void Accept()
    {
        for (;;) {
            // Filled anew each round, with revents at zero: after an interrupted poll the checks
            // below then see no event and the loop simply goes round again.
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Looked at before the listening socket, so a connection that arrives during shutdown
            // is not taken up.
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const int station = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (station < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_nServerPort);
            // With no server to reach, the station's side is closed too, so the driver sees its
            // connection end instead of waiting for an answer, and the proxy goes on listening.
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (server >= 0)
                    ::close(server);
                ::close(station);
                continue;
            }
            // Held while the vector grows. A link that has ended stays in it as a finished thread
            // until the destructor joins it, so a connection made again adds a second entry.
            const std::lock_guard lock(m_mutex);
            m_links.emplace_back([this, station, server] { Forward(station, server); });
        }
    }

    // Sends all of it; false when the other side has gone.
    static bool SendAll(int fd, const char* data, ssize_t size)
    {
        // A send may take fewer bytes than it was given, so the rest is sent in further rounds.
        // MSG_NOSIGNAL turns a write to a closed side into an error return; without it SIGPIPE
        // would end the whole test process.
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    // The server's messages as they pass once the procedure is named: a type
    // byte and a length of four bytes (itself included), then the rest.
    struct CMessages {
        // The message's first five bytes as far as they have come. It lives across calls, so a
        // header split between two reads is put together.
        QByteArray header;
        // Bytes of the current message's body still to pass; a long body can span many reads.
        qint64 rest = 0;

        // Whether the bytes hold a CommandComplete ('C') message.
        bool Complete(const char* data, ssize_t size)
        {
            // The walk goes on to the end of the bytes after a hit, so that header and rest are
            // right for the next call. It needs plain, unencrypted traffic and a first byte that
            // begins a message; a start in the middle of one would take body bytes for a length.
            bool complete = false;
            for (ssize_t i = 0; i < size;) {
                // Inside a body the bytes are skipped in one step, as far as this read holds them.
                // With 100 bytes to go and 30 at hand, rest becomes 70 and the walk ends.
                if (rest > 0) {
                    const qint64 taken = std::min<qint64>(rest, size - i);
                    rest -= taken;
                    i += ssize_t(taken);
                    continue;
                }
                header.append(data[i++]);
                if (header.size() < 5)
                    continue;
                // Through quint8 first, because char may be signed: a length byte of 0x80 or more
                // would otherwise spread its sign over the higher bytes.
                const auto byte = [this](int n) { return quint32(quint8(header[n])); };
                // The type byte decides as soon as the header is whole; the body need not have
                // arrived yet.
                complete = complete || header[0] == 'C';
                // The length counts its own four bytes, already read here. A 'C' message for
                // "SELECT 1" with its closing zero has the length bytes 0, 0, 0, 13, which leaves
                // 9 to skip. A length of 4 leaves 0, and the next byte starts a new header.
                rest = qint64((byte(1) << 24) | (byte(2) << 16) | (byte(3) << 8) | byte(4)) - 4;
                header.clear();
            }
            return complete;
        }
    };

    // One thread's work for one connection: copies bytes both ways until a side ends, the proxy
    // stops or the cut is made, and then closes both sockets. The request that names the procedure
    // still goes to the server, so the call runs there; what the station loses is the answer.
    void Forward(int station, int server)
    {
        QByteArray seen;   // the station's latest bytes, for a name split between reads
        bool cutting = false;
        CMessages messages;
        char buffer[16384];
        for (;;) {
            // Both sides and the pipe are waited on together, since either side may speak first
            // and a blocking read of one would hold up the other.
            pollfd fds[3] = {{station, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[2].revents)
                break;
            // Tested for any event, not just readable data: after a hang-up or an error recv
            // returns 0 or less, which ends the loop below.
            if (fds[0].revents) {
                const ssize_t got = ::recv(station, buffer, sizeof buffer, 0);
                // Sent on before the name is looked for, so the request that sets off the cut
                // reaches the server whole.
                if (got <= 0 || !SendAll(server, buffer, got))
                    break;
                if (!cutting) {
                    seen.append(buffer, got);
                    const std::lock_guard lock(m_mutex);
                    // The name is cleared under the lock by the first connection that sees it, so
                    // one arming gives one cut. When the station connects again and repeats the
                    // call, that thread finds nothing armed and lets the answer through.
                    if (!m_armedFor.isEmpty() && seen.contains(m_armedFor)) {
                        m_armedFor.clear();
                        cutting = true;
                    }
                    // Cut down after the search, not before, or a name early in a long read would
                    // be missed. The 64 bytes kept are more than the names armed here need:
                    // "sp_SetPasswordStatus" has 20, so with 12 at the end of one read and 8 in
                    // the next it is still found.
                    seen = seen.right(64);
                }
            }
            if (fds[1].revents) {
                const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                // The messages are followed from the moment the name was seen, not from the
                // connection's start. Bytes that complete no command are passed on below; the read
                // that does is dropped whole, together with what stood before the message in it.
                if (cutting && messages.Complete(buffer, got)) {
                    Look look;
                    {
                        // The look is moved out and run without the mutex, so the other
                        // connections' threads are not held up by it. It runs in this thread, not
                        // the GUI's, so it must not use a QSqlDatabase connection opened there: Qt
                        // allows those in their own thread alone.
                        const std::lock_guard lock(m_mutex);
                        look = std::move(m_look);
                    }
                    // Arming without a look is allowed and counts as nothing wrong.
                    const QString wrong = look ? look() : QString();
                    const std::lock_guard lock(m_mutex);
                    ++m_nCuts;
                    if (!wrong.isEmpty())
                        m_wrong.append(wrong);
                    // Leaves the loop with the answer unsent; closing the sockets below is all the
                    // station gets to see.
                    break;
                }
                if (!SendAll(station, buffer, got))
                    break;
            }
        }
        ::close(server);
        ::close(station);
    }

    // Mutable so that the const readers, called from the test's thread, can lock it.
    mutable std::mutex m_mutex;
    // Empty when the proxy is not armed, which is how it is before Arm and after the cut has been
    // taken up.
    QByteArray m_armedFor; // under m_mutex
    Look m_look;           // under m_mutex
    int m_nCuts = 0;       // under m_mutex
    QStringList m_wrong;   // under m_mutex
    std::vector<std::thread> m_links; // under m_mutex until the accepting thread has ended
    std::thread m_accepting;
    int m_listen = -1;
    // A pipe whose reading end sits in each thread's poll; the destructor writes to the other end.
    int m_stop[2] = {-1, -1};
    quint16 m_nServerPort = 0;
    quint16 m_nPort = 0;
};

} // namespace

// Each case writes the station's settings file and then makes the calls as the station does,
// reading results back by another way (an admin store, a connection of its own or psql). The
// settings path is shared, so a case that points CSettings elsewhere must set it back. The
// PostgreSQL server keeps its rows between cases and runs, so cases there use fresh identifiers or
// clear their own first.
class TestDbReal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Decided once in initTestCase; a case that needs the server asks it before anything else and
    // skips when it is false.
    bool m_bServer = false;
    // The server as it really is. Cases write wrong settings at will, while Psql goes on using
    // these.
    QString m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase;
    // Owns the socket that NewRun hands out.
    std::unique_ptr<CTestDlg> m_pDlg;

    // Replaces the file's whole content, so nothing of an earlier case's settings lingers. The
    // QFile is closed, and so flushed, as the function returns, before a call can read it.
    bool WriteSettings(const QStringList& lines)
    {
        QFile file(m_dir.filePath(QStringLiteral("Brenic.ini")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write("[DB]\n" + lines.join(u'\n').toUtf8() + '\n');
        return true;
    }

    // An empty port stands for the server's own. The failure cases change one argument at a time:
    // with the port "1" the line reads as the host followed by ",1" and the rest stays right.
    bool UseServer(const QString& password, const QString& database, const QString& driver = QStringLiteral("PostgreSQL Unicode"),
                   const QString& port = QString())
    {
        // Host and port go in with one two-value arg, which fills both in a single pass, so a
        // percent sign in the host would not be taken for a place to fill.
        return WriteSettings({QStringLiteral("Server=%1,%2").arg(m_strHost, port.isEmpty() ? m_strPort : port),
                              QStringLiteral("Driver=") + driver, QStringLiteral("Name=") + database,
                              QStringLiteral("User=") + m_strUser, QStringLiteral("Password=\"%1\"").arg(password)});
    }

    // Runs SQL as the test role, the values passed as psql variables.
    bool Psql(const QString& sql, const QStringList& variables = {})
    {
        // A variable is given as "asn=..." and named in the SQL as :'asn', which psql replaces by
        // a quoted literal, so hashes holding quotes and semicolons arrive unchanged. It goes
        // straight to the server, whatever the settings file says.
        return RunPsql(m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase, sql, variables);
    }

    // The reference points into m_pDlg, and the next NewRun destroys that dialog. A run obtained
    // earlier must not be used after that.
    CPhoneTestSocket& NewRun(const QString& sn, const QString& mac1, const QString& mac2, const QString& asn)
    {
        m_pDlg = std::make_unique<CTestDlg>(nullptr, sn, mac1, mac2, asn);
        m_pDlg->m_testSocket.SetDialog(m_pDlg.get());
        return m_pDlg->m_testSocket;
    }

    // The mask leaves 48 bits, twelve hex digits; toString drops leading zeros, so they are put
    // back: 0x1A2B becomes "000000001A2B". A fresh address keeps a case clear of phones that
    // earlier runs left on the server.
    static QString RandomMac()
    {
        return QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16)
            .rightJustified(12, u'0')
            .toUpper();
    }

private slots:
    void initTestCase()
    {
        // Fills the server's details and says whether there is one.
        m_bServer = TestServerFromEnvironment(m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase);
        if (!m_bServer && !Env("MORVANE_TEST_PG_REQUIRED").isEmpty())
            QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
        // The server's password is what shows that ";" and "}" reach the driver intact.
        if (m_bServer)
            QVERIFY2(m_strPassword.contains(u';') && m_strPassword.contains(u'}'),
                     "start the test server with a password holding ';' and '}'");
        QVERIFY(m_dir.isValid());
        // The path is set once and WriteSettings changes what is in the file, so most cases need
        // no SetFile of their own.
        CSettings::SetFile(m_dir.filePath(QStringLiteral("Brenic.ini")));
    }

    // A write sent a second time for its run (the answer to the first was
    // lost) stores nothing new and answers as the first did. Each row is a
    // phone's calls as a station makes them, on the embedded file and on
    // PostgreSQL over ODBC: "store RUN ENVELOPE" (every label matching),
    // "password RUN SET"; run "-" is none, as a caller of before runs gives.
    void repeatedWrites_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("runs");  // of the phone's results as listed, oldest first
        QTest::addColumn<QString>("hash");      // the envelope whose hash the last store gave
        QTest::addColumn<int>("password");      // the status listed: -1 never reported, 0, 1
        QTest::addColumn<QString>("onRecord");  // the envelope the phone is on record with
        QTest::addColumn<bool>("lastChanges");  // whether the last call changed anything stored

        // The fields stand in the order of the columns, because the rows below are streamed in
        // that order and QTest checks each value's type against its column.
        struct CCase {
            const char* name;
            QStringList calls;
            QStringList runs;
            QString hash;
            int password;
            QString onRecord;
            bool lastChanges;
        };
        const auto l = [](std::initializer_list<const char*> texts) {
            QStringList list;
            for (const char* text : texts)
                list.append(QString::fromLatin1(text));
            return list;
        };
        // Short names for two envelopes; repeatedWrites turns them into numbers and hashes of the
        // row's own.
        const QString a = QStringLiteral("A"), b = QStringLiteral("B");
        // The last column is about the final call alone. In the last case R2's store of envelope B
        // has put the password back to 0; R1's report was taken once already, so sending it again
        // changes nothing and 0 stays. Without a run a repeat cannot be recognised, which is why a
        // second such store or report does change something.
        const QList<CCase> cases{
            {"a run stored twice", l({"store R1 A", "store R1 A"}), l({"R1"}), a, -1, a, false},
            {"two runs", l({"store R1 A", "store R2 A"}), l({"R1", "R2"}), a, -1, a, true},
            {"no run: each store kept", l({"store - A", "store - A"}), l({"-", "-"}), a, -1, a, true},
            // The first call's record and answer stand.
            {"a run again with another envelope", l({"store R1 A", "store R1 B"}), l({"R1"}), a, -1, a, false},
            {"a password report twice", l({"store R1 A", "password R1 1", "password R1 1"}), l({"R1"}), a, 1, a, false},
            {"another run's password report", l({"store R1 A", "password R1 0", "password R2 1"}), l({"R1"}), a, 1, a,
             true},
            {"password reports without a run", l({"store R1 A", "password - 1", "password - 0"}), l({"R1"}), a, 0, a,
             true},
            // The new envelope set the password back once, not again.
            {"a store again after a new envelope",
             l({"store R1 A", "password R1 1", "store R2 B", "password R2 1", "store R2 B"}), l({"R1", "R2"}), b, 1, b,
             false},
            {"an old run's password report after a new envelope",
             l({"store R1 A", "password R1 1", "store R2 B", "password R1 1"}), l({"R1", "R2"}), b, 0, b, false},
        };
        // The nine cases run against both databases, eighteen rows, which holds the two
        // implementations to the same answers.
        for (const bool server : {false, true}) {
            for (const CCase& c : cases)
                QTest::addRow("%s: %s", server ? "PostgreSQL" : "embedded", c.name)
                    << server << c.calls << c.runs << c.hash << c.password << c.onRecord << c.lastChanges;
        }
    }

    // Seeds the envelopes, makes the row's calls one after another, and takes a snapshot just
    // before the last. Then it checks what that call changed, the hash given, the phone's record
    // and the list an administrator would see.
    void repeatedWrites()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, runs);
        QFETCH(QString, hash);
        QFETCH(int, password);
        QFETCH(QString, onRecord);
        QFETCH(bool, lastChanges);
        CBoxWatcher boxes;
        // A phone of this row's own, so the list and the snapshots hold nothing but what its calls
        // stored.
        const QString mac = RandomMac();
        // The last ten digits of the MAC make the numbers unique to the row: for 001A2B3C4D5E,
        // envelope A is "RA1A2B3C4D5E".
        const QMap<QString, QString> asns{{QStringLiteral("A"), QStringLiteral("RA") + mac.right(10)},
                                          {QStringLiteral("B"), QStringLiteral("RB") + mac.right(10)}};
        // Envelope and phone both stand in the hash, so a hash from the other envelope or from
        // another row cannot pass for the right one.
        const auto hashOf = [&](const QString& envelope) { return QStringLiteral("$6$%1$").arg(envelope) + mac; };
        // Fresh identifiers: the server keeps every earlier test's.
        const QMap<QString, QString> runIds{{QStringLiteral("R1"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                            {QStringLiteral("R2"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                            {QStringLiteral("-"), QString()}};

        const QString file = m_dir.filePath(QStringLiteral("repeated.sqlite"));
        std::unique_ptr<IAdminStore> admin;
        QStringList snapshotQueries;
        if (server) {
            if (!m_bServer)
                QSKIP(kNoServer);
            QVERIFY(UseServer(m_strPassword, m_strDatabase));
            // The envelopes must be there before the first store, which is to answer with the hash
            // of the one it names.
            for (const QString& envelope : asns.keys())
                QVERIFY(Psql(QStringLiteral("INSERT INTO envelopes (asn, pwd_hash) VALUES (:'asn', :'hash');\n"),
                             {QStringLiteral("asn=") + asns[envelope], QStringLiteral("hash=") + hashOf(envelope)}));
            const CDbConnection connection = CDbConnection::FromSettings();
            admin = std::make_unique<COdbcAdmin>(connection.m_strConnectionString, connection.m_strDriver, m_strHost,
                                                 m_strDatabase);
            // The two databases name their tables differently, so each brings its own queries.
            // Sorting by id keeps the text the same from one snapshot to the next when nothing
            // changed.
            snapshotQueries = QStringList{
                QStringLiteral("SELECT * FROM test_results WHERE mac = ? ORDER BY id"),
                QStringLiteral("SELECT * FROM phones WHERE mac = ?"),
                QStringLiteral("SELECT * FROM password_history WHERE mac = ? ORDER BY id")};
        } else {
            // All embedded rows use this one name, so the file left by the row before goes first.
            // AddEnvelope then has to make it anew, before a station call, which never creates a
            // database, looks for it.
            QFile::remove(file);
            QVERIFY(WriteSettings({QStringLiteral("Name=") + file}));
            CSqliteAdmin embedded(file);
            for (const QString& envelope : asns.keys()) {
                CSqliteAdmin::CImportResult imported;
                CDbError error;
                QVERIFY2(embedded.AddEnvelope(asns[envelope], hashOf(envelope), false, imported, error),
                         qPrintable(error.description));
            }
            admin = std::make_unique<CSqliteAdmin>(file);
            snapshotQueries = QStringList{QStringLiteral("SELECT * FROM test_result WHERE mac = ? ORDER BY id"),
                                          QStringLiteral("SELECT * FROM phone WHERE mac = ?"),
                                          QStringLiteral("SELECT * FROM password_status WHERE mac = ?")};
        }
        // A look at what is stored, beside the station's own connections.
        const QString look = QStringLiteral("repeated-look");
        {
            // In a block of its own so that this handle is gone before removeDatabase runs; Qt
            // warns and the connection is left unusable while a handle to it remains.
            QSqlDatabase db = QSqlDatabase::addDatabase(server ? QStringLiteral("QODBC") : QStringLiteral("QSQLITE"), look);
            db.setDatabaseName(server ? CDbConnection::FromSettings().m_strConnectionString : file);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        }
        // Runs on an early return from a failed check too, so the next row can add a connection
        // under the same name. The false keeps the lookup from opening the connection again just
        // to close it.
        const auto closeLook = qScopeGuard([&] {
            QSqlDatabase::database(look, false).close();
            QSqlDatabase::removeDatabase(look);
        });
        // The one MAC serves all three queries, since values are counted afresh for each.
        const auto stored = [&] { return Snapshot(QSqlDatabase::database(look, false), snapshotQueries, {mac}); };

        QString before, lastHash;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const QStringList words = calls[i].split(u' ');
            QCOMPARE(words.size(), 3);
            // Taken just before the last call, so the comparison judges that call and not those
            // that led up to it.
            if (i == calls.size() - 1)
                before = stored();
            if (words[0] == QStringLiteral("store")) {
                CStationDb::TestResults results;
                results.strMAC = mac;
                results.strMAC2 = QStringLiteral("M2") + mac.right(10);
                results.strASN = asns.value(words[2]);
                results.strSN = QStringLiteral("SN") + mac.right(10);
                // The low 30 bits are set, as many as kKeyCodes has entries.
                results.nKeys = 0x3FFFFFFF;
                results.nIsMAC1OK = results.nIsMAC2OK = results.nIsSNOK = results.nIsASNOK = 1;
                results.strRunID = runIds.value(words[1]);
                // Reset before each store: if a repeated call gave no hash, the first one's would
                // otherwise still be here and pass for its answer.
                lastHash = QStringLiteral("(not given)");
                // A repeat is no error to the station; it must give the same 0 as the first.
                QCOMPARE(CStationDb::StoreTestResults(results, lastHash), 0);
            } else {
                // The word "1" reports the password as set, and a different word as not set. The
                // run "-" becomes an empty identifier.
                QCOMPARE(CStationDb::SetPasswordStatus(mac, words[2] == QStringLiteral("1"), runIds.value(words[1])), 0);
            }
        }
        // Whole rows are compared, all columns of them, so a repeat that adds no row but touches
        // one that is there shows as well.
        QCOMPARE(stored() != before, lastChanges);
        // The hash of the last store, even where password reports came after it.
        QCOMPARE(lastHash, hashOf(hash));
        CStationDb::PhoneInfo info;
        QCOMPARE(CStationDb::GetPhoneInfo(mac, info), 0);
        QCOMPARE(info.strASN, asns.value(onRecord));

        // As list-results shows them.
        QList<CResultRecord> records;
        IAdminStore::CResultFilter filter;
        filter.mac = mac;
        CDbError error;
        QVERIFY2(admin->List(filter, records, error), qPrintable(error.description));
        // Compared as lists and not as sets: the order, oldest first, is part of what is expected,
        // and so is a repeat of the empty run where both stores count.
        QStringList listed;
        for (const CResultRecord& record : std::as_const(records))
            listed.append(record.m_strRunID);
        QStringList expected;
        for (const QString& run : std::as_const(runs))
            expected.append(runIds.value(run));
        QCOMPARE(listed, expected);
        // -1 in the row means that no report was ever made, which the record tells apart from a
        // report that the password is not set; 1 means set and 0 not set.
        const CResultRecord::Password status = password < 0 ? CResultRecord::Password::NeverReported
            : password ? CResultRecord::Password::Set
                       : CResultRecord::Password::NotSet;
        // Checked first, because last() on an empty list would stop the program.
        QVERIFY(!records.isEmpty());
        QCOMPARE(int(records.last().m_ePassword), int(status));
        // A call that fails shows a message box, so an empty list means that no failure was shown
        // on the way.
        QCOMPARE(boxes.Texts(), QStringList());
    }

    void phoneInTheDatabase_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("embedded") << false;
        QTest::newRow("PostgreSQL over ODBC") << true;
    }

    // A phone's whole life in the database: new, stored, known, password set.
    void phoneInTheDatabase()
    {
        QFETCH(bool, server);
        CBoxWatcher boxes;
        const QString mac = RandomMac();
        const QString asn = mac.right(8);
        // The hash ends in characters that mean something to SQL, to connection strings or to
        // settings files; it has to come back exactly as it went in.
        const QString hash = QStringLiteral("$6$salt$") + mac + QStringLiteral(";'}\"");
        if (server) {
            if (!m_bServer)
                QSKIP(kNoServer);
            QVERIFY(UseServer(m_strPassword, m_strDatabase));
            QVERIFY(Psql(QStringLiteral("INSERT INTO envelopes (asn, pwd_hash) VALUES (:'asn', :'hash');\n"),
                         {QStringLiteral("asn=") + asn, QStringLiteral("hash=") + hash}));
        } else {
            const QString file = m_dir.filePath(QStringLiteral("station.sqlite"));
            QVERIFY(WriteSettings({QStringLiteral("Name=") + file}));
            CSqliteAdmin embedded(file);
            CSqliteAdmin::CImportResult imported;
            CDbError error;
            QVERIFY2(embedded.AddEnvelope(asn, hash, false, imported, error), qPrintable(error.description));
        }

        // Labels as an operator might mistype them, quotes and SQL included.
        const QString sn = QStringLiteral("x';DROP--");
        CPhoneTestSocket& first = NewRun(sn, mac, QStringLiteral("M2\"}{;"), asn);
        // Preset with a value the database cannot give. -1 means that the phone is not known,
        // which is an answer and not a failure, so the outputs are taken over and this one must
        // end up empty.
        first.m_strRefMAC2 = QStringLiteral("stale");
        QCOMPARE(first.GetPhoneInfo(), -1);
        QCOMPARE(first.m_strRefMAC2, QString()); // outputs taken whatever the status
        // The hash is found through the envelope on the label, so it is there before the phone has
        // a record.
        QCOMPARE(first.GetPwdHash(), 0);
        QCOMPARE(first.m_strPwdHash, hash);

        // A stored test whose identity checks all hold puts the phone on record.
        first.m_strPhoneMAC = mac;
        // The identity checks hold because what the phone and the database report is set equal to
        // the labels given to NewRun. Without them the second run below would not find the phone.
        first.m_strRefMAC2 = QStringLiteral("M2\"}{;");
        first.m_strRefSN = sn;
        first.m_strRefASN = asn;
        first.m_aKeys[0] = {1, 1};
        // Emptied so that the hash checked next can have come from StoreTestResults alone, not
        // from GetPwdHash above.
        first.m_strPwdHash.clear();
        QCOMPARE(first.StoreTestResults(), 0);
        QCOMPARE(first.m_strPwdHash, hash);
        QCOMPARE(first.SetPasswordStatus(true), 0);

        // From here on the first run is gone with its dialog. The MAC is in small letters to show
        // that the lookup ignores case, and the other labels are empty, so the values compared
        // below come from the database.
        CPhoneTestSocket& again = NewRun(sn, mac.toLower(), QString(), QString());
        QCOMPARE(again.GetPhoneInfo(), 0);
        QCOMPARE(again.m_strRefSN, sn);
        QCOMPARE(again.m_strRefASN, asn);
        QCOMPARE(again.m_strRefMAC2, QStringLiteral("M2\"}{;"));
        // -2 says that there is no such envelope. Like -1 it is an answer, so no box is shown for
        // either.
        QCOMPARE(NewRun(sn, mac, QString(), QStringLiteral("NO-SUCH")).GetPwdHash(), -2);
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // Every failure: message 1043 with the driver's source and words, result 1,
    // and never the password.
    void failuresAreReported_data()
    {
        // Names the one setting that failuresAreReported makes wrong.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected"); // part of the description
        const QString driver = QStringLiteral("PostgreSQL Unicode");
        QTest::newRow("wrong password") << QStringLiteral("password") << driver
                                        << QStringLiteral("password authentication failed");
        // Unquoted, the ";Port=1" would reach the driver as an attribute and the connection would
        // be refused. A failed login shows that the whole text was taken as the password.
        QTest::newRow("password that tries to add an attribute")
            << QStringLiteral("password+attribute") << driver << QStringLiteral("password authentication failed");
        // The first letter is left out so that the words match whether the driver's library writes
        // them with a capital or not.
        QTest::newRow("nothing listens on the port") << QStringLiteral("port") << driver
                                                     << QStringLiteral("onnection refused");
        // No driver is loaded in this case, so the driver manager is the source of the message.
        QTest::newRow("driver not installed") << QStringLiteral("driver") << QStringLiteral("[unixODBC][Driver Manager]")
                                              << QStringLiteral("Can't open lib");
        // Here the login works and the call itself fails, so errors after connecting are covered
        // too.
        QTest::newRow("database without the procedures") << QStringLiteral("database") << driver
                                                         << QStringLiteral("does not exist");
    }

    void failuresAreReported()
    {
        if (!m_bServer)
            QSKIP(kNoServer);
        QFETCH(QString, setting);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        // It holds ";" and "}", so a message quoting the connection string, even in part, would be
        // likely to show it.
        const QString secret = QStringLiteral("S3cr;t}pw");
        if (setting == QStringLiteral("password"))
            QVERIFY(UseServer(secret, m_strDatabase));
        else if (setting == QStringLiteral("password+attribute"))
            QVERIFY(UseServer(m_strPassword + QStringLiteral(";Port=1"), m_strDatabase));
        else if (setting == QStringLiteral("port"))
            QVERIFY(UseServer(secret, m_strDatabase, QStringLiteral("PostgreSQL Unicode"), QStringLiteral("1")));
        else if (setting == QStringLiteral("driver"))
            QVERIFY(UseServer(secret, m_strDatabase, QStringLiteral("No Such Driver")));
        else
            QVERIFY(UseServer(m_strPassword, QStringLiteral("postgres")));
        CBoxWatcher boxes;
        CPhoneTestSocket& run = NewRun(QStringLiteral("SN"), RandomMac(), QString(), QString());
        // After a failure the run keeps what it had. This is the other half of the rule for -1,
        // where the outputs are replaced.
        run.m_strRefSN = QStringLiteral("kept");
        QCOMPARE(run.GetPhoneInfo(), 1);
        QCOMPARE(run.m_strRefSN, QStringLiteral("kept"));
        // One box for one failed call; this also guards the access to the first box below.
        QCOMPARE(boxes.m_boxes.size(), 1);
        const QString text = boxes.m_boxes[0].text;
        QVERIFY2(text.startsWith(QStringLiteral("DB access error.\nSource:%1\nDescription:").arg(source)),
                 qPrintable(text));
        QVERIFY2(text.contains(expected), qPrintable(text));
        // Both passwords are looked for, since some rows use the made-up one and others the
        // server's own.
        QVERIFY2(!text.contains(secret) && !text.contains(m_strPassword), qPrintable(text));
        QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Critical);
    }

    // A database is used only when the settings choose one; the station never
    // makes one. Each call says what is wrong, and nothing appears on disk.
    void databaseChosenExplicitly_data()
    {
        // A null array means that no file is written at all, which differs from a file that is
        // there but has no [DB] section.
        QTest::addColumn<QByteArray>("settings"); // null: no settings file
        QTest::addColumn<QString>("source");       // of message 1043
        QTest::addColumn<QString>("description");  // empty: the call works

        // "%1" stands for the settings file and "@" for the row's folder. Both are filled in by
        // databaseChosenExplicitly, since the folder does not exist yet when the rows are made.
        const QString notChosen = QStringLiteral("No database is chosen in %1. In section [DB], set Name to the file "
                                                 "of an embedded database (morvane-db create makes one), or Server, "
                                                 "Name, User and Password of a database server.");
        const QString station = QStringLiteral("Morvane");
        QTest::newRow("no settings file") << QByteArray() << station << notChosen;
        QTest::newRow("no [DB] section") << QByteArray("[Station]\nName=x\n") << station << notChosen;
        QTest::newRow("[DB] without Name") << QByteArray("[DB]\nUser=station\nPassword=pw\n") << station << notChosen;
        // A relative Name counts from the settings file's folder, hence the "cfg" in the path
        // expected.
        QTest::newRow("missing file, relative")
            << QByteArray("[DB]\nName=line/missing.sqlite\n") << QStringLiteral("SQLite")
            << QStringLiteral("There is no station database at @/cfg/line/missing.sqlite (morvane-db create makes one).");
        QTest::newRow("existing file, relative")
            << QByteArray("[DB]\nName=../db/station.sqlite\n") << QString() << QString();

        // [DB] Timeout: whole seconds from 1 to 300, or the default when empty.
        const QString badTimeout =
            QStringLiteral("In %1, section [DB], Timeout=%2 is not a whole number of seconds from 1 to 300.");
        // Among these are forms that a lenient number parser would accept: a plus sign, a hex
        // prefix, a unit after the number, digits of another script and a value too large for 32
        // bits. 0 and 301 lie just outside the range.
        for (const char* value : {"0", "301", "-5", "+5", "2.5", "ten", "5 s", "0x10", "99999999999", "١٢"}) {
            // The first value given to arg is "%1" itself, so the place for the settings file
            // survives while "%2" takes the timeout.
            QTest::addRow("Timeout=%s", value)
                << (QByteArray("[DB]\nName=../db/station.sqlite\nTimeout=") + value + '\n') << station
                << badTimeout.arg(QStringLiteral("%1"), QString::fromUtf8(value));
        }
        // Both ends of the range, leading zeros, blanks around the number, and an empty value,
        // which gives the default.
        for (const char* value : {"1", "300", "007", "", " 12 "}) {
            QTest::addRow("Timeout=%s", value)
                << (QByteArray("[DB]\nName=../db/station.sqlite\nTimeout=") + value + '\n') << QString()
                << QString();
        }
    }

    void databaseChosenExplicitly()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, source);
        QFETCH(QString, description);
        // A folder of the row's own, so that the comparison of its contents before and after the
        // call sees nothing from elsewhere.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("cfg"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("db"))));
        bool created = false;
        CDbError error;
        // An empty but complete database in "db", next to "cfg". The rows with
        // "../db/station.sqlite" find it; the others must not fall back on it.
        QVERIFY(CSqliteAdmin(dir.filePath(QStringLiteral("db/station.sqlite"))).CreateIfMissing(created, error));
        const QString file = dir.filePath(QStringLiteral("cfg/Brenic.ini"));
        if (!settings.isNull()) {
            QFile ini(file);
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(settings);
        }
        CSettings::SetFile(file);
        // The later cases write and read the shared file, so the path goes back even when a check
        // fails and returns early.
        const auto restore = qScopeGuard([&] { CSettings::SetFile(m_dir.filePath(QStringLiteral("Brenic.ini"))); });
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList cfgBefore = QDir(dir.filePath(QStringLiteral("cfg"))).entryList(QDir::Files);

        CBoxWatcher boxes;
        CStationDb::PhoneInfo info{QStringLiteral("kept"), QString(), QString()};
        const DbResult result = CStationDb::GetPhoneInfo(QStringLiteral("001A2B3C4D5E"), info);
        // An empty database does not know the phone, so -1 is the sign that the call got through.
        if (description.isEmpty()) {
            QCOMPARE(result, -1);
            QCOMPARE(boxes.Texts(), QStringList());
            return;
        }
        QCOMPARE(result, 1);
        QCOMPARE(info.strMAC2, QStringLiteral("kept"));
        description.replace(QStringLiteral("@"), dir.path());
        // The file is filled in only where the description has a place for it, as arg on a text
        // without one gives a warning. Source and description go in together, so neither is
        // searched for places of the other.
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("DB access error.\nSource:%1\nDescription:%2")
                                                .arg(source, description.contains(u'%') ? description.arg(file) : description)});
        // The call must not have made a database or a settings file in passing, which SQLite would
        // readily do for a missing file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(dir.filePath(QStringLiteral("cfg"))).entryList(QDir::Files), cfgBefore);
    }

    // [DB] Server as one server or, for PostgreSQL, a list of host:port that
    // goes to libpq whole, with the choice of the writable one; anything else
    // in a list is refused by its entry, before a connection string is made.
    void serverList_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("expected"); // the connection string, or the refusal ("%1" the settings file)
        // One server written the old way gets the timeout and a second more: 10 gives 11. In a
        // list the servers share the timeout, with 2 s as the least: 10 over two gives 5, 30 over
        // three gives 10, and 3 over two would be 1, so it is 2.
        QTest::addColumn<int>("login");        // the driver's login timeout, for each server

        const QString pg = QStringLiteral("PostgreSQL Unicode");
        const QString tail = QStringLiteral(";Database=morvane;UID=station;PWD=pw;");
        // The limits that go to libpq for a given timeout: idle time in seconds, and the TCP user
        // timeout one second longer and in milliseconds, so 10 gives 11000. A list's own options
        // come before them.
        const auto bounds = [](int timeoutS, const QString& list = QString()) {
            return QStringLiteral("pqopt={%1keepalives=1 keepalives_idle=%2 keepalives_interval=1 keepalives_count=3 "
                                  "tcp_user_timeout=%3};")
                .arg(list)
                .arg(timeoutS)
                .arg((timeoutS + 1) * 1000);
        };
        // One port for each host in the same order, since libpq pairs the two lists by position.
        // The blank at the end parts this from the options that follow.
        const auto multi = [](const char* ports) {
            return QStringLiteral("port=%1 target_session_attrs=read-write ").arg(QLatin1String(ports));
        };
        // For strings without a Port attribute: a host alone, or a list whose ports travel in
        // pqopt.
        const auto pgString = [&](const char* servers, const QString& pqopt) {
            return QStringLiteral("Driver=PostgreSQL Unicode;Server=") + QLatin1String(servers) + tail + pqopt;
        };

        // One server, as before.
        QTest::newRow("host,port") << pg << QStringLiteral("db.local,5432") << QString()
                                   << (QStringLiteral("Driver=PostgreSQL Unicode;Server=db.local;Port=5432") + tail
                                       + bounds(10)) << 11;
        // Without a port the attribute is left out, so the driver uses its own default.
        QTest::newRow("host alone") << pg << QStringLiteral("db.local") << QString() << pgString("db.local", bounds(10)) << 11;
        QTest::newRow("IPv6 address alone, not taken for host:port")
            << pg << QStringLiteral("fd00::2") << QString() << pgString("fd00::2", bounds(10)) << 11;
        QTest::newRow("FreeTDS host,port") << QStringLiteral("FreeTDS") << QStringLiteral("sqlhost,1433") << QString()
                                           << QStringLiteral("Driver=FreeTDS;Server=sqlhost;Port=1433") + tail << 11;
        // This form has a colon and a comma, yet it is neither split into Server and Port nor
        // refused as a host:port list.
        QTest::newRow("Microsoft driver's tcp:host,port, as it stands")
            << QStringLiteral("ODBC Driver 18 for SQL Server") << QStringLiteral("tcp:sql.local,1433") << QString()
            << QStringLiteral("Driver=ODBC Driver 18 for SQL Server;Server=tcp:sql.local,1433") + tail << 11;

        // Lists: hosts in the driver's attribute, ports and the choice in libpq's.
        QTest::newRow("two servers, two ports")
            << pg << QStringLiteral("10.0.0.2:5432,10.0.0.3:5433") << QString()
            << pgString("10.0.0.2,10.0.0.3", bounds(10, multi("5432,5433"))) << 5;
        QTest::newRow("blanks around entries")
            << pg << QStringLiteral(" db-a.line:5432 , db_b.line:5432") << QString()
            << pgString("db-a.line,db_b.line", bounds(10, multi("5432,5432"))) << 5;
        QTest::newRow("one server as host:port") << pg << QStringLiteral("db.local:6432") << QString()
                                                 << pgString("db.local", bounds(10, multi("6432"))) << 10;
        // The brackets mark where the address ends and its port begins; the driver gets the
        // address without them.
        QTest::newRow("IPv6 in brackets") << pg << QStringLiteral("[fd00::2]:5432,10.0.0.3:5432") << QString()
                                          << pgString("fd00::2,10.0.0.3", bounds(10, multi("5432,5432"))) << 5;
        QTest::newRow("three servers, a long timeout")
            << pg << QStringLiteral("a:1,b:2,c:65535") << QStringLiteral("30")
            << pgString("a,b,c", bounds(30, multi("1,2,65535"))) << 10;
        QTest::newRow("a short timeout still leaves each server 2 s to connect")
            << pg << QStringLiteral("a:1,b:2") << QStringLiteral("3") << pgString("a,b", bounds(3, multi("1,2"))) << 2;
        // 127 hosts, the first of them longer: 255 and 256 characters with the commas.
        const auto hostList = [](const QString& first, const QString& suffix) {
            // One longer name, 126 single letters and 126 commas: with "hhh" that is 3 + 126 + 126
            // = 255, with "hhhh" it is 256. The suffix adds a port to each entry for the setting,
            // and ports do not count towards the limit.
            QStringList entries{first + suffix};
            for (int i = 1; i < 127; ++i)
                entries.append(QStringLiteral("h") + suffix);
            return entries.join(u',');
        };
        const QString longest = hostList(QStringLiteral("hhh"), QString());
        const QString longestList = hostList(QStringLiteral("hhh"), QStringLiteral(":1"));
        const QString longestPorts = QStringList(127, QStringLiteral("1")).join(u',');
        // The list is at the limit and must still pass. The timeout of 10 s shared among 127
        // servers would be 0, so the least of 2 applies.
        QTest::newRow("255 characters of hosts")
            << pg << longestList << QString()
            << pgString(longest.toLatin1().constData(), bounds(10, multi(longestPorts.toLatin1().constData()))) << 2;

        // Refused.
        const auto wrongEntry = [](const char* server, const char* entry) {
            // Joined with plus signs and not filled with arg, so "%1" is still there for
            // serverList to put the settings file in.
            return QStringLiteral("In %1, section [DB], Server=") + QLatin1String(server) + QStringLiteral(": \"")
                + QLatin1String(entry)
                + QStringLiteral("\" is not a server written as host:port (a host name or address, [an IPv6 "
                                 "address], and a port from 1 to 65535).");
        };
        // The entry is the one that the message must quote: the first that breaks the form, even
        // when others in the list are well formed. For "a:5432,,b:5432" it is empty.
        const struct {
            const char* name;
            const char* server;
            const char* entry;
        } refused[] = {
            {"an entry without its port", "10.0.0.2:5432,10.0.0.3", "10.0.0.3"},
            {"an empty entry", "a:5432,,b:5432", ""},
            {"an empty port", "a:5432,b:", "b:"},
            {"port 0", "a:0,b:5432", "a:0"},
            {"port past 65535", "a:65536,b:5432", "a:65536"},
            {"a port of many digits", "a:000005432,b:5432", "a:000005432"},
            {"an attribute in a host", "a;Port=1:5432,b:5432", "a;Port=1:5432"},
            {"a libpq option after a port", "a:5432,b:5432 target_session_attrs=any", "b:5432 target_session_attrs=any"},
            {"a blank in a host", "db a:5432,b:5432", "db a:5432"},
            {"a brace in a host", "{a}:5432", "{a}:5432"},
            {"a host starting with a dash", "-a:5432", "-a:5432"},
            {"IPv6 without brackets", "fd00::2:5432,b:5432", "fd00::2:5432"},
            {"something else in brackets", "[a;b]:5432", "[a;b]:5432"},
        };
        // The login timeout is given as 0 because the check of a refusal returns before looking at
        // it.
        for (const auto& r : refused)
            QTest::newRow(r.name) << pg << QString::fromLatin1(r.server) << QString() << wrongEntry(r.server, r.entry) << 0;
        QTest::newRow("256 characters of hosts")
            << pg << hostList(QStringLiteral("hhhh"), QStringLiteral(":1")) << QString()
            << QStringLiteral("In %1, section [DB], Server=%2 is too long: the PostgreSQL driver takes at most 255 "
                              "characters of host names, commas included.")
                   .arg(QStringLiteral("%1"), hostList(QStringLiteral("hhhh"), QStringLiteral(":1")))
            << 0;
        // A single host:port is refused as well as a list: these drivers separate the port by a
        // comma.
        for (const char* driver : {"FreeTDS", "ODBC Driver 18 for SQL Server"}) {
            for (const char* server : {"a:1433,b:1433", "sql.local:1433"}) {
                QTest::addRow("%s: %s", driver, server)
                    << QString::fromLatin1(driver) << QString::fromLatin1(server) << QString()
                    << QStringLiteral("In %1, section [DB], Server=%2 names servers as host:port, which only the "
                                      "PostgreSQL driver can follow; Driver=%3 takes one server, written as host or "
                                      "host,port.")
                           .arg(QStringLiteral("%1"), QLatin1String(server), QLatin1String(driver))
                    << 0;
            }
        }
    }

    // Nothing is connected here: the connection is worked out from the settings and its parts are
    // compared, so the case runs without a server.
    void serverList()
    {
        QFETCH(QString, driver);
        QFETCH(QString, server);
        QFETCH(QString, timeout);
        QFETCH(QString, expected);
        QFETCH(int, login);
        QStringList lines{QStringLiteral("Server=") + server, QStringLiteral("Driver=") + driver,
                          QStringLiteral("Name=morvane"), QStringLiteral("User=station"), QStringLiteral("Password=pw")};
        // With the line left out the default applies, which the rows expect to be 10 seconds.
        if (!timeout.isEmpty())
            lines.append(QStringLiteral("Timeout=") + timeout);
        QVERIFY(WriteSettings(lines));
        const CDbConnection connection = CDbConnection::FromSettings();
        // A refusal is told by its opening words, as a connection string begins with "Driver=".
        if (expected.startsWith(QStringLiteral("In %1"))) {
            QCOMPARE(connection.m_strNotChosen,
                     expected.arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("Brenic.ini")))));
            // A refused list leaves no string at all, so no part of it can reach a driver.
            QCOMPARE(connection.m_strConnectionString, QString());
            return;
        }
        QCOMPARE(connection.m_strNotChosen, QString());
        QCOMPARE(connection.m_strConnectionString, expected);
        // The server as the settings have it, not the host list taken apart for the driver, with
        // the outer blanks removed.
        QCOMPARE(connection.m_strServer, server.trimmed());
        QCOMPARE(connection.m_nLoginTimeoutS, login);
    }

    // The connection is made from the settings as they read at each call: the
    // same file gives the same connection, an edit counts at the next call,
    // and a relative settings path counts from the working folder even when
    // two folders reach one file.
    void connectionFollowsTheSettings()
    {
        const auto restore = qScopeGuard([&] {
            CSettings::SetFile(m_dir.filePath(QStringLiteral("Brenic.ini")));
        });
        // No Timeout among these lines, so the strings below carry the default's limits unless a
        // case adds one.
        const QStringList server = {QStringLiteral("Server=first.local,5432"), QStringLiteral("Driver=PostgreSQL Unicode"),
                                    QStringLiteral("Name=morvane"), QStringLiteral("User=station")};
        QVERIFY(WriteSettings(server + QStringList{QStringLiteral("Password=one")}));
        const CDbConnection first = CDbConnection::FromSettings();
        QVERIFY(!first.m_bEmbedded);
        const QString libpqBounds = QStringLiteral("pqopt={keepalives=1 keepalives_idle=10 keepalives_interval=1 "
                                                   "keepalives_count=3 tcp_user_timeout=11000};");
        QCOMPARE(first.m_strConnectionString,
                 QStringLiteral("Driver=PostgreSQL Unicode;Server=first.local;Port=5432;Database=morvane;UID=station;PWD=one;")
                     + libpqBounds);
        // Read again from an unchanged file, the result has to be the same, whether it is worked
        // out anew or not.
        QCOMPARE(CDbConnection::FromSettings().m_strConnectionString, first.m_strConnectionString);

        QVERIFY(WriteSettings(server + QStringList{QStringLiteral("Password=two;three")}));
        // A semicolon would end the attribute, so this password is put in braces; "one" above
        // needed none and stays bare.
        QCOMPARE(CDbConnection::FromSettings().m_strConnectionString,
                 QStringLiteral("Driver=PostgreSQL Unicode;Server=first.local;Port=5432;Database=morvane;UID=station;"
                                "PWD={two;three};")
                     + libpqBounds);

        // The timeout sets libpq's bounds; nothing else from the settings reaches them.
        QVERIFY(WriteSettings(server + QStringList{QStringLiteral("Password=} pqopt={port=1"), QStringLiteral("Timeout=3")}));
        // Inside braces a closing brace is doubled, so "} pqopt={port=1" becomes "{}}
        // pqopt={port=1}" and stays one value. Left single it would close the password early, and
        // the rest would be read as options.
        QCOMPARE(CDbConnection::FromSettings().m_strConnectionString,
                 QStringLiteral("Driver=PostgreSQL Unicode;Server=first.local;Port=5432;Database=morvane;UID=station;"
                                "PWD={}} pqopt={port=1};pqopt={keepalives=1 keepalives_idle=3 keepalives_interval=1 "
                                "keepalives_count=3 tcp_user_timeout=4000};"));
        // Other drivers get none of it.
        QVERIFY(WriteSettings({QStringLiteral("Server=sqlhost,1433"), QStringLiteral("Driver=FreeTDS"),
                               QStringLiteral("Name=p"), QStringLiteral("User=u"), QStringLiteral("Password=x"),
                               QStringLiteral("Timeout=3")}));
        // pqopt is the PostgreSQL driver's own attribute, so the timeout leaves no trace in this
        // string.
        QCOMPARE(CDbConnection::FromSettings().m_strConnectionString,
                 QStringLiteral("Driver=FreeTDS;Server=sqlhost;Port=1433;Database=p;UID=u;PWD=x;"));

        // A Name without a Server is what selects the embedded database.
        QVERIFY(WriteSettings({QStringLiteral("Name=station.sqlite")}));
        const CDbConnection embedded = CDbConnection::FromSettings();
        QVERIFY(embedded.m_bEmbedded);
        QCOMPARE(embedded.m_strEmbeddedFile, QDir(m_dir.path()).absoluteFilePath(QStringLiteral("station.sqlite")));

        // Two working folders whose "cfg" is one folder: the same file, seen
        // from each, names the database beside the path as given.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary folder may itself be reached through a link. The path is resolved first so
        // that it compares equal to what the working folder gives.
        const QString base = QDir(dir.path()).canonicalPath();
        QVERIFY(QDir(base).mkpath(QStringLiteral("shared")) && QDir(base).mkpath(QStringLiteral("a"))
                && QDir(base).mkpath(QStringLiteral("b")));
        QFile ini(base + QStringLiteral("/shared/Brenic.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[DB]\nName=station.sqlite\n");
        ini.close();
        QVERIFY(QFile::link(base + QStringLiteral("/shared"), base + QStringLiteral("/a/cfg")));
        QVERIFY(QFile::link(base + QStringLiteral("/shared"), base + QStringLiteral("/b/cfg")));
        const QString working = QDir::currentPath();
        // Made after the temporary folder's object and so run before it: the process has left the
        // folder by the time that is deleted.
        const auto back = qScopeGuard([&] { QDir::setCurrent(working); });
        CSettings::SetFile(QStringLiteral("cfg/Brenic.ini"));
        // The same relative path and the same file on disk each time; what differs is the working
        // folder. Going back to "a" at the end shows that the result for "b" is not kept either.
        for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}) {
            QVERIFY(QDir::setCurrent(base + u'/' + folder));
            QCOMPARE(CDbConnection::FromSettings().m_strEmbeddedFile,
                     base + u'/' + folder + QStringLiteral("/cfg/station.sqlite"));
        }
    }

    // The connection is cut after the server committed the final store, and
    // again after it committed the password status, each time before its
    // answer reaches the station: the call goes out once more, the run is
    // stored once, and the phone still gets its end command with the
    // envelope's hash, from the answer to the call sent again.
    void answerLostAfterTheCommit()
    {
        if (!m_bServer)
            QSKIP(kNoServer);
        // Watches the whole case: the station must get over both cuts by itself, without a box for
        // the operator.
        CBoxWatcher boxes;
        CLoopbackNeighbours neighbours;
        QVERIFY(neighbours.Install());
        // The loopback phone's MAC is always the same: it starts as a new phone.
        const QString sn = QStringLiteral("SNCUT1"), mac2 = QStringLiteral("001A2B3C4D5F"),
                      asn = QStringLiteral("ENVCUT1"), hash = QStringLiteral("$6$cut$") + RandomMac();
        // The envelope's number is fixed and may be there from an earlier run, so its hash is
        // replaced. The hash is new each time, which keeps an old answer from passing for this
        // one.
        QVERIFY(Psql(QStringLiteral("DELETE FROM phones WHERE lower(mac) = lower(:'mac');\n"
                                    "INSERT INTO envelopes (asn, pwd_hash) VALUES (:'asn', :'hash')\n"
                                    "    ON CONFLICT (asn) DO UPDATE SET pwd_hash = excluded.pwd_hash;\n"),
                     {QStringLiteral("mac=") + kMac1, QStringLiteral("asn=") + asn, QStringLiteral("hash=") + hash}));

        // A look at what is stored, straight at the server.
        QVERIFY(UseServer(m_strPassword, m_strDatabase));
        // Opened while the settings still name the server itself. Made after they point at the
        // proxy, this connection would run through it too.
        const QString look = QStringLiteral("cut-look");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), look);
            db.setDatabaseName(CDbConnection::FromSettings().m_strConnectionString);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        }
        const auto closeLook = qScopeGuard([&] {
            QSqlDatabase::database(look, false).close();
            QSqlDatabase::removeDatabase(look);
        });
        // Takes one query and the one value for its single mark, mostly the run's identifier.
        const auto stored = [&](const QString& sql, const QString& run) {
            return Snapshot(QSqlDatabase::database(look, false), {sql}, {run});
        };

        CCuttingProxy proxy;
        QVERIFY(proxy.Start(quint16(m_strPort.toUInt())));
        // From here on the station's calls go through the proxy, while Psql and the look still
        // reach the server directly.
        QVERIFY(WriteSettings({QStringLiteral("Server=127.0.0.1,%1").arg(proxy.Port()),
                               QStringLiteral("Driver=PostgreSQL Unicode"), QStringLiteral("Name=") + m_strDatabase,
                               QStringLiteral("User=") + m_strUser, QStringLiteral("Password=\"%1\"").arg(m_strPassword)}));
        // Run at the cut, the answer held back: the server has the row by then.
        const auto committed = [this](const QString& table, const QString& run) -> CCuttingProxy::Look {
            // Table and run are captured by value, because this runs later and in the proxy's
            // thread. It goes through psql, not the look's connection, which belongs to the test's
            // thread.
            return [=, this] {
                // With exactly one row the comparison is 1 and the division works; with none, or
                // with two, it is a division by zero, so psql reports an error and the text below
                // says what was wrong.
                return Psql(QStringLiteral("SELECT 1 / (count(*) = 1)::int FROM %1 WHERE run_id = :'run';\n").arg(table),
                            {QStringLiteral("run=") + run})
                    ? QString()
                    : QStringLiteral("no %1 row for the run when its answer was cut off").arg(table);
            };
        };

        CManualLinkClock linkClock; // never moved: the watchdog stays quiet
        CLoopbackRun loopback(sn, kMac1, mac2, asn);
        QVERIFY(loopback.Connected());
        CPhoneTestSocket& run = loopback.Run();
        run.SetClock(linkClock);
        CTestPeer& phone = loopback.m_phone;
        const auto commands = [&loopback] { return loopback.Received(); };
        const auto send = [&phone](const QString& text) { QVERIFY(phone.Write(CTestPeer::Frame(text.toLatin1()))); };

        QVERIFY(run.OnPhoneConnected());
        QTRY_COMPARE(commands(), QStringList{QStringLiteral("START")});
        // Taken now, as both looks at the cuts and the queries at the end need it.
        const QString runId = run.m_strRunID;
        QVERIFY(!runId.isEmpty());
        send(QStringLiteral("MAC2") + mac2);
        QTRY_COMPARE(commands().size(), 2);
        // Each key goes down and up, 60 messages for the 30 keys. The code is padded to four
        // digits: 0x23 is sent as "KBDD0023" and "KBDU0023".
        for (const quint32 code : kKeyCodes) {
            const QString hex = QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
            send(QStringLiteral("KBDD") + hex);
            send(QStringLiteral("KBDU") + hex);
        }
        // Waits until the messages have been worked through; the answers below belong to the steps
        // that follow the keys.
        QTRY_COMPARE(run.m_nStep, STEP_LED1_RED);
        // The proxy is armed just before the last answer, the one that leads to the final store.
        // The answer returns after the station has made the call, lost its connection and called
        // again, so the cut can be checked directly below.
        for (int step = STEP_LED1_RED; step <= STEP_AUDIO_PHONE_MIC; ++step) {
            if (step == STEP_AUDIO_PHONE_MIC)
                proxy.Arm("sp_StoreTestResults", committed(QStringLiteral("test_results"), runId));
            QVERIFY(run.Answer(true));
        }
        QCOMPARE(proxy.Cuts(), 1);
        QCOMPARE(proxy.Wrong(), QStringList());
        QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
        // The hash shows that the repeated call gave the full answer, not merely a status. Being
        // the last command as well, the end was not followed by anything further.
        QTRY_VERIFY(commands().contains(QStringLiteral("END1") + hash));
        QCOMPARE(commands().last(), QStringLiteral("END1") + hash);

        // Armed before the phone's message goes out, since that is what makes the station report
        // the password. The repeated store above has finished, so it cannot take this cut.
        proxy.Arm("sp_SetPasswordStatus", committed(QStringLiteral("password_history"), runId));
        send(QStringLiteral("END0"));
        QTRY_VERIFY(run.m_bPassed);
        QCOMPARE(proxy.Cuts(), 2);
        QCOMPARE(proxy.Wrong(), QStringList());
        QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join(u'\n')));

        // The expected text has one row before the mark: the store reached the server twice, and a
        // second row would show as another line.
        QCOMPARE(stored(QStringLiteral("SELECT mac, asn, sn FROM test_results WHERE run_id = ?"), runId),
                 QStringLiteral("%1|%2|%3|\n--\n").arg(kMac1, asn, sn));
        // Likewise one entry in the history, although the report was sent twice.
        QCOMPARE(stored(QStringLiteral("SELECT mac, pwd_set FROM password_history WHERE run_id = ?"), runId),
                 QStringLiteral("%1|1|\n--\n").arg(kMac1));
        QCOMPARE(stored(QStringLiteral("SELECT asn, pwd_set FROM phones WHERE mac = ?"), kMac1),
                 QStringLiteral("%1|1|\n--\n").arg(asn));
        phone.Close();
    }

    // The settings are read at every call: a mended setting counts at once.
    void changedSettingCountsAtTheNextCall()
    {
        if (!m_bServer)
            QSKIP(kNoServer);
        CBoxWatcher boxes;
        // A driver that is not installed makes the first call fail before a server is involved.
        QVERIFY(UseServer(m_strPassword, m_strDatabase, QStringLiteral("No Such Driver")));
        CPhoneTestSocket& run = NewRun(QStringLiteral("SN"), RandomMac(), QString(), QString());
        QCOMPARE(run.GetPhoneInfo(), 1);
        QVERIFY(UseServer(m_strPassword, m_strDatabase));
        // The same run object calls again, with nothing but the file changed in between. -1 is the
        // answer for an unknown phone, so this time the database was reached, and the one box
        // below is from the first call.
        QCOMPARE(run.GetPhoneInfo(), -1);
        QCOMPARE(boxes.m_boxes.size(), 1);
    }
};

QTEST_MAIN(TestDbReal)
#include "tst_dbreal.moc"
