// The program under its own application object: the captions its windows
// hand to the window system, and a start on a port that cannot be used to
// wait for phones.

#include "CAsyncSocket.h"
#include "CBarCodeDlg.h"
#include "CBoxWatcher.h"
#include "CMessageBox.h"
#include "CScenario.h"
#include "CStationApp.h"
#include "CStationDlg.h"
#include "CTexts.h"

#include <QLocale>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformwindow.h>

namespace {

// The caption a window manager shows for a window: what the window gives
// the window system, in the form the desktop platforms put it there.
struct CDesktopCaption : QPlatformWindow {
    static QString Of(const QWidget& window)
    {
        if (!window.windowHandle())
            return QStringLiteral("(no window)");
        return formatWindowTitle(window.windowHandle()->title(), QStringLiteral(u" \u2014 "));
    }
};

QString Caption(const QWidget& window)
{
    return CDesktopCaption::Of(window);
}

quint16 PortOf(const CAsyncSocket& socket)
{
    QString address;
    unsigned port = 0;
    return socket.GetSockName(address, port) ? quint16(port) : 0;
}

QLocale LocaleOf(const QString& language)
{
    return language == QStringLiteral("sk") ? QLocale(QLocale::Slovak, QLocale::Slovakia)
                                            : QLocale(QLocale::English, QLocale::UnitedStates);
}

} // namespace

class TstStartup : public QObject
{
    Q_OBJECT

    CStationApp& m_app;
    QLocale m_savedLocale;
    int m_nStationsShown = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<CStationDlg*>(watched))
            ++m_nStationsShown;
        return false;
    }

public:
    explicit TstStartup(CStationApp& app)
        : m_app(app)
    {
    }

private slots:
    void init()
    {
        m_savedLocale = QLocale();
        m_nStationsShown = 0;
        qApp->installEventFilter(this);
    }

    void cleanup()
    {
        qApp->removeEventFilter(this);
        QLocale::setDefault(m_savedLocale);
        CStationDlg::SetListenPort(CStationDlg::kStationPort);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("caption");
        QTest::newRow("bar codes en") << QStringLiteral("en") << QStringLiteral("bar codes")
                                      << QStringLiteral("BAR codes");
        QTest::newRow("bar codes sk") << QStringLiteral("sk") << QStringLiteral("bar codes")
                                      << QStringLiteral(u"BAR kódy");
        QTest::newRow("box of its own caption") << QStringLiteral("en") << QStringLiteral("Error box")
                                                << QStringLiteral("Error");
        QTest::newRow("box en") << QStringLiteral("en") << QStringLiteral("box") << QStringLiteral("Morvane");
        QTest::newRow("box sk") << QStringLiteral("sk") << QStringLiteral("box") << QStringLiteral("Morvane");
        QTest::newRow("station window") << QStringLiteral("en") << QStringLiteral("station")
                                        << QStringLiteral("Morvane");
    }

    // Each window's caption is its text and nothing more.
    void captions()
    {
        QFETCH(QString, language);
        QFETCH(QString, window);
        QFETCH(QString, caption);
        QLocale::setDefault(LocaleOf(language));
        QString shown;
        if (window == QStringLiteral("bar codes")) {
            CBarCodeDlg dlg;
            dlg.show();
            shown = Caption(dlg);
        } else if (window == QStringLiteral("station")) {
            CStationDlg dlg;
            dlg.show();
            shown = Caption(dlg);
        } else {
            CBoxWatcher boxes;
            boxes.SetAnswerer([&shown](QMessageBox& box) {
                QPointer<QMessageBox> open(&box);
                QTimer::singleShot(0, &box, [open, &shown] {
                    if (!open)
                        return;
                    shown = Caption(*open);
                    CBoxWatcher::Click(*open, QMessageBox::Ok);
                });
            });
            CMessageBox::Show(QStringLiteral("text"), CMessageBox::Information, CMessageBox::Ok,
                              window == QStringLiteral("Error box") ? QStringLiteral("Error") : QString());
        }
        QCOMPARE(shown, caption);
    }

    void portTaken_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cause");
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringLiteral("Another station or another program already uses this port.");
        QTest::newRow("sk") << QStringLiteral("sk")
                            << QStringLiteral(u"Tento port už používa iná stanica alebo iný program.");
    }

    // A port another program (or another station) listens on: a box names
    // the port and the cause, no waiting window opens, and the program ends
    // with a failure status.
    void portTaken()
    {
        QFETCH(QString, language);
        QFETCH(QString, cause);
        QLocale::setDefault(LocaleOf(language));
        CAsyncSocket holder;
        QVERIFY(holder.Create(0) && holder.Listen(5));
        const quint16 port = PortOf(holder);
        QVERIFY(port);
        CStationDlg::SetListenPort(port);
        CBoxWatcher boxes;

        QVERIFY(!m_app.InitInstance());

        QCOMPARE(boxes.m_boxes.size(), 1);
        const CBoxWatcher::Box& box = boxes.m_boxes.first();
        const QString expected = language == QStringLiteral("sk")
            ? QStringLiteral(u"Stanicu nie je možné spustiť: TCP port %1 nie je možné použiť na čakanie na telefóny.\n%2")
            : QStringLiteral("The station cannot start: TCP port %1 cannot be used to wait for phones.\n%2");
        QCOMPARE(box.text, expected.arg(port).arg(cause));
        QCOMPARE(box.caption, QStringLiteral("Morvane"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(m_nStationsShown, 0);
        QVERIFY(m_app.ExitCode() != 0);
    }

    // A free port: the window waits for phones, and closing it ends the
    // program with success.
    void freePortEndsWell()
    {
        CStationDlg::SetListenPort(0);
        CBoxWatcher boxes;
        CScenario scenario;
        scenario.Then(QStringLiteral("close the waiting window"), [] {
            auto* station = CScenario::Modal<CStationDlg>();
            if (!station)
                return false;
            CScenario::PostClick(&station->m_btnClose);
            return true;
        });
        QVERIFY2(scenario.Run([this] { QVERIFY(!m_app.InitInstance()); }), qPrintable(scenario.Failure()));
        QCOMPARE(boxes.Texts(), QStringList());
        QCOMPARE(m_nStationsShown, 1);
        QCOMPARE(m_app.ExitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    CStationApp::Options options;
    CStationApp app(argc, argv, options);
    TstStartup test(app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
