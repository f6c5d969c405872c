// The station's link against the phone simulator: two framings written apart
// from each other, meeting over a real connection.

#include "CSocketPhone.h"

#include <QProcess>
#include <QTest>

namespace {

// Runs the phone simulator as a process of its own and talks to it over a loopback connection
// through the station's socket class, to show that both sides frame messages alike. The listener
// counts connections as they are announced; the test waits for the first and then accepts it into
// a station end, which collects the phone's messages and notes the close. Commands go out with
// SendCommand(), and the replies arrive while the QTRY macros run the event loop.
class CListener : public CAsyncSocket
{
public:
    int m_nAccepts = 0;

protected:
    void OnAccept(int) override { ++m_nAccepts; }
};

class CStationEnd : public CSocketPhone
{
public:
    QStringList m_messages;
    bool m_bClosed = false;

    bool OnPhoneConnected() override { return true; }
    bool OnPhoneMessage(const QString& text) override
    {
        // The simulator is told to send ALIVE every 20 ms, so these land between the other
        // messages at no fixed place and would upset the exact lists and counts compared below.
        if (text != QStringLiteral("ALIVE"))
            m_messages.append(text);
        return true;
    }
    bool OnPhoneDisconnected() override
    {
        m_bClosed = true;
        return true;
    }
};

} // namespace

class TestLinkPhoneSim : public QObject
{
    Q_OBJECT

private slots:
    void conversation_data()
    {
        QTest::addColumn<QStringList>("extraArguments");
        QTest::newRow("whole frames") << QStringList();
        QTest::newRow("byte by byte") << QStringList{QStringLiteral("--byte-by-byte")};
    }

    void conversation()
    {
        QFETCH(QStringList, extraArguments);
        CListener listener;
        QString address;
        unsigned port = 0;
        // Port 0 lets the system pick a free port; GetSockName() reads it back for the simulator's
        // --port.
        QVERIFY(listener.Create(0, QStringLiteral("127.0.0.1")) && listener.Listen(5)
                && listener.GetSockName(address, port));

        QProcess phone;
        // The simulator's complaints go to the test's own error output, while its standard output
        // is kept back for the log check at the end.
        phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        phone.start(QStringLiteral(PHONESIM_PATH),
                    QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--mac2"),
                                QStringLiteral("00-1a-2b-3c-4d-5f"), QStringLiteral("--key-delay-ms"),
                                QStringLiteral("1"), QStringLiteral("--alive-ms"), QStringLiteral("20")}
                        + extraArguments);
        QVERIFY(phone.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(listener.m_nAccepts, 1, 10000);
        CStationEnd station;
        QVERIFY(listener.Accept(station));

        station.SendCommand(QStringLiteral("START"));
        // The reply is the word MAC2 followed directly by the address given with --mac2.
        QTRY_COMPARE_WITH_TIMEOUT(station.m_messages, QStringList{QStringLiteral("MAC200-1a-2b-3c-4d-5f")}, 10000);

        station.SendCommand(QStringLiteral("KBD1"));
        // The MAC2 reply stays at the front of the list, so thirty presses and thirty releases
        // bring it to 61; mid(1) below skips that reply.
        QTRY_COMPARE_WITH_TIMEOUT(station.m_messages.size(), 1 + 60, 20000);
        QSet<QString> pressed, released;
        for (const QString& message : station.m_messages.mid(1)) {
            // A key report is KBD, then D or U, then four digits, eight characters in all;
            // checking this first keeps at(3) and mid(4) in range.
            QVERIFY2(message.size() == 8 && message.startsWith(QStringLiteral("KBD")), qPrintable(message));
            (message.at(3) == u'D' ? pressed : released).insert(message.mid(4));
        }
        QCOMPARE(pressed.size(), 30);
        QCOMPARE(released, pressed);
        station.SendCommand(QStringLiteral("KBD0"));

        // The end command carries a password hash of any printable characters.
        const QString hash = QStringLiteral("$6$rounds=5000$salt$") + QString(900, u'x');
        station.m_messages.clear();
        // With its 900 x the hash has 920 characters and the whole command 924, far longer than
        // the other commands, and it must arrive in one piece.
        station.SendCommand(QStringLiteral("END1") + hash);
        QTRY_COMPARE_WITH_TIMEOUT(station.m_messages, QStringList{QStringLiteral("END0")}, 10000);

        station.Close();
        // Closing the station's end is what makes the simulator leave; its output is read after
        // that, when the log is complete.
        QTRY_COMPARE_WITH_TIMEOUT(phone.state(), QProcess::NotRunning, 10000);
        QCOMPARE(phone.exitStatus(), QProcess::NormalExit);
        QCOMPARE(phone.exitCode(), 0);
        const QByteArray log = phone.readAllStandardOutput();
        // The line end is part of the text looked for, so a hash cut short or run together with
        // more text does not pass.
        QVERIFY(log.contains("recv END1" + hash.toLatin1() + '\n'));
    }

    // The simulator going away is a close for the station, not a read error.
    void phoneThatHangsUpIsAClose()
    {
        CListener listener;
        QString address;
        unsigned port = 0;
        QVERIFY(listener.Create(0, QStringLiteral("127.0.0.1")) && listener.Listen(5)
                && listener.GetSockName(address, port));
        QProcess phone;
        phone.start(QStringLiteral(PHONESIM_PATH),
                    QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--disconnect-after"),
                                QStringLiteral("LED1G")});
        QVERIFY(phone.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(listener.m_nAccepts, 1, 10000);
        CStationEnd station;
        QVERIFY(listener.Accept(station));
        // LED1R is not the command named in --disconnect-after, so the connection should outlast
        // it; LED1G is the one that makes the simulator hang up.
        station.SendCommand(QStringLiteral("LED1R"));
        QTest::qWait(50);
        station.SendCommand(QStringLiteral("LED1G"));
        QTRY_VERIFY_WITH_TIMEOUT(station.m_bClosed, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(phone.state(), QProcess::NotRunning, 10000);
        QCOMPARE(phone.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkPhoneSim)
#include "tst_linkphonesim.moc"
