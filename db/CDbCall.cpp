#include "CDbCall.h"

#include "CAsyncSocket.h"
#include "CDbConnection.h"
#include "CMessageBox.h"
#include "COdbcBackend.h"
#include "CSqliteBackend.h"
#include "CTexts.h"
#include "CWaitNote.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

Q_LOGGING_CATEGORY(lcDbCall, "morvane.db.call", QtInfoMsg)

namespace {

IDbBackend* s_pTestBackend = nullptr;
int s_nTestDeadlineMs = 10000;

// What one attempt's thread and the thread that waits for it share. The
// thread that runs owns a copy of the parameters; the waiting one reads them
// back only once the run is done, and never after it has given up. The
// runner wakes the waiting thread's event dispatcher, and only while it
// waits: no Qt event crosses the threads.
struct CWork {
    std::shared_ptr<IDbBackend> backend;
    QString procedure;
    QList<CDbParameter> parameters;
    CDbError error;
    bool ok = false;

    std::mutex mutex;
    bool done = false;                             // under mutex
    QAbstractEventDispatcher* waiter = nullptr;    // under mutex: set while a thread waits
};

void RunWork(const std::shared_ptr<CWork>& work)
{
    const bool ok = work->backend->Run(work->procedure, work->parameters, work->error);
    const std::lock_guard lock(work->mutex);
    work->ok = ok;
    work->done = true;
    if (work->waiter)
        work->waiter->wakeUp();
}

} // namespace

void CDbCall::SetBackendForTests(IDbBackend* backend, int deadlineMs)
{
    s_pTestBackend = backend;
    s_nTestDeadlineMs = deadlineMs;
}

CDbCall::CDbCall(const QString& procedure)
    : m_strProcedure(procedure)
{
    // Room for the longest call (sp_StoreTestResults, 15), so that adding
    // the parameters never moves the list.
    m_parameters.reserve(16);
    // Must stay first: the ODBC call text turns the first parameter into the leading marker, so
    // these two alone give "{? = call name(?)}".
    m_parameters.append(
        {QStringLiteral("@RETURN_VALUE"), CDbParameter::Integer, CDbParameter::ReturnValue, 4, QStringLiteral("0")});
    m_parameters.append({QStringLiteral("@nError"), CDbParameter::Integer, CDbParameter::Output, 0, QStringLiteral("0")});
}

void CDbCall::AddInput(const QString& name, CDbParameter::Type type, int size, const QVariant& value)
{
    m_parameters.append({name, type, CDbParameter::Input, size, value});
}

void CDbCall::AddOutput(const QString& name, CDbParameter::Type type, int size)
{
    // Outputs start as text placeholders: "0" for a number, empty for text.
    m_parameters.append({name, type, CDbParameter::Output, size,
                         type == CDbParameter::Integer ? QStringLiteral("0") : QStringLiteral("")});
}

bool CDbCall::Attempt(CDbError& error, bool& timedOut)
{
    timedOut = false;
    auto work = std::make_shared<CWork>();
    int deadlineMs = 0;
    QString late; // what the operator is told when the deadline passes
    if (s_pTestBackend) {
        // Not the call's to delete.
        work->backend = std::shared_ptr<IDbBackend>(s_pTestBackend, [](IDbBackend*) {});
        deadlineMs = s_nTestDeadlineMs;
        late = CTexts::Format(CTexts::IDS_DB_NO_ANSWER,
                              {QStringLiteral("(test)"), QString::number(deadlineMs / 1000.0)});
    } else {
        // The settings are read afresh for every call: an edit counts at the next one.
        const CDbConnection connection = CDbConnection::FromSettings();
        if (!connection.IsChosen()) {
            error = {QStringLiteral("Morvane"), connection.m_strNotChosen};
            return false;
        }
        deadlineMs = connection.m_nTimeoutS * 1000;
        const QString seconds = QString::number(connection.m_nTimeoutS);
        if (connection.m_bEmbedded) {
            work->backend = std::make_shared<CSqliteBackend>(connection.m_strEmbeddedFile);
            late = CTexts::Format(CTexts::IDS_DB_FILE_NO_ANSWER,
                                  {QDir::toNativeSeparators(connection.m_strEmbeddedFile), seconds});
        } else {
            work->backend = std::make_shared<COdbcBackend>(connection.m_strConnectionString, connection.m_strDriver,
                                                           m_bChangesNothing, connection.m_nLoginTimeoutS);
            late = CTexts::Format(CTexts::IDS_DB_NO_ANSWER, {connection.m_strServer, seconds});
        }
    }
    work->procedure = m_strProcedure;
    work->parameters = m_parameters;

    try {
        std::thread(RunWork, work).detach();
    } catch (const std::system_error& e) {
        error = {QStringLiteral("Morvane"),
                 QStringLiteral("The call of %1 could not be started: %2").arg(m_strProcedure, QString::fromLocal8Bit(e.what()))};
        return false;
    }

    const QDeadlineTimer deadline(deadlineMs, Qt::PreciseTimer);
    {
        const std::lock_guard lock(work->mutex);
        work->waiter = QAbstractEventDispatcher::instance();
    }
    {
        // The station's own clock bounds the call, whatever the driver does;
        // the timer only makes sure the wait wakes up then.
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        wake.start(deadlineMs);

        // From the first second on, the operator sees what the station waits for.
        std::unique_ptr<CWaitNote> note;
        QElapsedTimer waited;
        waited.start();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!note)
                note = std::make_unique<CWaitNote>(CTexts::Load(CTexts::IDS_DB_WAITING));
            // The ticks come about a second apart, a little early or late.
            note->SetSeconds(int((waited.elapsed() + 500) / 1000));
        });
        tick.start(1000);

        // No handler of a phone's message may run inside the call: the
        // sockets' events wait for its end, and their notifiers are not served.
        const CAsyncSocket::CHoldEvents hold;
        QEventLoop loop;
        for (;;) {
            {
                const std::lock_guard lock(work->mutex);
                if (work->done)
                    break;
            }
            if (deadline.hasExpired())
                break;
            loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers
                               | QEventLoop::WaitForMoreEvents);
        }
    }

    const std::lock_guard lock(work->mutex);
    work->waiter = nullptr;
    if (!work->done) {
        // Given up: the thread ends by itself, on handles of its own.
        work->backend->Cancel();
        qCWarning(lcDbCall, "%s gave no answer within %d ms: given up", qUtf8Printable(m_strProcedure), deadlineMs);
        timedOut = true;
        error = {QStringLiteral("Morvane"), late};
        return false;
    }
    m_parameters = work->parameters;
    error = work->error;
    return work->ok;
}

int CDbCall::Execute()
{
    m_bRan = m_bInDoubt = false;
    CDbError error;
    bool timedOut = false;
    bool ok = Attempt(error, timedOut);
    if (!ok && m_bSafeToRepeat && !m_bChangesNothing && (timedOut || error.lostAfterSending)) {
        // It may have run: only a call that knows its own repeat goes out again.
        qCInfo(lcDbCall, "%s failed once sent (%s): sending it again on a new connection",
               qUtf8Printable(m_strProcedure), qUtf8Printable(error.description));
        CDbError again;
        ok = Attempt(again, timedOut);
        if (!ok) {
            error = again;
            m_bInDoubt = true;
        }
    }
    if (ok) {
        const QVariant status = m_parameters.at(1).value;
        if (status.typeId() == QMetaType::Int || status.typeId() == QMetaType::LongLong) {
            m_bRan = true;
            return status.toInt();
        }
        error = {QStringLiteral("Morvane"),
                 QStringLiteral("The procedure %1 left @nError without a number.").arg(m_strProcedure)};
    }
    CMessageBox::Show(CTexts::Format(m_bInDoubt ? CTexts::IDS_DB_IN_DOUBT : CTexts::IDS_DB_ACCESS_ERROR,
                                     {error.source, error.description}),
                      CMessageBox::Error);
    return 1;
}

QString CDbCall::Text(int position) const
{
    // The first added parameter is at 2; a position outside the list gives empty text.
    return m_parameters.value(position).value.toString();
}
