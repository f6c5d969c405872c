#include "CLoadStation.h"

#include "CNeighbourTable.h"
#include "CPhoneSim.h"
#include "CPhoneTestSocket.h"
#include "CScriptedOperator.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

// The station's listening socket: a waiting phone is taken at once.
class CLoadStation::CListener : public CAsyncSocket
{
public:
    explicit CListener(std::function<void()> onAccept)
        : m_onAccept(std::move(onAccept))
    {
    }

protected:
    void OnAccept(int) override { m_onAccept(); }

private:
    std::function<void()> m_onAccept;
};

CLoadStation::CLoadStation(const CLoadPlan& plan, int station, const QString& neighbourTable)
    : m_plan(plan)
    , m_nStation(station)
    , m_strNeighbourTable(neighbourTable)
{
    m_stuckTimer.setSingleShot(true);
    connect(&m_stuckTimer, &QTimer::timeout, this, &CLoadStation::OnStuck);
}

CLoadStation::~CLoadStation()
{
    delete m_pPhone;
}

void CLoadStation::SetRetestAfterDbErrors(int pauseMs, const QString& runsLog)
{
    m_bRetest = true;
    m_nPauseMs = pauseMs;
    m_runsLog.setFileName(runsLog);
}

bool CLoadStation::Start(QString& why)
{
    if (m_bRetest && !m_runsLog.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        why = QStringLiteral("cannot write %1: %2").arg(m_runsLog.fileName(), m_runsLog.errorString());
        return false;
    }
    m_pListener = std::make_unique<CListener>([this] { OnAccept(); });
    QString address;
    unsigned port = 0;
    if (!m_pListener->Create(0, QStringLiteral("127.0.0.1")) || !m_pListener->Listen(5)
        || !m_pListener->GetSockName(address, port)) {
        why = QStringLiteral("cannot listen on 127.0.0.1: error %1").arg(m_pListener->GetLastError());
        return false;
    }
    m_nPort = quint16(port);
    CNeighbourTable::SetTableFileForTests(m_strNeighbourTable);
    QTimer::singleShot(0, this, &CLoadStation::NextRun);
    return true;
}

void CLoadStation::CountBox(const QString& text)
{
    const QString first = text.section(u'\n', 0, 0);
    ++m_tally.boxes[first];
    // "DB access error.", and the same followed by "The result may or may
    // not be stored" when the call sent again was lost too.
    if (first.startsWith(QStringLiteral("DB access error.")))
        m_bDbError = true;
}

bool CLoadStation::WriteNeighbours(const QString& mac)
{
    // The kernel's text form, the phone at the loopback address it connects from.
    QString colons;
    for (int i = 0; i < 12; i += 2)
        colons += (i ? QStringLiteral(":") : QString()) + mac.mid(i, 2).toLower();
    QSaveFile file(m_strNeighbourTable);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("IP address       HW type     Flags       HW address            Mask     Device\n");
    file.write("127.0.0.1        0x1         0x2         " + colons.toLatin1() + "     *        lo\n");
    return file.commit();
}

void CLoadStation::NextRun()
{
    ++m_nRun;
    m_nAttempt = 0;
    if (m_nRun >= m_plan.Runs()) {
        emit Finished(m_tally.stuck == 0 && m_tally.verdictsUnexpected == 0);
        return;
    }
    m_run = m_plan.At(m_nStation, m_nRun);
    StartRun();
}

void CLoadStation::StartRun()
{
    ++m_nAttempt;
    m_bDbError = false;
    m_endCommand.clear();
    m_nStartMs = QDateTime::currentMSecsSinceEpoch();
    if (!WriteNeighbours(m_run.phoneMac)) {
        ++m_tally.stuck;
        emit Finished(false);
        return;
    }
    m_bRunEnding = false;
    m_pSocket = std::make_unique<CPhoneTestSocket>();
    m_pOperator = std::make_unique<CScriptedOperator>(
        m_run, *m_pSocket, [this] { Unplug(); }, [this] { QTimer::singleShot(0, this, &CLoadStation::EndRun); });
    m_pSocket->SetDialog(m_pOperator.get());

    CPhoneSimOptions options;
    options.port = m_nPort;
    options.mac2 = m_run.phoneMac2Report.toLatin1();
    options.keys = m_run.phoneKeys;
    options.keyDelayMs = 0;
    options.disconnectAfter = m_run.unplugAfter.toLatin1();
    m_pPhone = new CPhoneSim(options);
    m_pPhone->Start();
    m_stuckTimer.start(kStuckMs);
}

void CLoadStation::OnAccept()
{
    if (!m_pSocket || m_pSocket->m_hSocket != CAsyncSocket::kInvalidSocket || !m_pListener->Accept(*m_pSocket))
        return;
    // As the test dialog does: a start that fails closes the connection and ends.
    if (!m_pSocket->OnPhoneConnected()) {
        m_pSocket->Close();
        m_pOperator->EndDialog(0);
    }
}

void CLoadStation::Unplug()
{
    // The phone goes away: its end of the connection closes, which the test
    // run sees as the phone leaving.
    if (m_pPhone)
        m_endCommand = m_pPhone->EndCommand();
    delete m_pPhone;
    m_pPhone = nullptr;
}

void CLoadStation::EndRun()
{
    if (m_bRunEnding)
        return;
    m_bRunEnding = true;
    m_stuckTimer.stop();
    ++m_tally.runs;
    CLoadPlan::Run::Verdict seen = CLoadPlan::Run::NoVerdict;
    if (!m_pOperator->VerdictShown()) {
        ++m_tally.noVerdict;
    } else if (m_pOperator->Verdict()) {
        ++m_tally.verdictsOk;
        seen = CLoadPlan::Run::VerdictOk;
    } else {
        ++m_tally.verdictsWrong;
        seen = CLoadPlan::Run::VerdictWrong;
    }
    if (m_pPhone)
        m_endCommand = m_pPhone->EndCommand();
    const bool retest = m_bRetest && m_bDbError;
    if (m_bRetest) {
        const QString hash = m_endCommand.startsWith("END1") ? QString::fromLatin1(m_endCommand.mid(4)) : QString();
        m_runsLog.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10\n")
                            .arg(m_nStation)
                            .arg(m_nRun)
                            .arg(m_nAttempt)
                            .arg(m_pSocket->m_strRunID.isEmpty() ? QStringLiteral("-") : m_pSocket->m_strRunID,
                                 m_run.phoneMac, hash)
                            .arg(m_bDbError ? 1 : 0)
                            .arg(int(seen))
                            .arg(m_nStartMs)
                            .arg(QDateTime::currentMSecsSinceEpoch())
                            .toUtf8());
        m_runsLog.flush();
    }
    // A run the database cut short ends as it may; the phone is tested again.
    if (retest) {
        ++m_tally.retests;
    } else if (seen != m_run.verdict) {
        ++m_tally.verdictsUnexpected;
        qWarning("station %d: run %d (%s) showed verdict %d, its script leads to %d", m_nStation, m_nRun,
                 qPrintable(CLoadPlan::KindName(m_run.kind)), int(seen), int(m_run.verdict));
    }
    delete m_pPhone;
    m_pPhone = nullptr;
    m_pSocket.reset();
    m_pOperator.reset();
    if (retest && m_nAttempt >= kMaxAttempts) {
        ++m_tally.stuck;
        qWarning("station %d: run %d had a database error at each of its %d attempts", m_nStation, m_nRun, m_nAttempt);
        emit Finished(false);
        return;
    }
    QTimer::singleShot(m_nPauseMs, this, retest ? &CLoadStation::StartRun : &CLoadStation::NextRun);
}

void CLoadStation::OnStuck()
{
    ++m_tally.stuck;
    qWarning("station %d: run %d (%s) did not end", m_nStation, m_nRun,
             qPrintable(CLoadPlan::KindName(m_run.kind)));
    emit Finished(false);
}
