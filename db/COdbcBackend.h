#pragma once

#include "IDbBackend.h"

#include <memory>

// Stored procedures on a database server through the ODBC driver manager:
// one connection per call, "{? = call name(?,...)}" with every parameter bound
// by position, outputs read once every result of the call has been passed over.
// Where the driver manager pools connections (odbcinst.ini), a connection
// taken from the pool that turns out dead before the call is sent is replaced
// by another; a failure after the call went out is reported, never retried,
// except for a call that changes nothing, which goes out without that check
// and runs again on another connection when its own turns out dead.
class COdbcBackend : public IDbBackend
{
public:
    // The connection string holds the password: it goes to the driver manager
    // and nowhere else.
    // The driver's name is the source of its failures when its messages do not
    // name their component themselves.
    // changesNothing: the procedure only reads, so that running it twice is harmless.
    // loginTimeoutS: the driver's own bound on connecting (0: the driver's default).
    COdbcBackend(const QString& connectionString, const QString& driver, bool changesNothing = false,
                 int loginTimeoutS = 0);

    bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) override;
    // SQLCancel on the running statement, from a thread of its own: the
    // driver may wait for the server to take the cancel.
    void Cancel() override;

    // The statement the call now runs, shared with a cancel that may outlive the call.
    struct CRunning;

    static QString CallText(const QString& procedure, qsizetype parameterCount);

    // The driver's own words for a failure on the handle (an SQLSMALLINT
    // handle type and an SQLHANDLE): each component's name in brackets is the
    // source, the rest the description; what names the step when the driver
    // said nothing.
    static CDbError Diagnostics(short handleType, void* handle, const QString& what, const QString& driver);

private:
    QString m_strConnectionString;
    QString m_strDriver;
    bool m_bChangesNothing = false;
    int m_nLoginTimeoutS = 0;
    std::shared_ptr<CRunning> m_pRunning;
};
