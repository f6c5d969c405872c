// How wide the server procedures lock, shown on a real PostgreSQL with two
// station connections: one call is left open inside a transaction, and a second
// call from another connection must either go through at once (another phone)
// or wait for exactly that first connection (the same phone), after which both
// records are kept. Whether the second call waits is read from the server
// (pg_blocking_pids), not guessed from how long it took. Needs the server that
// tools/start-postgres.sh starts; skipped without one unless
// MORVANE_TEST_PG_REQUIRED is set.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString Env(const char* name)
{
    return qEnvironmentVariable(name);
}

// One connection to the server: a psql that stays open, fed statements on
// its input, its answers read back up to a marker line.
class CSession
{
public:
    bool Start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, Env("MORVANE_TEST_PG_PASSWORD"));
        env.insert(u"PGOPTIONS"_s, u"-c client_min_messages=warning"_s);
        m_psql.setProcessEnvironment(env);
        m_psql.setProcessChannelMode(QProcess::MergedChannels);
        m_psql.start(u"psql"_s, {u"-X"_s, u"-q"_s, u"-A"_s, u"-t"_s, u"-h"_s, Env("MORVANE_TEST_PG_HOST"), u"-p"_s,
                                 Env("MORVANE_TEST_PG_PORT"), u"-U"_s, Env("MORVANE_TEST_PG_USER"), u"-d"_s,
                                 Env("MORVANE_TEST_PG_DATABASE")});
        if (!m_psql.waitForStarted())
            return false;
        const QStringList pid = Query(u"SELECT pg_backend_pid();"_s);
        m_strPid = pid.value(0);
        return pid.size() == 1;
    }

    ~CSession()
    {
        if (m_psql.state() != QProcess::NotRunning) {
            m_psql.closeWriteChannel();
            if (!m_psql.waitForFinished(10000))
                m_psql.kill();
        }
    }

    // Sends the statements without waiting for them.
    void Send(const QString& sql)
    {
        m_psql.write(sql.toUtf8() + "\n\\echo " + kMarker + "\n");
    }

    // Whether the statements sent last have finished, after a short look.
    bool Done()
    {
        m_psql.waitForReadyRead(10);
        m_abOutput += m_psql.readAll();
        return m_abOutput.contains(QByteArray(kMarker) + '\n');
    }

    // The lines they printed, once they have finished; waits for that.
    QStringList Collect()
    {
        QElapsedTimer timer;
        timer.start();
        while (!Done() && timer.elapsed() < 30000) {
        }
        const qsizetype end = m_abOutput.indexOf(QByteArray(kMarker) + '\n');
        if (end < 0)
            return {u"(no answer from psql)"_s};
        const QString text = QString::fromUtf8(m_abOutput.left(end)).trimmed();
        m_abOutput.remove(0, end + qsizetype(sizeof kMarker));
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    QStringList Query(const QString& sql)
    {
        Send(sql);
        return Collect();
    }

    const QString& Pid() const { return m_strPid; }

private:
    static constexpr char kMarker[] = "--morvane-done--";
    QProcess m_psql;
    QByteArray m_abOutput;
    QString m_strPid;
};

// The procedures' calls as a station makes them, on SQL's side.
QString Store(const QString& mac, const QString& asn, int ok = 1)
{
    return u"SELECT \"nError\" FROM sp_storetestresults('%1', '%2', '%3', 'SN%4', 1073741823, 54, 15, 7, 1, %5, %5, %5);"_s
        .arg(mac, mac.left(10) + u"FF"_s, asn, mac.right(6))
        .arg(ok);
}

QString SetPassword(const QString& mac)
{
    return u"SELECT \"nError\" FROM sp_setpasswordstatus('%1', 1);"_s.arg(mac);
}

QString PhoneInfo(const QString& mac)
{
    return u"SELECT \"nError\" FROM sp_getphoneinfo('%1');"_s.arg(mac);
}

QString Hash(const QString& asn)
{
    return u"SELECT \"nError\" FROM sp_gethash('%1');"_s.arg(asn);
}

const QString kPhoneX = u"001A2B000001"_s;
const QString kPhoneY = u"001A2B000002"_s;
const QString kEnvelope = u"ENVLOCK0001"_s;
const QString kOtherEnvelope = u"ENVLOCK0002"_s;

} // namespace

class TestPhoneLocks : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CSession> m_pAdmin;

private slots:
    void initTestCase()
    {
        if (Env("MORVANE_TEST_PG_PORT").isEmpty()) {
            if (!Env("MORVANE_TEST_PG_REQUIRED").isEmpty())
                QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
            QSKIP("no PostgreSQL server for the test (tools/start-postgres.sh starts one)");
        }
        m_pAdmin = std::make_unique<CSession>();
        QVERIFY2(m_pAdmin->Start(), "psql does not start or cannot sign in");
    }

    void init()
    {
        // Every case starts from the same rows: the envelopes, and phone X on
        // record when the case says so.
        QCOMPARE(m_pAdmin->Query(u"DELETE FROM test_results WHERE mac LIKE '001A2B%'; "
                                 "DELETE FROM phones WHERE mac LIKE '001A2B%'; "
                                 "DELETE FROM password_history WHERE mac LIKE '001A2B%'; "
                                 "INSERT INTO envelopes (asn, pwd_hash) VALUES ('%1', 'h1'), ('%2', 'h2') "
                                 "ON CONFLICT DO NOTHING;"_s.arg(kEnvelope, kOtherEnvelope)),
                 QStringList());
    }

    void secondCallWaitsOnlyForTheSamePhone_data()
    {
        QTest::addColumn<bool>("xOnRecord");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<int>("recordsOfX"); // once both have finished

        QTest::newRow("store X, store Y") << false << Store(kPhoneX, kEnvelope) << Store(kPhoneY, kOtherEnvelope)
                                          << false << 1;
        QTest::newRow("store X, store Y, one envelope")
            << true << Store(kPhoneX, kEnvelope) << Store(kPhoneY, kEnvelope) << false << 2;
        QTest::newRow("store X, password of Y") << true << Store(kPhoneX, kEnvelope) << SetPassword(kPhoneY) << false
                                                << 2;
        QTest::newRow("password of X, password of Y")
            << true << SetPassword(kPhoneX) << SetPassword(kPhoneY) << false << 1;
        QTest::newRow("store X, look X up") << true << Store(kPhoneX, kEnvelope) << PhoneInfo(kPhoneX) << false << 2;
        QTest::newRow("store X, hash of its envelope")
            << true << Store(kPhoneX, kEnvelope) << Hash(kEnvelope) << false << 2;
        QTest::newRow("store X with a failed check, store X")
            << true << Store(kPhoneX, kEnvelope, 0) << Store(kPhoneX, kEnvelope) << false << 3;

        QTest::newRow("new X twice") << false << Store(kPhoneX, kEnvelope) << Store(kPhoneX, kEnvelope) << true << 2;
        QTest::newRow("X on record, twice") << true << Store(kPhoneX, kEnvelope) << Store(kPhoneX, kOtherEnvelope)
                                            << true << 3;
        QTest::newRow("store X, password of X") << true << Store(kPhoneX, kEnvelope) << SetPassword(kPhoneX) << true
                                                << 2;
        QTest::newRow("password of X, store X") << true << SetPassword(kPhoneX) << Store(kPhoneX, kEnvelope) << true
                                                << 2;
        QTest::newRow("password of X twice") << true << SetPassword(kPhoneX) << SetPassword(kPhoneX) << true << 1;
    }

    void secondCallWaitsOnlyForTheSamePhone()
    {
        QFETCH(bool, xOnRecord);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, waits);
        QFETCH(int, recordsOfX);

        if (xOnRecord)
            QCOMPARE(m_pAdmin->Query(Store(kPhoneX, kEnvelope)), QStringList{u"0"_s});

        CSession a;
        CSession b;
        QVERIFY(a.Start());
        QVERIFY(b.Start());

        // The first station's call, its transaction left open.
        QCOMPARE(a.Query(u"BEGIN;"_s + first), QStringList{u"0"_s});

        // It holds no lock on a whole table that a write would wait for: row
        // locks only, on the rows of its own phone.
        const QStringList wide = m_pAdmin->Query(
            u"SELECT relation::regclass || ' ' || mode FROM pg_locks WHERE pid = %1 AND ("
            "(locktype = 'relation' AND mode NOT IN ('AccessShareLock', 'RowShareLock', 'RowExclusiveLock')) "
            "OR locktype IN ('advisory', 'object', 'extend', 'page')) ORDER BY 1;"_s
                .arg(a.Pid()));
        QCOMPARE(wide, QStringList());

        // The second station's call: it either finishes while the first is
        // still open, or the server shows it waiting for the first.
        b.Send(second);
        QString blockers;
        bool finished = false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            if (b.Done()) {
                finished = true;
                break;
            }
            blockers = m_pAdmin->Query(u"SELECT array_to_string(pg_blocking_pids(%1), ',');"_s.arg(b.Pid())).value(0);
            if (!blockers.isEmpty())
                break;
        }
        QVERIFY2(finished || !blockers.isEmpty(), "the second call neither finished nor waited");
        if (waits) {
            QVERIFY2(!finished, "the second call did not wait for the first one on the same phone");
            QCOMPARE(blockers, a.Pid());
        } else {
            QVERIFY2(finished, qPrintable(u"the second call waited for %1 on another phone"_s.arg(blockers)));
            QCOMPARE(b.Collect(), QStringList{u"0"_s});
        }

        QCOMPARE(a.Query(u"COMMIT;"_s), QStringList());
        if (waits)
            QCOMPARE(b.Collect(), QStringList{u"0"_s});

        // Both records are kept, and the phone's row is one whole record's.
        QCOMPARE(m_pAdmin->Query(u"SELECT count(*) FROM test_results WHERE mac = '%1';"_s.arg(kPhoneX)),
                 QStringList{QString::number(recordsOfX)});
        QCOMPARE(m_pAdmin->Query(
                     u"SELECT count(*) FROM phones p WHERE p.mac LIKE '001A2B%' AND NOT EXISTS ("
                     "SELECT 1 FROM test_results t WHERE t.mac = p.mac AND t.mac2 = p.mac2 AND t.asn = p.asn "
                     "AND t.sn = p.sn AND t.is_asn_ok = 1);"_s),
                 QStringList{u"0"_s});
    }
};

QTEST_GUILESS_MAIN(TestPhoneLocks)
#include "tst_phonelocks.moc"
