#include "COdbcBackend.h"

#include <QLoggingCategory>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcOdbc, "morvane.db.odbc", QtInfoMsg)

struct COdbcBackend::CRunning {
    std::mutex mutex;
    SQLHSTMT stmt = SQL_NULL_HSTMT; // while it may be cancelled
    bool cancelled = false;
};

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters must be UTF-16");

const SQLWCHAR* Wide(const QString& text)
{
    return reinterpret_cast<const SQLWCHAR*>(text.utf16());
}

bool Succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The driver manager (unixODBC 2.3.11, Debian 12's) loses memory each time a
// connection handle it has served from its pool is freed: a plain program
// that frees its handles after each pooled call grew by some 14 KiB a call
// (26 MiB over 1,900 calls), one that keeps them not at all. So the station
// keeps one environment and connection handle for the process, which the
// call that runs takes and hands back. The connection itself is still the
// call's own, opened and closed by it.
struct SpareHandles {
    std::mutex mutex;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

SpareHandles& Spare()
{
    static SpareHandles spare;
    return spare;
}

// Handles of one call: the statement freed and the connection closed however
// the call ends, the environment and connection handles handed back.
// A call abandoned at its deadline keeps the handles it took until it ends
// by itself; a call made meanwhile finds no spare and allocates its own.
struct Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    COdbcBackend::CRunning& running;

    explicit Handles(COdbcBackend::CRunning& r)
        : running(r)
    {
        SpareHandles& spare = Spare();
        const std::lock_guard lock(spare.mutex);
        std::swap(env, spare.env);
        std::swap(dbc, spare.dbc);
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    ~Handles()
    {
        if (Disconnect() && dbc != SQL_NULL_HDBC) {
            SpareHandles& spare = Spare();
            const std::lock_guard lock(spare.mutex);
            if (spare.dbc == SQL_NULL_HDBC) {
                std::swap(env, spare.env);
                std::swap(dbc, spare.dbc);
            }
        }
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Frees the statement and closes the connection. With the driver
    // manager's pooling on, a live connection goes back to the pool and a
    // dead one is closed. False when the connection could not be closed.
    bool Disconnect()
    {
        if (stmt != SQL_NULL_HSTMT) {
            // A cancel under way ends before the statement goes.
            const std::lock_guard lock(running.mutex);
            running.stmt = SQL_NULL_HSTMT;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        stmt = SQL_NULL_HSTMT;
        if (connected && !Succeeded(SQLDisconnect(dbc))) {
            // Only an open transaction keeps a connection from closing.
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            if (!Succeeded(SQLDisconnect(dbc)))
                return false;
        }
        connected = false;
        return true;
    }
};

// Asked of a connection before a call that writes, to find a dead one while
// nothing of the call has been sent; any login may ask it.
const QString kProbe = QStringLiteral("SELECT 1");

// Connections tried for one call. The pool keeps one idle connection for each
// the station had open at once, which is one: after a restart of the server
// the first is dead and the second is new.
constexpr int kConnectAttempts = 3;

// Room for one parameter's value while the statement runs; a text's room is
// its part of the call's one buffer for all texts.
struct Bound {
    SQLINTEGER number = 0;
    QString input;
    SQLWCHAR* text = nullptr;
    qsizetype room = 0; // in characters, the terminating zero included
    SQLLEN indicator = 0;
};

// A parameter's value without a conversion when it holds what it should.
int IntegerOf(const QVariant& value)
{
    return value.typeId() == QMetaType::Int ? *static_cast<const int*>(value.constData()) : value.toInt();
}

} // namespace

// The driver's own words for the failure. Each ODBC component prefixes its
// messages with its name in brackets ("[unixODBC][FreeTDS][SQL Server]"):
// those names are the source, the rest is the description.
CDbError COdbcBackend::Diagnostics(short handleType, void* handle, const QString& what, const QString& driver)
{
    CDbError error;
    QStringList descriptions;
    for (SQLSMALLINT record = 1; handle != nullptr; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(SQLSMALLINT(handleType), SQLHANDLE(handle), record, state, &native, message,
                                            SQLSMALLINT(std::size(message)), &length);
        if (!Succeeded(rc))
            break;
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(message),
                                          std::min<qsizetype>(length, qsizetype(std::size(message)) - 1));
        QString source;
        while (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            if (close < 0)
                break;
            source += text.left(close + 1);
            text.remove(0, close + 1);
        }
        if (error.source.isEmpty())
            error.source = source;
        descriptions.append(QStringLiteral("%1 (SQLSTATE %2)")
                                .arg(text.trimmed(), QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5)));
    }
    if (error.source.isEmpty())
        error.source = driver.isEmpty() ? QStringLiteral("ODBC") : driver;
    error.description = descriptions.isEmpty() ? what + QStringLiteral(" failed without a diagnostic.")
                                               : descriptions.join(u' ');
    return error;
}

COdbcBackend::COdbcBackend(const QString& connectionString, const QString& driver, bool changesNothing,
                           int loginTimeoutS)
    : m_strConnectionString(connectionString)
    , m_strDriver(driver)
    , m_bChangesNothing(changesNothing)
    , m_nLoginTimeoutS(loginTimeoutS)
    , m_pRunning(std::make_shared<CRunning>())
{
}

void COdbcBackend::Cancel()
{
    // The driver may open a connection of its own to the server to cancel
    // (PostgreSQL's does), which waits as long as the server does not answer.
    std::thread([running = m_pRunning] {
        const std::lock_guard lock(running->mutex);
        running->cancelled = true;
        if (running->stmt != SQL_NULL_HSTMT)
            SQLCancel(running->stmt);
    }).detach();
}

QString COdbcBackend::CallText(const QString& procedure, qsizetype parameterCount)
{
    // The return value is the "?=" marker; the other parameters follow in
    // order. Made in one piece: this runs for every call.
    constexpr QLatin1StringView head("{? = call ");
    const qsizetype markers = std::max<qsizetype>(parameterCount - 1, 0);
    QString text(head.size() + procedure.size() + std::max<qsizetype>(2 * markers - 1, 0) + 3, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : head)
        *out++ = QLatin1Char(c);
    out = std::copy(procedure.cbegin(), procedure.cend(), out);
    *out++ = u'(';
    for (qsizetype i = 0; i < markers; ++i) {
        if (i > 0)
            *out++ = u',';
        *out++ = u'?';
    }
    *out++ = u')';
    *out++ = u'}';
    return text;
}

namespace {

bool IsDead(SQLHDBC dbc)
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    return Succeeded(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

// Opens the call's connection and statement, from the pool when the driver
// manager pools connections. With probe, asks the connection a question that
// changes nothing first; "dead" tells whether a failure was a dead connection.
bool Connect(Handles& h, const QString& connectionString, const QString& driver, int loginTimeoutS, bool probe,
             bool& dead, CDbError& error)
{
    dead = false;
    if (!h.Disconnect()) {
        error = {driver.isEmpty() ? QStringLiteral("ODBC") : driver,
                 QStringLiteral("A dead connection from the pool could not be closed.")};
        return false;
    }
    if (h.env == SQL_NULL_HENV) {
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env))) {
            h.env = SQL_NULL_HENV;
            error = {QStringLiteral("ODBC"), QStringLiteral("The ODBC driver manager could not be started.")};
            return false;
        }
        SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (h.dbc == SQL_NULL_HDBC && !Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc))) {
        h.dbc = SQL_NULL_HDBC;
        error = COdbcBackend::Diagnostics(SQL_HANDLE_ENV, h.env, QStringLiteral("Allocating a connection"), driver);
        return false;
    }

    if (loginTimeoutS > 0)
        SQLSetConnectAttr(h.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeoutS)), 0);

    SQLWCHAR completed[16] = {};
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(h.dbc, nullptr, const_cast<SQLWCHAR*>(Wide(connectionString)), SQL_NTS,
                                           completed, SQLSMALLINT(std::size(completed)), &completedLength,
                                           SQL_DRIVER_NOPROMPT);
    if (!Succeeded(rc)) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, h.dbc, QStringLiteral("Connecting"), driver);
        return false;
    }
    h.connected = true;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.stmt))) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, h.dbc, QStringLiteral("Allocating a statement"), driver);
        return false;
    }
    {
        // Given up while it connected: nothing of it goes out.
        const std::lock_guard lock(h.running.mutex);
        if (h.running.cancelled) {
            error = {driver.isEmpty() ? QStringLiteral("ODBC") : driver,
                     QStringLiteral("The call was given up before it was sent.")};
            return false;
        }
        h.running.stmt = h.stmt;
    }
    if (!probe)
        return true;

    // A pooled connection may have died while it waited in the pool (the
    // server ended it, or restarted), and the driver only learns so when it
    // next talks to the server: a question that changes nothing finds out
    // before anything of the call is sent, and only then may another
    // connection be tried.
    if (Succeeded(SQLExecDirectW(h.stmt, const_cast<SQLWCHAR*>(Wide(kProbe)), SQL_NTS))) {
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        return true;
    }
    error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, h.stmt, QStringLiteral("Checking the connection"), driver);
    dead = IsDead(h.dbc);
    return false;
}

} // namespace

namespace {

// One attempt at the call on a connection of its own. "dead" tells whether it
// failed for a dead connection where running it again is harmless.
bool RunOnce(Handles& h, const QString& connectionString, const QString& driver, int loginTimeoutS,
             bool changesNothing, const QString& call, const QString& procedure, QList<CDbParameter>& parameters,
             bool& dead, CDbError& error)
{
    if (!Connect(h, connectionString, driver, loginTimeoutS, !changesNothing, dead, error))
        return false;

    // Any failure from here on may be retried only for a call that changes
    // nothing, and only when the connection is what failed.
    const auto failed = [&](const QString& what, bool sent = false) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, h.stmt, what, driver);
        // SQLSTATE class 08 is a connection exception; the driver may also
        // only mark the connection dead.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const bool connectionState =
            Succeeded(SQLGetDiagRecW(SQL_HANDLE_STMT, h.stmt, 1, state, &native, nullptr, 0, &length))
            && state[0] == u'0' && state[1] == u'8';
        const bool lost = connectionState || IsDead(h.dbc);
        error.lostAfterSending = sent && lost;
        dead = changesNothing && lost;
        return false;
    };
    if (!Succeeded(SQLPrepareW(h.stmt, const_cast<SQLWCHAR*>(Wide(call)), SQL_NTS)))
        return failed(QStringLiteral("Preparing the call"));

    SQLRETURN rc = SQL_SUCCESS;
    // The texts' room first, so that one buffer holds them all.
    std::vector<Bound> bound(size_t(parameters.size()));
    qsizetype units = 0;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const CDbParameter& p = parameters.at(i);
        if (p.type == CDbParameter::Integer)
            continue;
        Bound& b = bound[size_t(i)];
        if (p.direction == CDbParameter::Input)
            b.input = p.value.toString();
        b.room = std::max<qsizetype>(p.size, b.input.size()) + 1;
        units += b.room;
    }
    std::vector<SQLWCHAR> texts(size_t(units), 0);
    units = 0;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const CDbParameter& p = parameters.at(i);
        Bound& b = bound[size_t(i)];
        const SQLSMALLINT direction = p.direction == CDbParameter::Input ? SQL_PARAM_INPUT : SQL_PARAM_OUTPUT;
        if (p.type == CDbParameter::Integer) {
            // An output's value is the driver's to write; it sends nothing of it.
            b.number = p.direction == CDbParameter::Input ? IntegerOf(p.value) : 0;
            rc = SQLBindParameter(h.stmt, SQLUSMALLINT(i + 1), direction, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.number,
                                  0, &b.indicator);
        } else {
            const QString& value = b.input;
            b.text = texts.data() + units;
            units += b.room;
            std::copy(value.utf16(), value.utf16() + value.size(), b.text);
            b.indicator = p.direction == CDbParameter::Input ? SQLLEN(value.size() * sizeof(SQLWCHAR)) : 0;
            rc = SQLBindParameter(h.stmt, SQLUSMALLINT(i + 1), direction, SQL_C_WCHAR, SQL_WVARCHAR,
                                  SQLULEN(std::max(p.size, 1)), 0, b.text, SQLLEN(b.room * sizeof(SQLWCHAR)),
                                  &b.indicator);
        }
        if (!Succeeded(rc)) {
            error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, h.stmt, QStringLiteral("Binding %1").arg(p.name), driver);
            return false;
        }
    }

    rc = SQLExecute(h.stmt);
    if (!Succeeded(rc) && rc != SQL_NO_DATA)
        return failed(QStringLiteral("Running %1").arg(procedure), true);
    // Rows the procedure returns are of no use here; the outputs are complete
    // only once every result has been passed over.
    for (;;) {
        rc = SQLMoreResults(h.stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc))
            return failed(QStringLiteral("Reading the results of %1").arg(procedure), true);
    }

    for (qsizetype i = 0; i < parameters.size(); ++i) {
        CDbParameter& p = parameters[i];
        if (p.direction == CDbParameter::Input)
            continue;
        const Bound& b = bound[size_t(i)];
        if (b.indicator == SQL_NULL_DATA) {
            p.value = QVariant();
        } else if (p.type == CDbParameter::Integer) {
            p.value = int(b.number);
        } else {
            // The indicator counts bytes; never read past the room given.
            const qsizetype length =
                std::min<qsizetype>(qsizetype(b.indicator) / qsizetype(sizeof(SQLWCHAR)), b.room - 1);
            p.value = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.text), std::max<qsizetype>(length, 0));
        }
    }
    qCDebug(lcOdbc) << "ran" << procedure;
    return true;
}

} // namespace

bool COdbcBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    Handles h(*m_pRunning);
    const QString call = CallText(procedure, parameters.size());
    for (int attempt = 1;; ++attempt) {
        // A call that changes nothing goes out unprobed: should its connection
        // turn out dead, running it again on another is harmless. A call that
        // writes is sent only on a connection just seen alive, and once sent
        // is never sent again, since it may have run.
        bool dead = false;
        if (RunOnce(h, m_strConnectionString, m_strDriver, m_nLoginTimeoutS, m_bChangesNothing, call, procedure,
                    parameters, dead, error))
            return true;
        if (!dead || attempt == kConnectAttempts)
            return false;
        // The disconnect at the next turn drops the dead connection from the pool.
        qCInfo(lcOdbc) << "a pooled connection had died; opening another:" << error.description;
    }
}
