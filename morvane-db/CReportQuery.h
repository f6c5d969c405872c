#pragma once

#include "CReport.h"

#include <QString>
#include <QVariantList>

#include <functional>

// The production report counted by the database: the per-period figures, the
// failure causes and the keys left unpressed come back as a few rows of sums,
// whatever the number of stored tests. Only the tests of the range are read,
// and of the phones tested in it whether they were tested before and their
// first test after; the program lays the sums out as a CReport::CResult.
//
// The statements run through one callback, so that any connection that runs
// SQL with values bound by position ("?") serves.
class CReportQuery
{
public:
    enum class Dialect { Embedded, PostgreSql, SqlServer };

    using CEach = std::function<void(const QVariantList& row)>;
    // Runs one statement with its values (texts and whole numbers), handing
    // over each row's columns; false with a message when it fails.
    using CQuery = std::function<bool(const QString& sql, const QVariantList& values, const CEach& each, QString& error)>;

    CReportQuery(Dialect dialect, CQuery query);

    // The report of the options' range; false with a message when the
    // options cannot be reported or the database cannot be read.
    bool Run(const CReport::COptions& options, CReport::CResult& result, QString& error);

    struct CNames; // the dialect's names and fragments

private:
    bool FindPasswords(QString& error);
    bool Range(const CReport::COptions& options, QDateTime& from, QDateTime& to, QString& error);
    // bounds: the periods' starts and the last one's end; earlier, later:
    // there may be tests before and after the range.
    bool Count(const QDateTime& from, const QDateTime& to, bool earlier, bool later, std::vector<qint64> bounds,
               CReport::CResult& result, QString& error);
    bool UnreadableTime(qint64 id, QString& error);
    QString Moment(qint64 ms) const; // a moment as the statements take it
    QDateTime Stored(const QVariant& value) const; // a stored time as the statements give it
    QString FiguresSql(bool earlier, bool later) const;

    Dialect m_eDialect;
    CQuery m_query;
    const CNames* m_pNames;
    QString m_strPasswords; // the table of password reports
    bool m_bPasswordsFound = false;
};
