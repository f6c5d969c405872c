#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the station stored in an embedded database file, read back by tests.
class CEmbeddedRecords
{
public:
    // A new database file in the folder, with one envelope record, and a
    // settings file there that points the station at it; file receives its path.
    static bool Prepare(const QString& folder, const QString& asn, const QString& hash, QString& file);

    // Every stored test result, oldest first, in the backend's result columns.
    static QList<QStringList> Results(const QString& file);
    // The phone's password status (is_set), -1 when none is recorded.
    static int PasswordStatus(const QString& file, const QString& mac);
    // The run whose report the phone's password status is; empty when none.
    static QString PasswordRun(const QString& file, const QString& mac);
};
