#include "CStationJournal.h"

#include "CDbConnection.h"
#include "CSettings.h"

#include <QFileInfo>

// Information and above: on unless a logging rule turns it off.
Q_LOGGING_CATEGORY(lcJournal, "morvane.journal", QtInfoMsg)

namespace {

// The outer quotes are added after escaping, so a bare quote in the result can only be the end of
// the value.
QString Quoted(const QString& text)
{
    return u'"' + CStationJournal::Printable(text) + u'"';
}

} // namespace

QString CStationJournal::Printable(const QString& text)
{
    QString line;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"') {
            line += u'\\';
            line += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph) {
            // Two hex digits at least: a tab becomes \x09, the line separator U+2028 becomes
            // \x2028. The backslash is escaped above, so a typed \x09 stays distinct from a real
            // tab.
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            line += c;
        }
    }
    return line;
}

QString CStationJournal::StartLine(const QString& version)
{
    const QString settings = CSettings::FilePath();
    QString line = QStringLiteral("Morvane %1 started; settings %2").arg(version, Quoted(settings));
    if (!QFileInfo(settings).isFile())
        line += QStringLiteral(" (not there: every setting empty)");
    // Where the records go, and nothing else: the login and its password
    // stay out of the journal.
    const CDbConnection connection = CDbConnection::FromSettings();
    if (!connection.IsChosen()) {
        line += QStringLiteral("; database: none chosen");
    } else if (connection.m_bEmbedded) {
        line += QStringLiteral("; database: embedded file ") + Quoted(connection.m_strEmbeddedFile);
    } else {
        const QString section = QStringLiteral("DB");
        line += QStringLiteral("; database: server ")
            + Quoted(CSettings::GetProfileString(section, QStringLiteral("Server")).trimmed())
            + QStringLiteral(", database ") + Quoted(CSettings::GetProfileString(section, QStringLiteral("Name")));
    }
    return line;
}

void CStationJournal::WriteStart(const QString& version)
{
    // The line brings its own quotes and escapes; without noquote the stream would quote and
    // escape it again.
    qCInfo(lcJournal).noquote() << StartLine(version);
}

void CStationJournal::Begin(const Labels& labels, const CLinkClock& clock)
{
    m_labels = labels;
    // The wall clock serves only to date the line; the duration comes from the tick count, which a
    // change of the system time does not touch.
    m_start = QDateTime::currentDateTime();
    m_pClock = &clock;
    m_dwStartMs = clock.NowMs();
    m_strStage.clear();
    m_strCourse.clear();
    m_bOpen = true;
}

void CStationJournal::SetStage(const QString& stage)
{
    m_strStage = stage;
}

void CStationJournal::SetCourse(const QString& course)
{
    m_strCourse = course;
}

void CStationJournal::AddToCourse(const QString& more)
{
    m_strCourse += (m_strCourse.isEmpty() ? QString() : QStringLiteral("; ")) + more;
}

void CStationJournal::End(const QString& phoneMAC, bool passed)
{
    // This also covers a call before any Begin, when m_pClock is still null.
    if (!m_bOpen)
        return;
    m_bOpen = false;
    // The last stage stands in when no course was set: stage "keyboard" gives "ended keyboard".
    const QString course = m_strCourse.isEmpty() ? QStringLiteral("ended ") + m_strStage : m_strCourse;
    // The difference of two tick counts, right across the clock's wrap.
    const quint32 durationMs = m_pClock->NowMs() - m_dwStartMs;
    qCInfo(lcJournal).noquote() << RunLine(m_start, durationMs, phoneMAC, m_labels, course, passed);
}

QString CStationJournal::RunLine(const QDateTime& start, qint64 durationMs, const QString& phoneMAC,
                                 const Labels& labels, const QString& course, bool passed)
{
    // The time with its offset from UTC, so lines of stations in other zones,
    // or from both sides of a clock change, still compare.
    const QDateTime local = start.toOffsetFromUtc(start.offsetFromUtc());
    // One arg call fills in all nine texts, so a "%1" typed into a label stays as it is; chained
    // calls would replace it. 12345 ms is written as 12.3 s.
    return QStringLiteral("Test run %1 phone %2 SN %3 MAC1 %4 MAC2 %5 ASN %6: %7; verdict %8; %9 s")
        .arg(local.toString(Qt::ISODate),
             phoneMAC.isEmpty() ? QStringLiteral("unknown") : Printable(phoneMAC), Quoted(labels.strSN),
             Quoted(labels.strMAC1), Quoted(labels.strMAC2), Quoted(labels.strASN), Printable(course),
             passed ? QStringLiteral("OK") : QStringLiteral("Wrong"),
             QString::number(double(durationMs) / 1000.0, 'f', 1));
}
