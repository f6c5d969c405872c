// How the start of a test run identifies the phone and checks its labels:
// every way it can end, over a real connection, with the database scripted.

#include "CBoxWatcher.h"
#include "CEmbeddedRecords.h"
#include "CNeighbourTable.h"
#include "CScriptedBackend.h"
#include "CSettings.h"
#include "CStationDb.h"
#include "CStationDlg.h"
#include "CTestDlg.h"
#include "CTestPeer.h"
#include "CTexts.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace {

// The form in which the station shows an address: twelve upper-case digits without separators. The
// table rows below hold the same address as 00:1a:2b:3c:4d:5e.
const QString kMac = QStringLiteral("001A2B3C4D5E");
// The heading of Linux's /proc/net/arp, whose columns the rows below follow.
const QByteArray kTableHeading = "IP address       HW type     Flags       HW address            Mask     Device\n";

// Expected texts are built from the station's own message table, so the tests check which message
// appears and with which values, not its wording.
QString Text(int id, const QStringList& values = {})
{
    return CTexts::Format(id, values);
}

} // namespace

class TestIdentification : public QObject
{
    Q_OBJECT

    QTemporaryFile m_table;

    // The station listening, and a phone's connection waiting for the test dialog to take it.
    static bool PhoneWaits(CStationDlg& station, CTestPeer& phone)
    {
        QString address;
        unsigned port = 0;
        // Port 0 lets the system pick a free one, which GetSockName then reports. The && chain
        // keeps the order: the phone connects once the port is known, and a failed step ends the
        // chain with false.
        return station.m_listenSocket.Create(0, &station) && station.m_listenSocket.Listen(5)
            && station.m_listenSocket.GetSockName(address, port) && phone.Connect(QStringLiteral("127.0.0.1"), quint16(port));
    }

    // Empties the file before writing, so nothing is left of a longer table. The file stays open
    // between tests, hence the flush: without it the station, which opens the table by name, could
    // read old or partial content.
    void WriteTable(const QByteArray& rows)
    {
        m_table.resize(0);
        m_table.seek(0);
        m_table.write(kTableHeading + rows);
        m_table.flush();
    }

private slots:
    void initTestCase()
    {
        // A QTemporaryFile has no name until it is opened, so this must come before the name is
        // handed over.
        QVERIFY(m_table.open());
        CNeighbourTable::SetTableFileForTests(m_table.fileName());
    }

    void ways_data()
    {
        QTest::addColumn<QByteArray>("neighbours");
        QTest::addColumn<QString>("mac1");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("asn");
        QTest::addColumn<int>("info");        // the status of the phone lookup; 99: the call fails
        QTest::addColumn<int>("hash");        // the status of the hash lookup
        QTest::addColumn<QString>("answer");  // to the envelope question
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("stored");     // at the start
        QTest::addColumn<bool>("started");    // "START" sent, the dialog shown
        QTest::addColumn<int>("asnCheck");    // the envelope check stored, -1 when not stored

        // The test phone connects over loopback, so the row is for 127.0.0.1. Flag 0x2 marks a
        // completed entry; a row below has 0x0 and a zero address, which must count as no address
        // at all.
        const QByteArray known = "127.0.0.1        0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n";
        // These must match the values that ways() scripts as the phone's record.
        const QString onRecordSn = QStringLiteral("SN-OLD"), onRecordAsn = QStringLiteral("ENV-OLD");
        // Two boxes are expected, first the reason and then the message that ends the run. The
        // attempt is still stored, with the envelope check at 0 because the run ended before it
        // was made.
        QTest::newRow("no MAC address for the peer")
            << QByteArray() << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 0 << 0 << QString()
            << QStringList{QStringLiteral("127.0.0.1 is a loopback address of this computer: it has no MAC address."),
                           Text(CTexts::IDS_MAC_UNKNOWN)}
            << true << false << 0;
        QTest::newRow("an entry still unanswered")
            << QByteArray("127.0.0.1        0x1         0x0         00:00:00:00:00:00     *        lo\n") << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 0
            << 0 << QString()
            << QStringList{QStringLiteral("The neighbour table has no MAC address for 127.0.0.1 yet: the host did not "
                                          "answer the address resolution."),
                           Text(CTexts::IDS_MAC_UNKNOWN)}
            << true << false << 0;
        QTest::newRow("MAC1 label differs") << known << QStringLiteral("001A2B3C4D5F") << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 0 << 0 << QString()
                                            << QStringList{Text(CTexts::IDS_WRONG_MAC1, {kMac, QStringLiteral("001A2B3C4D5F")})}
                                            << true << false << 0;
        // The digits are the right ones, but the label is compared as written: separators make it
        // a wrong label, whereas the lower-case label in the next row is accepted.
        QTest::newRow("MAC1 label with separators") << known << QStringLiteral("00-1A-2B-3C-4D-5E") << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 0 << 0 << QString()
                                                    << QStringList{Text(CTexts::IDS_WRONG_MAC1, {kMac, QStringLiteral("00-1A-2B-3C-4D-5E")})}
                                                    << true << false << 0;
        // The envelope label agrees with the record here, so the stored envelope check is 1
        // although the serial number ends the run.
        QTest::newRow("on record, other serial") << known << kMac.toLower() << QStringLiteral("SN-NEW") << QStringLiteral("ENV-OLD") << 0 << 0 << QString()
                                                 << QStringList{Text(CTexts::IDS_OTHER_SERIAL, {onRecordSn, QStringLiteral("SN-NEW")})}
                                                 << true << false << 1;
        // The answer decides the envelope check: No ends the run and stores it with 0. In the next
        // row Yes lets the test go on, and the check counts as 1.
        QTest::newRow("on record, other envelope, No")
            << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-NEW") << 0 << 0 << QStringLiteral("no")
            << QStringList{Text(CTexts::IDS_OTHER_ENVELOPE, {onRecordAsn, QStringLiteral("ENV-NEW")})} << true << false
            << 0;
        QTest::newRow("on record, other envelope, Yes")
            << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-NEW") << 0 << 0 << QStringLiteral("yes")
            << QStringList{Text(CTexts::IDS_OTHER_ENVELOPE, {onRecordAsn, QStringLiteral("ENV-NEW")})} << false << true
            << 1;
        // The box only informs; after OK the test starts as it does for a new phone.
        QTest::newRow("on record, both match") << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 0 << 0 << QString()
                                               << QStringList{Text(CTexts::IDS_ALREADY_TESTED)} << false << true << 1;
        QTest::newRow("new phone") << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << -1 << 0 << QString() << QStringList() << false << true << 1;
        QTest::newRow("phone lookup fails") << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 99 << 0 << QString()
                                            << QStringList{Text(CTexts::IDS_DB_ACCESS_ERROR, {QStringLiteral("Src"), QStringLiteral("Desc")})}
                                            << false << false << -1;
        // 3 is neither "on record" (0) nor "new" (-1). The run ends quietly: no box, nothing
        // stored and no "START".
        QTest::newRow("phone lookup gives another status") << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << 3 << 0 << QString() << QStringList()
                                                           << false << false << -1;
        // -2 is the one hash status here that ends the run. The envelope check is stored as 0, and
        // the 7 in the next row does not stop the test.
        QTest::newRow("no hash for the envelope")
            << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-NEW") << -1 << -2 << QString()
            << QStringList{Text(CTexts::IDS_NO_ENVELOPE_RECORD, {QStringLiteral("ENV-NEW")})} << true << false << 0;
        QTest::newRow("hash lookup fails otherwise: the test goes on")
            << known << kMac << QStringLiteral("SN-OLD") << QStringLiteral("ENV-OLD") << -1 << 7 << QString() << QStringList() << false << true << 1;
    }

    void ways()
    {
        QFETCH(QByteArray, neighbours);
        QFETCH(QString, mac1);
        QFETCH(QString, sn);
        QFETCH(QString, asn);
        QFETCH(int, info);
        QFETCH(int, hash);
        QFETCH(QString, answer);
        QFETCH(QStringList, boxes);
        QFETCH(bool, stored);
        QFETCH(bool, started);
        QFETCH(int, asnCheck);
        WriteTable(neighbours);

        CScriptedBackend db;
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")] = {
            info == 99, {QStringLiteral("Src"), QStringLiteral("Desc")}, info,
            {{2, QStringLiteral("MAC2-OLD")}, {3, QStringLiteral("ENV-OLD")}, {4, QStringLiteral("SN-OLD")}}};
        db.m_replies[QStringLiteral("sp_GetHash")] = {false, {}, hash, {{2, QStringLiteral("$6$hash")}}};

        CBoxWatcher watcher;
        watcher.SetAnswerer([&](QMessageBox& box) {
            const QMessageBox::StandardButton button = box.standardButtons() & QMessageBox::Yes
                ? (answer == QStringLiteral("yes") ? QMessageBox::Yes : QMessageBox::No)
                : QMessageBox::Ok;
            QTimer::singleShot(0, &box, [&box, button] { CBoxWatcher::Click(box, button); });
        });

        CStationDlg station;
        CTestPeer phone;
        QVERIFY(PhoneWaits(station, phone));

        CTestDlg dlg(&station, sn, mac1, QStringLiteral("MAC2-OLD"), asn);
        bool shown = false;
        QTimer end;
        connect(&end, &QTimer::timeout, &dlg, [&] {
            if (dlg.isVisible()) {
                shown = true;
                dlg.reject();
            }
        });
        end.start(10);
        dlg.exec();
        QTest::qWait(20);
        phone.ReadAvailable();

        QCOMPARE(watcher.Texts(), boxes);
        if (!boxes.isEmpty() && boxes[0].startsWith(QStringLiteral("127.0.0.1"))) {
            QCOMPARE(watcher.m_boxes[0].caption, QStringLiteral("Error"));
            QCOMPARE(watcher.m_boxes[0].icon, QMessageBox::Information);
            QCOMPARE(watcher.m_boxes[1].icon, QMessageBox::Critical);
        }
        QCOMPARE(shown, started);
        QCOMPARE(CTestPeer::Frames(phone.m_abReceived).contains("START"), started);
        QStringList procedures;
        for (const CScriptedBackend::Call& call : db.m_calls)
            procedures.append(call.procedure);
        QCOMPARE(procedures.contains(QStringLiteral("sp_StoreTestResults")), stored);
        if (stored) {
            const QList<CDbParameter>& p = db.m_calls.last().parameters;
            QCOMPARE(p[14].value.toInt(), asnCheck);
            // A run that ends at its start is a run all the same.
            const QString run = p.value(15).value.toString();
            QVERIFY2(run.size() == 36 && !QUuid::fromString(run).isNull(), qPrintable(run));
        }
        // The result line: the MAC once it was learnt, always Wrong here.
        QCOMPARE(dlg.GetResultLine(), (neighbours.contains("0x2") ? kMac : QString()) + QStringLiteral(" Wrong"));
        if (started)
            QVERIFY(dlg.m_ctlHeader.Text().contains(kMac));
    }

    // The phone goes while the box of an early end is open: one record, and no
    // "untimely disconnected" on top; and while a box after which the test
    // would go on is open: no "START", the attempt stored once, and 1003 (a
    // real embedded database; the phone on record where the row says so).
    void phoneGoesWhileABoxIsOpen_data()
    {
        QTest::addColumn<bool>("known");     // the neighbour table has the phone
        QTest::addColumn<QString>("mac1");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("asn");
        QTest::addColumn<bool>("onRecord");  // tested before as SN-OLD in ENV-OLD
        QTest::addColumn<QString>("mac2");   // what the phone reports after "START"; empty: nothing
        QTest::addColumn<QString>("answer"); // to a question
        QTest::addColumn<QStringList>("boxes");

        const QString sn = QStringLiteral("SN-OLD"), asn = QStringLiteral("ENV-OLD");
        // Expected where the run would otherwise have gone on to the test. The other rows end with
        // their own message alone.
        const QString untimely = Text(CTexts::IDS_UNTIMELY_DISCONNECT);
        QTest::newRow("1002") << false << kMac << sn << asn << false << QString() << QString()
                              << QStringList{QStringLiteral("127.0.0.1 is a loopback address of this computer: it has no MAC address."),
                                             Text(CTexts::IDS_MAC_UNKNOWN)};
        QTest::newRow("1035") << true << QStringLiteral("001A2B3C4D5F") << sn << asn << false << QString() << QString()
                              << QStringList{Text(CTexts::IDS_WRONG_MAC1, {kMac, QStringLiteral("001A2B3C4D5F")})};
        QTest::newRow("1038") << true << kMac << QStringLiteral("SN-NEW") << asn << true << QString() << QString()
                              << QStringList{Text(CTexts::IDS_OTHER_SERIAL, {sn, QStringLiteral("SN-NEW")})};
        QTest::newRow("1037, No") << true << kMac << sn << QStringLiteral("ENV-NEW") << true << QString()
                                  << QStringLiteral("no")
                                  << QStringList{Text(CTexts::IDS_OTHER_ENVELOPE, {asn, QStringLiteral("ENV-NEW")})};
        QTest::newRow("1040") << true << kMac << sn << QStringLiteral("ENV-NONE") << false << QString() << QString()
                              << QStringList{Text(CTexts::IDS_NO_ENVELOPE_RECORD, {QStringLiteral("ENV-NONE")})};
        // The one row in which the phone reports something: its box opens after "START", when
        // "MAC2" followed by 001A2B3C4D60 does not match the label MAC2-OLD.
        QTest::newRow("1036") << true << kMac << sn << asn << false << QStringLiteral("MAC2001A2B3C4D60") << QString()
                              << QStringList{Text(CTexts::IDS_WRONG_MAC2,
                                                  {QStringLiteral("001A2B3C4D60"), QStringLiteral("MAC2-OLD")})};
        QTest::newRow("1032, then gone") << true << kMac << sn << asn << true << QString() << QString()
                                         << QStringList{Text(CTexts::IDS_ALREADY_TESTED), untimely};
        // Prepare is given just ENV-OLD, yet no box about a missing envelope record is expected
        // for ENV-NEW: after the Yes, the lost connection is what gets reported.
        QTest::newRow("1037, Yes, then gone")
            << true << kMac << sn << QStringLiteral("ENV-NEW") << true << QString() << QStringLiteral("yes")
            << QStringList{Text(CTexts::IDS_OTHER_ENVELOPE, {asn, QStringLiteral("ENV-NEW")}), untimely};
    }

    void phoneGoesWhileABoxIsOpen()
    {
        QFETCH(bool, known);
        QFETCH(QString, mac1);
        QFETCH(QString, sn);
        QFETCH(QString, asn);
        QFETCH(bool, onRecord);
        QFETCH(QString, mac2);
        QFETCH(QString, answer);
        QFETCH(QStringList, boxes);
        WriteTable(known ? QByteArray("127.0.0.1        0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n")
                         : QByteArray());
        QTemporaryDir dir;
        QString file;
        QVERIFY(CEmbeddedRecords::Prepare(dir.path(), QStringLiteral("ENV-OLD"), QStringLiteral("$6$hash"), file));
        if (onRecord) {
            CStationDb::TestResults before;
            before.strMAC = kMac;
            before.strMAC2 = QStringLiteral("MAC2-OLD");
            before.strASN = QStringLiteral("ENV-OLD");
            before.strSN = QStringLiteral("SN-OLD");
            before.nIsMAC1OK = before.nIsMAC2OK = before.nIsSNOK = before.nIsASNOK = 1; // so it says who the phone is
            QString hash;
            QCOMPARE(CStationDb::StoreTestResults(before, hash), 0);
        }
        const qsizetype recordsBefore = CEmbeddedRecords::Results(file).size();

        CStationDlg station;
        CTestPeer phone;
        QVERIFY(PhoneWaits(station, phone));
        // At the first box the phone goes (closes its end; a second close does
        // nothing); each box is answered once the station has seen that (or,
        // should it never, after a while, which fails below).
        CTestDlg dlg(&station, sn, mac1, QStringLiteral("MAC2-OLD"), asn);
        CBoxWatcher watcher;
        watcher.SetAnswerer([&](QMessageBox& box) {
            phone.Close();
            const QMessageBox::StandardButton button = box.standardButtons() & QMessageBox::Yes
                ? (answer == QStringLiteral("yes") ? QMessageBox::Yes : QMessageBox::No)
                : QMessageBox::Ok;
            auto* seen = new QTimer(&box);
            auto* since = new QElapsedTimer;
            since->start();
            connect(seen, &QTimer::timeout, &box, [&box, &dlg, button, since] {
                if (dlg.m_testSocket.m_hSocket != CAsyncSocket::kInvalidSocket && since->elapsed() < 2000)
                    return;
                delete since;
                CBoxWatcher::Click(box, button);
            });
            seen->start(10);
        });
        QTimer report;
        connect(&report, &QTimer::timeout, &dlg, [&] {
            phone.ReadAvailable();
            if (!mac2.isEmpty() && CTestPeer::Frames(phone.m_abReceived).contains("START")) {
                report.stop();
                phone.Write(CTestPeer::Frame(mac2.toLatin1()));
            }
        });
        report.start(10);
        QTimer::singleShot(5000, &dlg, &QDialog::reject); // should the dialog stay: cancelled, which fails below
        QCOMPARE(dlg.exec(), 0);
        CSettings::SetFile(QString());

        QCOMPARE(watcher.Texts(), boxes);
        QCOMPARE(CEmbeddedRecords::Results(file).size(), recordsBefore + 1);
        QCOMPARE(CTestPeer::Frames(phone.m_abReceived).contains("START"), !mac2.isEmpty());
    }

    // The kernel's own table has no entry for a loopback peer: the operator
    // is told why, then 1002, and the attempt is stored.
    void loopbackPeerWithTheKernelTable()
    {
        CNeighbourTable::SetTableFileForTests(QString());
        // No replies are scripted, because the single call expected here is the one that stores
        // the attempt.
        CScriptedBackend db;
        CBoxWatcher watcher;
        CStationDlg station;
        CTestPeer phone;
        QVERIFY(PhoneWaits(station, phone));
        CTestDlg dlg(&station, QStringLiteral("SN"), kMac, QString(), QStringLiteral("E1"));
        QCOMPARE(dlg.exec(), 0);
        // Put back before the checks, so a failing one does not leave later tests on the kernel's
        // table.
        CNeighbourTable::SetTableFileForTests(m_table.fileName());
        QCOMPARE(watcher.Texts(),
                 (QStringList{QStringLiteral("127.0.0.1 is a loopback address of this computer: it has no MAC address."),
                              Text(CTexts::IDS_MAC_UNKNOWN)}));
        // One call in all: without an address there is nothing to look the phone up by, so storing
        // comes straight after the boxes.
        QCOMPARE(db.m_calls.size(), 1);
        QCOMPARE(db.m_calls[0].procedure, QStringLiteral("sp_StoreTestResults"));
        // The address part is empty, which leaves the space that separates it from the verdict.
        QCOMPARE(dlg.GetResultLine(), QStringLiteral(" Wrong"));
    }

    // The header is the phone's identity line; the operator's labels stay text
    // inside its rich text.
    void headerKeepsLabelsAsText()
    {
        WriteTable("127.0.0.1        0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n");
        CScriptedBackend db;
        // -1 makes this a new phone, so the dialog opens without a box on the way.
        db.m_replies[QStringLiteral("sp_GetPhoneInfo")].nError = -1;
        CBoxWatcher watcher;
        CStationDlg station;
        CTestPeer phone;
        QVERIFY(PhoneWaits(station, phone));
        // The serial label holds the three characters with a meaning in RTF: both braces and the
        // backslash, here in "\par", which would start a new paragraph.
        CTestDlg dlg(&station, QStringLiteral("S}N{\\par"), kMac, QString(), QStringLiteral("E1"));
        // Started before exec() but fired inside its event loop, after the header has been set;
        // without it the dialog would stay open.
        QTimer::singleShot(50, &dlg, &QDialog::reject);
        dlg.exec();
        // Each special character gets a backslash in front: S}N{\par must appear as S\}N\{\\par.
        // The other two values hold none and go in as they are.
        QCOMPARE(dlg.m_ctlHeader.Text(),
                 CTexts::Format(CTexts::IDS_HEADER, {kMac, QStringLiteral("S\\}N\\{\\\\par"), QStringLiteral("E1")}));
    }
};

// As these tests open real dialogs and boxes, they need the full application object that
// QTEST_MAIN creates.
QTEST_MAIN(TestIdentification)
#include "tst_identification.moc"
