#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the station stored in an embedded database file, read back by tests.
class CEmbeddedRecords
{
public:
    // Every stored test result, oldest first, in the backend's result columns.
    static QList<QStringList> Results(const QString& file);
    // The phone's password status (is_set), -1 when none is recorded.
    static int PasswordStatus(const QString& file, const QString& mac);
};
