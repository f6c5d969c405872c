/*
 * Runs SQL statements over one ODBC connection and hands result rows back as text. Open must
 * succeed before a statement runs; it keeps the environment and connection handles in members,
 * which the destructor releases in reverse order. Exec and Query both go through Run, which binds
 * the values, executes, then walks the results. Begin, Commit and Rollback work by switching the
 * connection's autocommit mode, and m_bInTransaction tells the destructor whether work is still
 * open.
 */
#include "COdbcSession.h"

#include "COdbcBackend.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <vector>

namespace {

// Wide and Run reinterpret pointers between the two types without converting the text, so a driver
// manager with 4-byte wide characters must stop the build here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters must be UTF-16");

bool Succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The pointer leads into text's own null-terminated buffer, so it is good only while that QString
// lives unchanged. The const_cast is needed because ODBC declares input strings as non-const.
SQLWCHAR* Wide(const QString& text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
}

// A statement handle freed however the statement ends.
struct CStatement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~CStatement()
    {
        if (h != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

// Room for one bound value while the statement runs.
struct CBound {
    SQLINTEGER number = 0;
    std::vector<SQLWCHAR> text;
    SQLLEN indicator = 0;
};

} // namespace

COdbcSession::COdbcSession(const QString& connectionString, const QString& driver)
    : m_strConnectionString(connectionString)
    , m_strDriver(driver)
{
}

COdbcSession::~COdbcSession()
{
    // The order matters: ODBC refuses to disconnect while a transaction is open, and the
    // environment can be freed only after its connection. Each step has its own test because Open
    // may have stopped at any point.
    if (m_bInTransaction)
        Rollback();
    if (m_bConnected)
        SQLDisconnect(SQLHDBC(m_hDbc));
    if (m_hDbc)
        SQLFreeHandle(SQL_HANDLE_DBC, SQLHDBC(m_hDbc));
    if (m_hEnv)
        SQLFreeHandle(SQL_HANDLE_ENV, SQLHENV(m_hEnv));
}

bool COdbcSession::Open(CDbError& error)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        error = {QStringLiteral("ODBC"), QStringLiteral("The ODBC driver manager could not be started.")};
        return false;
    }
    // Handles go into the members as soon as they exist, so that the destructor frees them even
    // when a later step fails.
    m_hEnv = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_ENV, env, QStringLiteral("Allocating a connection"), m_strDriver);
        return false;
    }
    m_hDbc = dbc;
    // The driver writes the completed connection string here, and nothing reads it. A longer one
    // is cut off with SQL_SUCCESS_WITH_INFO, which Succeeded accepts.
    SQLWCHAR completed[16] = {};
    SQLSMALLINT completedLength = 0;
    if (!Succeeded(SQLDriverConnectW(dbc, nullptr, Wide(m_strConnectionString), SQL_NTS, completed,
                                     SQLSMALLINT(std::size(completed)), &completedLength, SQL_DRIVER_NOPROMPT))) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("Connecting"), m_strDriver);
        return false;
    }
    m_bConnected = true;
    return true;
}

bool COdbcSession::Exec(const QString& sql, const QVariantList& values, CDbError& error)
{
    return Run(sql, values, nullptr, error);
}

bool COdbcSession::Query(const QString& sql, const QVariantList& values,
                         const std::function<void(const QVariantList&)>& row, CDbError& error)
{
    return Run(sql, values, &row, error);
}

bool COdbcSession::Run(const QString& sql, const QVariantList& values,
                       const std::function<void(const QVariantList&)>* row, CDbError& error)
{
    CStatement stmt;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, SQLHDBC(m_hDbc), &stmt.h))) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, m_hDbc, QStringLiteral("Allocating a statement"), m_strDriver);
        return false;
    }
    // Sized once and not grown afterwards: SQLBindParameter stores only the addresses of these
    // buffers, and the driver reads them at SQLExecDirectW, so a reallocation in between would
    // leave dangling pointers.
    std::vector<CBound> bound(size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        CBound& b = bound[size_t(i)];
        SQLRETURN rc;
        if (value.typeId() == QMetaType::Int) {
            b.number = value.toInt();
            rc = SQLBindParameter(stmt.h, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                  &b.number, 0, &b.indicator);
        } else {
            const QString text = value.toString();
            b.text.assign(size_t(text.size() + 1), 0);
            std::copy(text.utf16(), text.utf16() + text.size(), b.text.begin());
            b.indicator = value.isNull() ? SQL_NULL_DATA : SQLLEN(text.size() * sizeof(SQLWCHAR));
            // The column size is in characters and at least 1, because drivers may reject 0 for an
            // empty text. The other lengths are in bytes: "abc" gives size 3, indicator 6 and,
            // with the terminator, buffer length 8.
            rc = SQLBindParameter(stmt.h, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                  SQLULEN(std::max<qsizetype>(text.size(), 1)), 0, b.text.data(),
                                  SQLLEN(b.text.size() * sizeof(SQLWCHAR)), &b.indicator);
        }
        if (!Succeeded(rc)) {
            error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, stmt.h, QStringLiteral("Binding value %1").arg(i + 1),
                                              m_strDriver);
            return false;
        }
    }
    SQLRETURN rc = SQLExecDirectW(stmt.h, Wide(sql), SQL_NTS);
    // An UPDATE or DELETE that matches no row answers SQL_NO_DATA in ODBC 3, which counts as
    // success here.
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, stmt.h, QStringLiteral("Running a statement"), m_strDriver);
        return false;
    }
    // Every result of the statement is passed over, so that an error in a
    // later part of a batch is not missed; rows are read from the first.
    bool first = true;
    for (;;) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt.h, &columns);
        // A result without columns, such as an update count, leaves first set: after an UPDATE
        // followed by a SELECT, the SELECT's rows still reach the caller.
        if (columns > 0) {
            for (;;) {
                rc = SQLFetch(stmt.h);
                if (rc == SQL_NO_DATA)
                    break;
                if (!Succeeded(rc)) {
                    error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, stmt.h, QStringLiteral("Reading rows"),
                                                      m_strDriver);
                    return false;
                }
                QVariantList fields;
                for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
                    QString text;
                    bool isNull = false;
                    // Long values come in pieces.
                    for (;;) {
                        SQLWCHAR piece[512];
                        SQLLEN length = 0;
                        rc = SQLGetData(stmt.h, c, SQL_C_WCHAR, piece, sizeof(piece), &length);
                        if (rc == SQL_NO_DATA)
                            break;
                        if (!Succeeded(rc)) {
                            error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, stmt.h, QStringLiteral("Reading a value"),
                                                              m_strDriver);
                            return false;
                        }
                        if (length == SQL_NULL_DATA) {
                            isNull = true;
                            break;
                        }
                        const qsizetype room = qsizetype(std::size(piece)) - 1;
                        // length is what was left before this call, in bytes, not what fitted. A
                        // value of 1000 units reports 2000, so 511 are taken and the terminator is
                        // skipped; the next call reports 978, giving the last 489 and SQL_SUCCESS,
                        // which ends the loop.
                        const qsizetype units = length == SQL_NO_TOTAL || length / qsizetype(sizeof(SQLWCHAR)) > room
                            ? room
                            : length / qsizetype(sizeof(SQLWCHAR));
                        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(piece), units);
                        if (rc == SQL_SUCCESS)
                            break;
                    }
                    fields.append(isNull ? QVariant() : QVariant(text));
                }
                // Rows are handed over as they are read, so the caller may already have some when
                // a later error makes Run return false.
                if (row && first)
                    (*row)(fields);
            }
            first = false;
        }
        rc = SQLMoreResults(stmt.h);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc)) {
            error = COdbcBackend::Diagnostics(SQL_HANDLE_STMT, stmt.h, QStringLiteral("Running a statement"),
                                              m_strDriver);
            return false;
        }
    }
    return true;
}

bool COdbcSession::Begin(CDbError& error)
{
    // Only autocommit is switched off; the driver opens the transaction with the next statement.
    if (!Succeeded(SQLSetConnectAttr(SQLHDBC(m_hDbc), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, m_hDbc, QStringLiteral("Starting a transaction"), m_strDriver);
        return false;
    }
    m_bInTransaction = true;
    return true;
}

bool COdbcSession::Commit(CDbError& error)
{
    const bool ok = Succeeded(SQLEndTran(SQL_HANDLE_DBC, SQLHDBC(m_hDbc), SQL_COMMIT));
    if (!ok) {
        // Taken before Rollback, whose own calls on the same handle would replace the diagnostics.
        error = COdbcBackend::Diagnostics(SQL_HANDLE_DBC, m_hDbc, QStringLiteral("Committing"), m_strDriver);
        Rollback();
        return false;
    }
    SQLSetConnectAttr(SQLHDBC(m_hDbc), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    m_bInTransaction = false;
    return true;
}

void COdbcSession::Rollback()
{
    // The rollback has to come first, because ODBC commits an open transaction when autocommit is
    // switched back on.
    SQLEndTran(SQL_HANDLE_DBC, SQLHDBC(m_hDbc), SQL_ROLLBACK);
    SQLSetConnectAttr(SQLHDBC(m_hDbc), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    m_bInTransaction = false;
}
