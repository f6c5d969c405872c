#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs SQL through psql on the tests' PostgreSQL, stopping at the first error;
// values go in as psql variables ("name=value"), never into the text.
inline bool RunPsql(const QString& host, const QString& port, const QString& user, const QString& password,
                    const QString& database, const QString& sql, const QStringList& variables)
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password);
    psql.setProcessEnvironment(env);
    QStringList args{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-h"), host, QStringLiteral("-p"), port, QStringLiteral("-U"), user,
                     QStringLiteral("-d"), database};
    for (const QString& v : variables)
        args << QStringLiteral("-v") << v;
    psql.start(QStringLiteral("psql"), args);
    if (!psql.waitForStarted())
        return false;
    psql.write(sql.toUtf8());
    psql.closeWriteChannel();
    return psql.waitForFinished(30000) && psql.exitCode() == 0;
}

// The tests' PostgreSQL, as tools/start-postgres.sh announces it in the
// environment; false when none was started.
inline bool TestServerFromEnvironment(QString& host, QString& port, QString& user, QString& password,
                                      QString& database)
{
    host = qEnvironmentVariable("MORVANE_TEST_PG_HOST");
    port = qEnvironmentVariable("MORVANE_TEST_PG_PORT");
    user = qEnvironmentVariable("MORVANE_TEST_PG_USER");
    password = qEnvironmentVariable("MORVANE_TEST_PG_PASSWORD");
    database = qEnvironmentVariable("MORVANE_TEST_PG_DATABASE");
    return !port.isEmpty();
}
