/*
 * Drives the station's test dialog through whole runs against a simulated phone, and provides a
 * plain Qt window as the yardstick. Setup must succeed before Run, as it opens the listener and
 * fixes the port and the table path. Run writes a new MAC address to the table, connects a
 * CBenchPhone, takes the dialog from the keyboard step through the questions and waits until it
 * has ended. Dialog and driver share one thread, so waiting means processing events while watching
 * m_testSocket and m_bEnded. CBareWindow speaks the same framing over a connection it accepts
 * itself.
 */
#include "CBenchRun.h"

#include "CBenchDb.h"
#include "CNeighbourTable.h"
#include "CPhonePicture.h"

#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTimer>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool CBenchStation::Setup(const QString& folder, QString& why)
{
    m_strTable = folder + QStringLiteral("/arp");
    // A message box would wait for an operator for ever: say what it says and stop.
    auto* boxes = new QTimer(qApp);
    // A message box runs an event loop of its own, in which this timer still fires. _Exit leaves
    // at once, without unwinding the calls that wait beneath the box.
    QObject::connect(boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "bench: the station shows a message: %s\n", qPrintable(box->text()));
            std::_Exit(1);
        }
    });
    boxes->start(1000);
    CNeighbourTable::SetTableFileForTests(m_strTable);
    QString address;
    unsigned port = 0;
    // Port 0 lets the system pick a free port, so it has to be read back for the phone to connect
    // to.
    if (!m_listener.Create(0, QStringLiteral("127.0.0.1")) || !m_listener.Listen(5)
        || !m_listener.GetSockName(address, port)) {
        why = QStringLiteral("cannot listen on loopback");
        return false;
    }
    m_nPort = quint16(port);
    return true;
}

// Gives 30 codes: '#' and '*', the ten digits, and 18 from 0xF000 to 0xF011.
QList<quint32> CBenchStation::KeyCodes()
{
    QList<quint32> codes;
    for (quint32 code : {0x23u, 0x2Au})
        codes.append(code);
    for (quint32 code = 0x30; code <= 0x39; ++code)
        codes.append(code);
    for (quint32 code = 0xF000; code <= 0xF011; ++code)
        codes.append(code);
    return codes;
}

QByteArray CBenchStation::Command(int step)
{
    static const char* const commands[] = {"KBD1", "LED1R", "LED1G", "LED1O", "LED2R", "LED2G", "LED2O",
                                           "DIS0", "DIS1",  "DIS2",  "AUDHS", "AUDHM", "AUDPS", "AUDPM"};
    // Entry 0 is the keyboard command, so step 1 gives "LED1R" and step 13 "AUDPM"; a step outside
    // the table gives an empty array.
    return step >= 0 && step <= 13 ? QByteArray(commands[step]) : QByteArray();
}

void CBenchStation::PressAllKeys(CBenchPhone& phone, CBenchTestDlg& dlg)
{
    for (quint32 code : KeyCodes()) {
        // Four upper-case hex digits: 0x23 becomes "0023", so the key goes down with "KBDD0023"
        // and up with "KBDU0023".
        const QByteArray hex = QByteArray::number(code, 16).rightJustified(4, '0').toUpper();
        phone.Send("KBDD" + hex);
        phone.Send("KBDU" + hex);
    }
    // The frames above were sent without waiting; the dialog takes them in while this loop runs,
    // until it leaves the keyboard step.
    while (dlg.m_testSocket.m_nStep == STEP_KEYBOARD && !phone.Ended())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void CBenchStation::ClickYes(CBenchTestDlg& dlg)
{
    QTest::mouseClick(&dlg.m_btnYes, Qt::LeftButton);
}

bool CBenchStation::NextPhone()
{
    // A new phone each time, as on the line: one the database has not seen.
    ++m_nPhone;
    // A server keeps the phones of earlier runs: each program starts at a
    // random place in a locally administered range.
    static const quint64 s_base = 0x020000000000ull + (quint64(QRandomGenerator::global()->bounded(1u << 24)) << 16);
    // Each phone takes two neighbouring addresses: the first gets s_base + 2 and s_base + 3. The
    // low 16 bits of s_base are zero, so 32767 phones fit before the random part would change.
    const quint64 mac = s_base + 2 * quint64(m_nPhone);
    m_strMac = QStringLiteral("%1").arg(mac, 12, 16, QLatin1Char('0')).toUpper();
    m_strMac2 = QStringLiteral("%1").arg(mac + 1, 12, 16, QLatin1Char('0')).toUpper();
    // The kernel's table in its own text form, with the loopback peer in it.
    QFile file(m_strTable);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The table wants lower-case pairs: "020000010002" becomes "02:00:00:01:00:02".
    QByteArray colons;
    for (int i = 0; i < 12; i += 2)
        colons += (i ? ":" : "") + m_strMac.mid(i, 2).toLower().toLatin1();
    file.write("IP address       HW type     Flags       HW address            Mask     Device\n"
               "127.0.0.1        0x1         0x2         " + colons + "     *        lo\n");
    return true;
}

bool CBenchStation::Run(const Hooks& hooks)
{
    if (!NextPhone())
        return false;
    CBenchPhone phone(m_strMac2.toLatin1());
    if (!phone.Connect(m_nPort))
        return false;
    bool passed = false;
    {
        // The inner block destroys the dialog, and the probe on its picture, before the last round
        // of events and before the phone goes.
        CBenchTestDlg dlg(this, CBenchDb::kSn, m_strMac, m_strMac2, CBenchDb::kAsn);
        CPaintProbe shown(&dlg.m_picPhone);
        // Armed before the dialog starts, so that its very first paint counts.
        shown.Arm();
        dlg.Start();
        // The dialog may end itself during Start; no paint would follow then, and shown.Wait()
        // would not return.
        if (!dlg.m_bEnded) {
            dlg.show();
            shown.Wait();
            phone.WaitFor(1); // "START", then "KBD1" once the MAC2 report is in
            if (hooks.keyboard)
                hooks.keyboard(dlg, phone);
            else
                PressAllKeys(phone, dlg);
            for (int step = STEP_LED1_RED; step <= STEP_AUDIO_PHONE_MIC && !phone.Ended(); ++step) {
                // An answer has to move the dialog on by exactly one step; if it stands anywhere
                // else, the remaining questions are skipped.
                if (dlg.m_testSocket.m_nStep != step)
                    break;
                if (hooks.answer)
                    hooks.answer(dlg, phone, step);
                else
                    ClickYes(dlg);
            }
            // The phone's "END0" sets the verdict.
            while (!dlg.m_testSocket.m_bPassed && dlg.m_testSocket.m_nStep == STEP_DONE && !phone.Ended()
                   && !dlg.m_bEnded)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // Read before the phone hangs up, so the result is the one reached while still
            // connected.
            passed = dlg.m_testSocket.m_bPassed;
        }
        // This is the unplugging; the loop after it holds the dialog alive until EndDialog has
        // been called.
        phone.Close();
        while (!dlg.m_bEnded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    return passed;
}

namespace {

// The picture is drawn once, in the constructor, so that a repaint costs no more than copying a
// finished image.
class CBareImage : public QWidget
{
public:
    explicit CBareImage(QWidget* parent)
        : QWidget(parent)
        , m_image(CPhonePicture::kWidth, CPhonePicture::kHeight, QImage::Format_RGB32)
    {
        QPainter painter(&m_image);
        QLinearGradient gradient(0, 0, m_image.width(), m_image.height());
        gradient.setColorAt(0, Qt::darkGray);
        gradient.setColorAt(1, Qt::lightGray);
        painter.fillRect(m_image.rect(), gradient);
        setFixedSize(m_image.size());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

} // namespace

CBareWindow::CBareWindow()
    : m_button(QStringLiteral("Yes"), this)
{
    m_pImage = new CBareImage(this);
    m_pImage->move(0, 0);
    // The button sits at the right edge, 8 pixels below the image; with its height of 24 and 8
    // more beneath, that makes the 40 extra pixels of the window.
    m_button.setGeometry(CPhonePicture::kWidth - 80, CPhonePicture::kHeight + 8, 80, 24);
    setFixedSize(CPhonePicture::kWidth, CPhonePicture::kHeight + 40);
    m_onClick = [this] {
        SendFrame(m_abFrame);
        m_pImage->update();
    };
    // The lambda looks m_onClick up at the time of the click, so a benchmark can replace it after
    // construction.
    connect(&m_button, &QPushButton::clicked, this, [this] { m_onClick(); });
}

CBareWindow::~CBareWindow()
{
    // The notifier has no parent, so it is deleted here, and before the close, as it must not go
    // on watching a closed descriptor.
    delete m_pNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

// Listens on a free loopback port for one connection. The phone can connect before accept4 runs,
// on this same thread, because the kernel completes the connection in the listen queue.
bool CBareWindow::Connect(CBenchPhone& phone)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || !phone.Connect(ntohs(address.sin_port))) {
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    m_fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    if (m_fd < 0)
        return false;
    // As the station's sockets: a short frame written while the one before is
    // not yet acknowledged would otherwise wait for the phone's delayed ACK
    // (some 40 ms), and the baseline's tail would be that wait.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void CBareWindow::SendFrame(const QByteArray& text)
{
    QByteArray frame(4, '\0');
    const quint32 length = htonl(quint32(text.size()));
    std::memcpy(frame.data(), &length, 4);
    frame += text;
    const ssize_t sent = ::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    Q_UNUSED(sent);
}

void CBareWindow::OnReadable()
{
    char chunk[4096];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return;
    // Bytes are kept between calls, since a read may end inside a frame: of 12 bytes that start
    // with a 9-byte frame, 3 stay for the next call.
    m_abReceived.append(chunk, n);
    bool any = false;
    while (m_abReceived.size() >= 4) {
        quint32 size = 0;
        std::memcpy(&size, m_abReceived.constData(), 4);
        size = ntohl(size);
        if (m_abReceived.size() < qsizetype(4 + size))
            break;
        m_abReceived.remove(0, 4 + size);
        any = true;
    }
    // Several frames in one read ask for a single repaint, and an incomplete one asks for none.
    if (any)
        m_pImage->update();
}
