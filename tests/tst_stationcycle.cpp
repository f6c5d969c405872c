// The station cycle over real connections: a phone that connects brings up
// label entry, then the test dialog, then its result line.

#include "CBarCodeDlg.h"
#include "CBoxWatcher.h"
#include "CLoopbackNeighbours.h"
#include "CScenario.h"
#include "CScriptedBackend.h"
#include "CStationDlg.h"
#include "CTestDlg.h"
#include "CTestPeer.h"
#include "CTexts.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

quint16 PortOf(const CAsyncSocket& socket)
{
    QString address;
    unsigned port = 0;
    return socket.GetSockName(address, port) ? quint16(port) : 0;
}

// One phone: its connection and what the operator types for it.
struct Phone {
    CTestPeer peer;
    QString sn, mac1, mac2, asn;
};

} // namespace

class TestStationCycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<CStationDlg> m_pStation;
    std::unique_ptr<CBoxWatcher> m_pBoxes;     // answers every box at once
    std::unique_ptr<CScriptedBackend> m_pDb;   // a new phone with an envelope on record
    CLoopbackNeighbours m_neighbours;          // the phones on loopback have this MAC
    std::unique_ptr<CScenario> m_pScenario;
    QStringList m_seen; // class names of the dialogs, in the order they were shown

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && qobject_cast<QDialog*>(watched)
            && !qobject_cast<QMessageBox*>(watched))
            m_seen.append(QString::fromLatin1(watched->metaObject()->className()));
        return false;
    }

    void Connect(Phone& phone)
    {
        QVERIFY(phone.peer.Connect(QStringLiteral("127.0.0.1"), PortOf(m_pStation->m_listenSocket)));
    }

    // Steps that type the phone's labels into the bar-code dialog and confirm.
    void EnterLabels(Phone& phone)
    {
        m_pScenario->Then(QStringLiteral("labels of %1").arg(phone.sn), [&phone] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            dlg->m_editSN.setText(phone.sn);
            dlg->m_editMAC1.setText(phone.mac1);
            dlg->m_editMAC2.setText(phone.mac2);
            dlg->m_editASN.setText(phone.asn);
            CScenario::PostClick(&dlg->m_btnOK);
            return true;
        });
    }

    void Run()
    {
        m_pScenario->Then(QStringLiteral("close the station"), [this] {
            if (QApplication::activeModalWidget() != m_pStation.get())
                return false;
            CScenario::PostClick(&m_pStation->m_btnClose);
            return true;
        });
        const bool done = m_pScenario->Run([this] { m_pStation->exec(); });
        QVERIFY2(done, qPrintable(m_pScenario->Failure()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_neighbours.Install());
    }

    void init()
    {
        m_pBoxes = std::make_unique<CBoxWatcher>();
        m_pDb = std::make_unique<CScriptedBackend>();
        m_pDb->m_replies[QStringLiteral("sp_GetPhoneInfo")].nError = -1;
        m_pDb->m_replies[QStringLiteral("sp_GetHash")].outputs = {{2, QStringLiteral("$6$hash")}};
        CStationDlg::SetListenPort(0);
        m_pStation = std::make_unique<CStationDlg>();
        m_pScenario = std::make_unique<CScenario>();
        m_seen.clear();
        qApp->installEventFilter(this);
    }

    void cleanup()
    {
        qApp->removeEventFilter(this);
        m_pStation.reset();
        m_pDb.reset();
        m_pBoxes.reset();
    }

    // A phone brings up label entry at once; after its test the last-phone line
    // shows the dialog's result line, and the next phone's line replaces it.
    void phonesAreTestedOneAfterTheOther()
    {
        CBoxWatcher& boxes = *m_pBoxes;
        Phone first{{}, QStringLiteral("SN1"), QStringLiteral("001A2B3C4D5E"), QStringLiteral("001A2B3C4D5F"),
                    QStringLiteral("ENV1")};
        Phone second{{}, QStringLiteral("SN2"), QStringLiteral("001a2b3c4d5e"), {}, {}};
        QString statusDuringEntry;
        m_pScenario->Then(QStringLiteral("first phone connects"), [&] {
            Connect(first);
            return true;
        });
        m_pScenario->Then(QStringLiteral("bar-code dialog"), [&] {
            if (!CScenario::Modal<CBarCodeDlg>())
                return false;
            statusDuringEntry = m_pStation->m_stStatus.text();
            return true;
        });
        EnterLabels(first);
        m_pScenario->Then(QStringLiteral("first phone told to start"), [&] {
            first.peer.ReadAvailable();
            return CTestPeer::Frames(first.peer.m_abReceived).contains("START") && CScenario::Modal<CTestDlg>();
        });
        m_pScenario->Then(QStringLiteral("first phone unplugged"), [&] {
            first.peer.Close();
            return true;
        });
        m_pScenario->Then(QStringLiteral("first result line"), [&] {
            if (QApplication::activeModalWidget() != m_pStation.get())
                return false;
            return m_pStation->m_stLastPhone.text() == QStringLiteral("001A2B3C4D5E Wrong");
        });
        m_pScenario->Then(QStringLiteral("second phone"), [&] {
            m_pStation->m_stLastPhone.setText(QStringLiteral("previous line"));
            Connect(second);
            return true;
        });
        EnterLabels(second);
        m_pScenario->Then(QStringLiteral("second phone unplugged"), [&] {
            if (!CScenario::Modal<CTestDlg>())
                return false;
            second.peer.Close();
            return true;
        });
        m_pScenario->Then(QStringLiteral("second result line"), [&] {
            return QApplication::activeModalWidget() == m_pStation.get()
                && m_pStation->m_stLastPhone.text() == QStringLiteral("001A2B3C4D5E Wrong");
        });
        Run();
        QCOMPARE(statusDuringEntry, QStringLiteral("Waiting for phone connection... "));
        QCOMPARE(m_pStation->m_stStatus.text(), QStringLiteral("Waiting for phone connection... "));
        QCOMPARE(m_seen, (QStringList{QStringLiteral("CStationDlg"), QStringLiteral("CBarCodeDlg"),
                                      QStringLiteral("CTestDlg"), QStringLiteral("CBarCodeDlg"),
                                      QStringLiteral("CTestDlg")}));
        // Each phone was unplugged in the middle of its test.
        QCOMPARE(boxes.Texts(), QStringList(2, CTexts::Load(CTexts::IDS_UNTIMELY_DISCONNECT)));
        // Each run's result under an identifier of its own.
        QStringList runs;
        for (const CScriptedBackend::Call& call : m_pDb->m_calls) {
            if (call.procedure == QStringLiteral("sp_StoreTestResults"))
                runs.append(call.parameters.last().value.toString());
        }
        QCOMPARE(runs.size(), 2);
        for (const QString& run : std::as_const(runs))
            QVERIFY2(run.size() == 36 && !QUuid::fromString(run).isNull(), qPrintable(run));
        QVERIFY(runs[0] != runs[1]);
    }

    // A cancelled entry makes no test dialog, keeps the last line, drops that
    // phone's connection, and a later phone is still announced.
    void cancelledEntryDoesNotBlockLaterPhones()
    {
        Phone cancelled, later;
        m_pScenario->Then(QStringLiteral("phone connects"), [&] {
            m_pStation->m_stLastPhone.setText(QStringLiteral("001A2B3C4D5E OK"));
            Connect(cancelled);
            return true;
        });
        m_pScenario->Then(QStringLiteral("cancel the labels"), [&] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
            return true;
        });
        m_pScenario->Then(QStringLiteral("cancelled phone's connection closed"), [&] {
            cancelled.peer.ReadAvailable();
            return cancelled.peer.PeerClosed() && QApplication::activeModalWidget() == m_pStation.get();
        });
        m_pScenario->Then(QStringLiteral("later phone connects"), [&] {
            Connect(later);
            return true;
        });
        m_pScenario->Then(QStringLiteral("later phone announced"), [&] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
            return true;
        });
        Run();
        QVERIFY(cancelled.peer.m_abReceived.isEmpty());
        QCOMPARE(m_pStation->m_stLastPhone.text(), QStringLiteral("001A2B3C4D5E OK"));
        QVERIFY(!m_seen.contains(QStringLiteral("CTestDlg")));
        QCOMPARE(m_seen.count(QStringLiteral("CBarCodeDlg")), 2);
    }

    // Connections whose phones went while they waited (closed, or reset) are
    // dropped without label entry; the phone that stays behind them is
    // announced, once.
    void goneConnectionsAreDroppedUnannounced()
    {
        Phone gone[4], staying;
        m_pScenario->Then(QStringLiteral("four phones come and go, one stays"), [&] {
            // All in one step: none is announced before the last has connected.
            for (int i = 0; i < 4; ++i) {
                Connect(gone[i]);
                gone[i].peer.Close(i % 2 == 1);
            }
            Connect(staying);
            return true;
        });
        m_pScenario->Then(QStringLiteral("the staying phone's labels"), [&] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg)
                return false;
            QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
            return true;
        });
        m_pScenario->Then(QStringLiteral("its connection closed, nothing more announced"),
                          [&, since = QElapsedTimer()]() mutable {
            staying.peer.ReadAvailable();
            if (!staying.peer.PeerClosed() || QApplication::activeModalWidget() != m_pStation.get())
                return false;
            if (!since.isValid())
                since.start();
            return since.elapsed() > 300;
        });
        Run();
        QCOMPARE(m_seen, (QStringList{QStringLiteral("CStationDlg"), QStringLiteral("CBarCodeDlg")}));
        QCOMPARE(m_pBoxes->Texts(), QStringList());
    }

    // A second phone that connects during the first one's label entry is
    // announced only once the first connection has been taken, and then at
    // once, over the first phone's test dialog.
    void secondPhoneWaitsUntilTheFirstIsTaken()
    {
        Phone first{{}, QStringLiteral("SN1"), QStringLiteral("001A2B3C4D5E"), {}, {}};
        Phone second{{}, QStringLiteral("SN2"), QStringLiteral("001a2b3c4d5e"), {}, {}};
        int barCodeDialogsBeforeTaking = 0;
        m_pScenario->Then(QStringLiteral("both phones connect"), [&] {
            Connect(first);
            return true;
        });
        m_pScenario->Then(QStringLiteral("first entry open"), [&] {
            if (!CScenario::Modal<CBarCodeDlg>())
                return false;
            Connect(second);
            return true;
        });
        m_pScenario->Then(QStringLiteral("a while with both waiting"), [&, since = QElapsedTimer()]() mutable {
            if (!since.isValid())
                since.start();
            return since.elapsed() > 300;
        });
        m_pScenario->Then(QStringLiteral("first labels"), [&] {
            barCodeDialogsBeforeTaking = m_seen.count(QStringLiteral("CBarCodeDlg"));
            return true;
        });
        EnterLabels(first);
        m_pScenario->Then(QStringLiteral("second entry over the first test"), [&] {
            auto* dlg = CScenario::Modal<CBarCodeDlg>();
            if (!dlg || !m_seen.contains(QStringLiteral("CTestDlg")))
                return false;
            first.peer.ReadAvailable();
            // The connection the first test took is the first phone's.
            if (!CTestPeer::Frames(first.peer.m_abReceived).contains("START"))
                return false;
            QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
            return true;
        });
        m_pScenario->Then(QStringLiteral("first phone unplugged"), [&] {
            if (!CScenario::Modal<CTestDlg>())
                return false;
            first.peer.Close();
            return true;
        });
        Run();
        QCOMPARE(barCodeDialogsBeforeTaking, 1);
        QCOMPARE(m_seen, (QStringList{QStringLiteral("CStationDlg"), QStringLiteral("CBarCodeDlg"),
                                      QStringLiteral("CTestDlg"), QStringLiteral("CBarCodeDlg")}));
        second.peer.ReadAvailable();
        QVERIFY(second.peer.PeerClosed());
        QCOMPARE(m_pStation->m_stLastPhone.text(), QStringLiteral("001A2B3C4D5E Wrong"));
    }

    // Escape on the test dialog abandons the test and closes the phone's connection.
    void escapeEndsTheTestDialog()
    {
        Phone phone{{}, QStringLiteral("SN1"), QStringLiteral("001A2B3C4D5E"), {}, {}};
        int result = -1;
        m_pScenario->Then(QStringLiteral("phone connects"), [&] {
            Connect(phone);
            return true;
        });
        EnterLabels(phone);
        m_pScenario->Then(QStringLiteral("escape"), [&] {
            auto* dlg = CScenario::Modal<CTestDlg>();
            if (!dlg)
                return false;
            connect(dlg, &QDialog::finished, this, [&](int r) { result = r; });
            QMetaObject::invokeMethod(dlg, [dlg] { QTest::keyClick(dlg, Qt::Key_Escape); }, Qt::QueuedConnection);
            return true;
        });
        m_pScenario->Then(QStringLiteral("connection closed"), [&] {
            phone.peer.ReadAvailable();
            return phone.peer.PeerClosed() && QApplication::activeModalWidget() == m_pStation.get();
        });
        Run();
        QCOMPARE(result, CTestDlg::kCancelResult);
        QCOMPARE(m_pStation->m_stLastPhone.text(), QStringLiteral("001A2B3C4D5E Wrong"));
    }

    // A message box that opens while the operator holds the mouse button on
    // the test dialog (the phone goes in the middle of a drag) takes the
    // operator's next click, and moving the mouse over it leaves the dialog
    // where it is.
    void boxDuringADragTakesTheClick()
    {
        Phone phone{{}, QStringLiteral("SN1"), QStringLiteral("001A2B3C4D5E"), {}, {}};
        m_pBoxes->SetAnswerer([](QMessageBox&) {}); // the operator clicks it below
        QPointer<CTestDlg> dlg;
        QPoint pressedAt, dialogAt, dialogAfterMove;
        m_pScenario->Then(QStringLiteral("phone connects"), [&] {
            Connect(phone);
            return true;
        });
        EnterLabels(phone);
        m_pScenario->Then(QStringLiteral("press on the test dialog, phone goes"), [&] {
            dlg = CScenario::Modal<CTestDlg>();
            if (!dlg || !dlg->windowHandle())
                return false;
            phone.peer.ReadAvailable();
            if (!CTestPeer::Frames(phone.peer.m_abReceived).contains("START"))
                return false;
            pressedAt = dlg->m_picPhone.geometry().center();
            QTest::mousePress(dlg->windowHandle(), Qt::LeftButton, {}, pressedAt);
            phone.peer.Close();
            return true;
        });
        m_pScenario->Then(QStringLiteral("box open under the held button"), [&] {
            auto* box = CScenario::Modal<QMessageBox>();
            if (!box || !box->windowHandle() || !dlg)
                return false;
            // The release lands on the dialog, which the box now blocks.
            QTest::mouseRelease(dlg->windowHandle(), Qt::LeftButton, {}, pressedAt);
            dialogAt = dlg->pos();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            const QPoint onOk = ok->mapTo(box, ok->rect().center());
            QTest::mouseMove(box->windowHandle(), onOk);
            dialogAfterMove = dlg->pos();
            QWindow* window = box->windowHandle();
            QMetaObject::invokeMethod(
                box, [window, onOk] { QTest::mouseClick(window, Qt::LeftButton, {}, onOk); }, Qt::QueuedConnection);
            return true;
        });
        m_pScenario->Then(QStringLiteral("the click closed the box"), [&] {
            return !CScenario::Modal<QMessageBox>() && QApplication::activeModalWidget() == m_pStation.get();
        });
        Run();
        QCOMPARE(m_pBoxes->Texts(), QStringList{CTexts::Load(CTexts::IDS_UNTIMELY_DISCONNECT)});
        QCOMPARE(dialogAfterMove, dialogAt);
    }

    void stationEndsWithEscapeAndCloseOnly_data()
    {
        QTest::addColumn<QString>("typed"); // characters before the key
        QTest::addColumn<int>("key");       // 0: the Close button is clicked
        QTest::addColumn<bool>("ends");
        QTest::newRow("Escape") << QString() << int(Qt::Key_Escape) << true;
        QTest::newRow("Close button") << QString() << 0 << true;
        QTest::newRow("Enter") << QString() << int(Qt::Key_Return) << false;
        QTest::newRow("keypad Enter") << QString() << int(Qt::Key_Enter) << false;
        QTest::newRow("a label scanned") << QStringLiteral("001A2B3C4D5E") << int(Qt::Key_Return) << false;
    }

    // Keys go where the focus is, the Close button, as the operator's or a
    // scanner's would; an Enter leaves the station waiting, which Escape
    // then still ends.
    void stationEndsWithEscapeAndCloseOnly()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(bool, ends);
        bool endedByKey = false;
        QWidget* focus = nullptr;
        QTimer::singleShot(0, m_pStation.get(), [&] {
            if (QTest::qWaitForWindowActive(m_pStation.get()))
                focus = QApplication::focusWidget();
            QWidget* target = focus ? focus : m_pStation.get();
            if (!typed.isEmpty())
                QTest::keyClicks(target, typed);
            if (key)
                QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            else
                m_pStation->m_btnClose.click();
            endedByKey = !m_pStation->isVisible();
            if (!endedByKey)
                QTest::keyClick(target, Qt::Key_Escape);
        });
        QTimer::singleShot(5000, m_pStation.get(), [&] { m_pStation->done(99); });
        const int result = m_pStation->exec();
        QCOMPARE(focus, static_cast<QWidget*>(&m_pStation->m_btnClose));
        QCOMPARE(endedByKey, ends);
        QCOMPARE(result, int(QDialog::Rejected));
    }

    void portTaken_data()
    {
        QTest::addColumn<QString>("holderAddress"); // where the other program listens
        QTest::newRow("every address") << QString();
        QTest::newRow("IPv4 only") << QStringLiteral("0.0.0.0");
        QTest::newRow("loopback only") << QStringLiteral("127.0.0.1");
    }

    // A port that another program (or station) listens on: the box names the
    // port and the cause, and the window never opens to wait for phones.
    void portTaken()
    {
        QFETCH(QString, holderAddress);
        CAsyncSocket other;
        QVERIFY(other.Create(0, holderAddress) && other.Listen(5));
        CStationDlg::SetListenPort(PortOf(other));
        m_pStation = std::make_unique<CStationDlg>();
        CBoxWatcher& boxes = *m_pBoxes;
        QCOMPARE(m_pStation->exec(), CStationDlg::kStartFailed);
        QCOMPARE(boxes.Texts(),
                 QStringList{CTexts::Format(CTexts::IDS_LISTEN_FAILED, {QString::number(PortOf(other)),
                                                                        CTexts::Load(CTexts::IDS_PORT_IN_USE)})});
        QVERIFY(!m_seen.contains(QStringLiteral("CStationDlg")));
        QCOMPARE(m_pStation->m_listenSocket.m_hSocket.load(), CAsyncSocket::kInvalidSocket);
    }

    // A test run that cannot start ends its dialog before it is shown.
    void testDialogWithoutAConnectionIsNeverShown()
    {
        bool shown = false;
        CTestDlg dlg(m_pStation.get(), QStringLiteral("SN"), QStringLiteral("MAC1"), QStringLiteral("MAC2"),
                     QStringLiteral("ASN"));
        QTimer::singleShot(0, &dlg, [&] {
            shown = dlg.isVisible();
            dlg.done(99);
        });
        QCOMPARE(dlg.exec(), 0);
        QTest::qWait(20);
        QVERIFY(!shown);
        QCOMPARE(dlg.GetResultLine(), QStringLiteral(" Wrong"));
    }
};

QTEST_MAIN(TestStationCycle)
#include "tst_stationcycle.moc"
