#pragma once

#include <QDateTime>
#include <QVariant>

// The moment a stored time stands for, whichever backend stored it and in
// whatever form its driver hands it over.
class CStoredTime
{
public:
    // Whose clock a backend's stored times are: UTC (the embedded file's text,
    // PostgreSQL's timestamptz) or the server's own wall clock (SQL Server's
    // SYSDATETIME()), which is taken to be this computer's local time.
    enum class Clock { Utc, Local };

    // In UTC: ISO 8601 text with or without a zone ("T" or a blank between
    // date and time, any fraction), or a QDateTime whose fields are the stored
    // clock's reading, marked local time (and invalid when that reading does
    // not exist as a local time). Invalid when the value is no time, or a
    // reading of the local clock that never showed.
    static QDateTime Moment(const QVariant& value, Clock clock);
    // The embedded file's own form, "2026-03-02T08:15:03.250Z", read without
    // QDateTime's general parser, which costs more than the rest of a row;
    // -1 for any other text.
    static qint64 FastIsoMs(QByteArrayView text);
    // The stored value as a message about it shows it.
    static QString Shown(const QVariant& value);
};
