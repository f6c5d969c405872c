#include "CEmbeddedRecords.h"

#include "CSqliteBackend.h"

#include <QSqlDatabase>
#include <QSqlQuery>

QList<QStringList> CEmbeddedRecords::Results(const QString& file)
{
    QList<QStringList> rows;
    CDbError error;
    CSqliteBackend(file).ListResults([&](const QStringList& row) { rows.append(row); }, error);
    return rows;
}

int CEmbeddedRecords::PasswordStatus(const QString& file, const QString& mac)
{
    int status = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT is_set FROM password_status WHERE mac = ?"));
            query.addBindValue(mac);
            if (query.exec() && query.next())
                status = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
    return status;
}
