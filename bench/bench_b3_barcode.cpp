// A phone connects: from its connect() to the bar-code dialog shown (its
// first paint done) by the station window's cycle. Baselines, on the same
// kind of connection: a QTcpServer whose newConnection runs an empty QDialog,
// and one that runs a dialog with the same widgets (four labels, four line
// edits, a button) of the same size.

#include "CBarCodeDlg.h"
#include "CBenchStats.h"
#include "CStationDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The station window, listening without its own modal loop.
class CBenchStationDlg : public CStationDlg
{
public:
    bool Start() { return OnInitDialog(); }
};

// Ends every dialog that opens at its first paint, once that paint is over,
// and keeps the time.
class CShownProbe : public QObject
{
public:
    std::int64_t m_shown = 0;
    QSize m_size;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Paint && dialog && dialog->isWindow() && dialog->isModal() && m_shown == 0
            && !qobject_cast<CStationDlg*>(dialog)) {
            m_shown = -1;
            QMetaObject::invokeMethod(
                this,
                [this, dialog] {
                    m_shown = CBenchStats::Now();
                    m_size = dialog->size();
                    dialog->reject();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// The same widgets as the bar-code dialog, plainly.
class CSameWidgetsDlg : public QDialog
{
public:
    explicit CSameWidgetsDlg(const QSize& size)
    {
        for (int i = 0; i < 4; ++i) {
            auto* label = new QLabel(QStringLiteral("Label %1:").arg(i + 1), this);
            label->setGeometry(10, 10 + 20 * i, 100, 16);
            auto* edit = new QLineEdit(this);
            edit->setGeometry(120, 10 + 20 * i, 110, 18);
        }
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setGeometry(250, 10, 75, 23);
        setFixedSize(size);
    }
};

// Connects to 127.0.0.1:port; the descriptor, or -1.
int ConnectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CBenchStats::ReadOptions(app.arguments());
    CShownProbe probe;
    app.installEventFilter(&probe);

    const quint16 stationPort = FreePort();
    CStationDlg::SetListenPort(stationPort);
    CBenchStationDlg station;
    station.show();
    if (!station.Start()) {
        CBenchStats::PrintSkipped(QStringLiteral("B3"), QStringLiteral("the station window cannot listen"));
        return 1;
    }

    // The baselines: a dialog per connection, shown modally as the station does.
    QSize sameSize(400, 120);
    bool sameWidgets = false;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* connection = server.nextPendingConnection();
        if (sameWidgets) {
            CSameWidgetsDlg dialog(sameSize);
            dialog.exec();
        } else {
            QDialog dialog;
            dialog.exec();
        }
        delete connection;
    });

    // One phone connection; waits until a dialog has come and gone.
    const auto sample = [&](quint16 port) -> std::int64_t {
        probe.m_shown = 0;
        const auto t0 = CBenchStats::Now();
        const int fd = ConnectTo(port);
        if (fd < 0)
            return 0;
        while (probe.m_shown <= 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto shown = probe.m_shown - t0;
        while (QApplication::activeModalWidget() && QApplication::activeModalWidget() != &station)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ::close(fd);
        QCoreApplication::processEvents();
        return shown;
    };

    // The bar-code dialog's own size, for the same-widgets one.
    sample(stationPort);
    sameSize = probe.m_size;

    CBenchStats empty, same;
    for (int i = 0; i < CBenchStats::Warmup() + CBenchStats::Reps(); ++i) {
        const auto s1 = sample(stationPort);
        sameWidgets = false;
        const auto b1 = sample(server.serverPort());
        const auto s2 = sample(stationPort);
        sameWidgets = true;
        const auto b2 = sample(server.serverPort());
        if (s1 <= 0 || b1 <= 0 || s2 <= 0 || b2 <= 0) {
            CBenchStats::PrintSkipped(QStringLiteral("B3"), QStringLiteral("a connection failed"));
            return 1;
        }
        if (i >= CBenchStats::Warmup()) {
            empty.Add(s1, b1);
            same.Add(s2, b2);
        }
    }
    empty.PrintRow(QStringLiteral("B3 connect → bar-code dialog shown, vs empty QDialog"));
    same.PrintRow(QStringLiteral("B3 connect → bar-code dialog shown, vs same widgets"));
    return 0;
}
