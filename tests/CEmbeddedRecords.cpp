#include "CEmbeddedRecords.h"

#include "CSettings.h"
#include "CSqliteAdmin.h"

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
    settings.close();
    CSettings::SetFile(settings.fileName());
    CSqliteAdmin::CImportResult imported;
    CDbError error;
    return CSqliteAdmin(file).AddEnvelope(asn, hash, false, imported, error);
}

QList<QStringList> CEmbeddedRecords::Results(const QString& file)
{
    QList<QStringList> rows;
    CDbError error;
    CSqliteAdmin(file).ListResults([&](const QStringList& row) { rows.append(row); }, error);
    return rows;
}

namespace {

// The first column of the phone's password status row; invalid when there is none.
QVariant PasswordColumn(const QString& file, const QString& mac, const QString& column)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT %1 FROM password_status WHERE mac = ?").arg(column));
            query.addBindValue(mac);
            if (query.exec() && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
    return value;
}

} // namespace

int CEmbeddedRecords::PasswordStatus(const QString& file, const QString& mac)
{
    const QVariant status = PasswordColumn(file, mac, QStringLiteral("is_set"));
    return status.isValid() ? status.toInt() : -1;
}

QString CEmbeddedRecords::PasswordRun(const QString& file, const QString& mac)
{
    return PasswordColumn(file, mac, QStringLiteral("run_id")).toString();
}
