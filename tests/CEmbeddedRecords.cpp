/*
 * Sets up an embedded SQLite database with its settings file for a test and reads back what was
 * stored in it. Results goes through the backend class, while PasswordStatus queries the table
 * directly.
 */
#include "CEmbeddedRecords.h"

#include "CSettings.h"
#include "CSqliteBackend.h"

#include <QDir>
#include <QFile>

#include <QSqlDatabase>
#include <QSqlQuery>

bool CEmbeddedRecords::Prepare(const QString& folder, const QString& asn, const QString& hash, QString& file)
{
    file = QDir(folder).filePath(QStringLiteral("station.sqlite"));
    QFile settings(QDir(folder).filePath(QStringLiteral("Brenic.ini")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[DB]\nName=" + file.toUtf8() + '\n') < 0)
        return false;
    // Closing flushes the text to disk before the settings are read from this file.
    settings.close();
    CSettings::SetFile(settings.fileName());
    CSqliteBackend::CImportResult imported;
    CDbError error;
    return CSqliteBackend(file).AddEnvelope(asn, hash, false, imported, error);
}

QList<QStringList> CEmbeddedRecords::Results(const QString& file)
{
    QList<QStringList> rows;
    CDbError error;
    CSqliteBackend(file).ListResults([&](const QStringList& row) { rows.append(row); }, error);
    return rows;
}

int CEmbeddedRecords::PasswordStatus(const QString& file, const QString& mac)
{
    // Stays -1 when the file does not open, the query fails or no row matches.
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
    // Qt wants no handle in use when a connection is removed, hence the inner block that ends db
    // and query first.
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
    return status;
}
