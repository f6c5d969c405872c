#pragma once

#include "CLinkClock.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

// The station's journal, at the information level in its own category,
// "morvane.journal", which is on by default: started by the desktop or by
// systemd the lines reach the system journal, started from a terminal they
// show there. A line when the station starts, then one per test run. No line
// holds a password, a password hash, or any database setting besides where
// the records go.
Q_DECLARE_LOGGING_CATEGORY(lcJournal)

class CStationJournal
{
public:
    // The four labels as the operator entered them.
    struct Labels {
        QString strSN;
        QString strMAC1;
        QString strMAC2;
        QString strASN;
    };

    // "Morvane 1.0.0.1 started; settings FILE; database: ..." for the
    // settings in force now.
    static QString StartLine(const QString& version);
    static void WriteStart(const QString& version);

    // One test run's line, from its start to its end: where it stands, so
    // that a phone going away can be placed, and how it ended, once known.
    // How long the run took goes by the clock of the run's link, the one its
    // watchdog goes by; it must outlive the run.
    void Begin(const Labels& labels, const CLinkClock& clock);
    void SetStage(const QString& stage);
    const QString& Stage() const { return m_strStage; }
    void SetCourse(const QString& course);
    // More of the course, after a "; ".
    void AddToCourse(const QString& more);
    bool IsOpen() const { return m_bOpen; }
    // Writes the run's line; a run ends once, so later calls write nothing.
    void End(const QString& phoneMAC, bool passed);

    static QString RunLine(const QDateTime& start, qint64 durationMs, const QString& phoneMAC, const Labels& labels,
                           const QString& course, bool passed);
    // Text as one line can hold it: control characters, quotes and
    // backslashes written as escapes, so nothing the operator types or a
    // setting holds can start a line of its own.
    static QString Printable(const QString& text);

private:
    Labels m_labels;
    QDateTime m_start;
    const CLinkClock* m_pClock = nullptr;
    quint32 m_dwStartMs = 0;
    QString m_strStage;
    QString m_strCourse;
    bool m_bOpen = false;
};
