#include "CResultSource.h"

#include "CDbConnection.h"
#include "CSqliteBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

// Silent unless asked for: QT_LOGGING_RULES="morvane.report.debug=true".
Q_LOGGING_CATEGORY(lcResults, "morvane.report", QtWarningMsg)

// How each backend's schema names the same things. The two times are
// expressions: each server hands its time over as text that says which clock
// it is, so that no driver turns it into a local time on the way (Qt's ODBC
// driver would: a UTC reading in the hour a local clock skips comes back as
// an invalid time).
struct CResultSource::CNames {
    const char16_t* tests;
    const char16_t* id;
    const char16_t* testedAt;
    const char16_t* mac;
    const char16_t* mac2;
    const char16_t* asn;
    const char16_t* sn;
    const char16_t* keys;
    const char16_t* leds;
    const char16_t* audio;
    const char16_t* display;
    const char16_t* mac1Ok;
    const char16_t* mac2Ok;
    const char16_t* snOk;
    const char16_t* asnOk;
    const char16_t* passwords;
    const char16_t* passwordMac;
    const char16_t* passwordSet;
    const char16_t* passwordAt;
    const char16_t* runId;
};

namespace {

const CResultSource::CNames kEmbedded = {
    u"test_result", u"id", u"tested_at", u"mac", u"mac2", u"asn", u"sn", u"keys", u"leds", u"audio", u"display",
    u"mac1_ok", u"mac2_ok", u"sn_ok", u"asn_ok", u"password_history", u"mac", u"is_set", u"set_at", u"run_id",
};
// UTC in the embedded file's own form, as list-results writes it; the few
// values to_char has no text for (infinity) as PostgreSQL writes them.
const CResultSource::CNames kPostgreSql = {
    u"test_results", u"id",
    u"COALESCE(to_char(tested_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), tested_at::text)",
    u"mac", u"mac2", u"asn", u"sn", u"keys", u"leds", u"audio", u"display",
    u"is_mac1_ok", u"is_mac2_ok", u"is_sn_ok", u"is_asn_ok", u"password_history", u"mac", u"pwd_set",
    u"COALESCE(to_char(set_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), set_at::text)",
    u"run_id",
};
// The server's clock, without a zone.
const CResultSource::CNames kSqlServer = {
    u"dbo.TestResults", u"ID", u"CONVERT(nvarchar(30), TestedAt, 126)", u"MAC", u"MAC2", u"ASN", u"SN", u"nKeys",
    u"nLeds", u"nAudio", u"nDisplay", u"IsMAC1OK", u"IsMAC2OK", u"IsSNOK", u"IsASNOK", u"dbo.PasswordHistory", u"MAC",
    u"PwdSet", u"CONVERT(nvarchar(30), SetAt, 126)",
    u"RunID",
};

QString N(const char16_t* name)
{
    return QString::fromUtf16(name);
}

QString Describe(const QSqlError& e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.trimmed();
}

// The embedded file's own form, "2026-03-02T08:15:03.250Z", read without
// QDateTime's general parser, which costs more than the rest of a row.
bool IsFastIso(const QString& text)
{
    return text.size() == 24 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':'
        && text[16] == u':' && text[19] == u'.' && text[23] == u'Z';
}

QDateTime FastIso(const QString& text)
{
    if (!IsFastIso(text))
        return {};
    const auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2), ms = number(20, 3);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0)
        return {};
    const qint64 day = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return QDateTime::fromMSecsSinceEpoch(((day * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms, Qt::UTC);
}

// A reading of the given clock, as a moment. A local reading that the clock
// never showed (skipped when it sprang forward) is none.
QDateTime Reading(const QDate& date, const QTime& time, CResultSource::Clock clock)
{
    if (!date.isValid() || !time.isValid())
        return {};
    if (clock == CResultSource::Clock::Utc)
        return QDateTime(date, time, Qt::UTC);
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid() || local.date() != date || local.time() != time)
        return {};
    return local.toUTC();
}

// "2026-03-29T02:30:00.000Z", "2026-03-29 02:30:00.25+00", "2026-03-07T21:30:00-05:00",
// "2026-01-15T23:30:00.123" (the clock's own): the forms the backends write.
QDateTime FromText(const QString& text, CResultSource::Clock clock)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4,})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})"
                                                        "(?::(\\d{2})(?:[.,](\\d+))?)?"
                                                        "\\s*(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const auto number = [&](int group) { return m.capturedView(group).toInt(); };
    const QString fraction = m.captured(7).left(3).leftJustified(3, u'0');
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    if (!m.capturedView(8).isEmpty())
        return Reading(date, time, CResultSource::Clock::Utc);
    if (m.capturedView(9).isEmpty())
        return Reading(date, time, clock);
    const int offset = (number(10) * 60 + number(11)) * 60;
    if (number(10) > 15 || number(11) > 59 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::OffsetFromUTC, m.capturedView(9) == u"-" ? -offset : offset).toUTC();
}

// The stored value as the message about it shows it.
QString Shown(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::QDateTime) {
        // Its own text is empty when the local clock never showed it.
        const QDateTime at = value.toDateTime();
        return at.date().toString(Qt::ISODate) + u' ' + at.time().toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    return value.toString();
}

// Booleans come back as numbers, or as text from drivers that send them so.
bool IsTrue(const QVariant& value)
{
    const QString text = value.toString().trimmed().toLower();
    return text == u"1" || text == u"t" || text == u"true";
}

QString UniqueName()
{
    static std::atomic<quint64> s_next{0};
    return QStringLiteral("morvane-report-%1").arg(++s_next);
}

} // namespace

QDateTime CResultSource::StoredMoment(const QVariant& value, Clock clock)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime at = value.toDateTime();
        // A local time's fields are the reading itself, even where it is invalid.
        if (at.timeSpec() == Qt::LocalTime)
            return Reading(at.date(), at.time(), clock);
        return at.isValid() ? at.toUTC() : QDateTime();
    }
    const QString text = value.toString();
    const QDateTime fast = FastIso(text);
    return fast.isValid() ? fast : FromText(text, clock);
}

CResultSource::CResultSource() = default;

CResultSource::~CResultSource()
{
    if (m_strConnection.isEmpty())
        return;
    QSqlDatabase::database(m_strConnection, false).close();
    QSqlDatabase::removeDatabase(m_strConnection);
}

bool CResultSource::Open(const CDbConnection& connection, QString& error)
{
    const QString driver = connection.m_bEmbedded ? QStringLiteral("QSQLITE") : QStringLiteral("QODBC");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = connection.m_bEmbedded
            ? QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed.")
            : QStringLiteral("Qt's ODBC driver (QODBC, Debian package libqt6sql6-odbc) is not installed.");
        return false;
    }
    if (!connection.IsChosen()) {
        error = connection.m_strNotChosen;
        return false;
    }
    // Reading never creates: a mistyped name must not look like an empty factory.
    if (connection.m_bEmbedded && !QFileInfo(connection.m_strEmbeddedFile).isFile()) {
        error = CSqliteBackend::NoDatabase(connection.m_strEmbeddedFile);
        return false;
    }

    m_strConnection = UniqueName();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_strConnection);
    if (connection.m_bEmbedded) {
        db.setDatabaseName(connection.m_strEmbeddedFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db.setDatabaseName(connection.m_strConnectionString); // holds the password: shown nowhere
    }
    if (!db.open()) {
        error = connection.m_bEmbedded
            ? QStringLiteral("Cannot open %1: %2")
                  .arg(QDir::toNativeSeparators(connection.m_strEmbeddedFile), Describe(db.lastError()))
            : QStringLiteral("Cannot connect to the database server: %1").arg(Describe(db.lastError()));
        return false;
    }

    if (connection.m_bEmbedded) {
        m_pNames = &kEmbedded;
        m_eClock = Clock::Utc;
    } else if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        m_pNames = &kPostgreSql;
        m_eClock = Clock::Utc;
    } else if (db.driver()->dbmsType() == QSqlDriver::MSSqlServer) {
        m_pNames = &kSqlServer;
        m_eClock = Clock::Local;
    } else {
        error = QStringLiteral("The database server is neither PostgreSQL nor SQL Server.");
        return false;
    }
    // A database of an earlier version, not yet brought up to date (a
    // report never changes it), has no run identifiers: its tests are read
    // without them.
    QSqlQuery probe(db);
    m_bRunIds = probe.exec(QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(N(m_pNames->runId), N(m_pNames->tests)));
    // An embedded file of before the password history knows each phone's
    // last status only: that is all it can tell.
    m_strPasswords = N(m_pNames->passwords);
    if (connection.m_bEmbedded && !probe.exec(QStringLiteral("SELECT 1 FROM password_history WHERE 1 = 0")))
        m_strPasswords = QStringLiteral("password_status");
    qCDebug(lcResults) << "reading results through" << driver << (m_bRunIds ? "with" : "without") << "run identifiers";
    return true;
}

bool CResultSource::ReadTests(const QString& phone,
                              const std::function<void(const CResultRecord& record, const QDateTime& testedAt)>& row,
                              QString& error, bool allLabels)
{
    const CNames& n = *m_pNames;
    const QString none = QStringLiteral("NULL");
    QString sql = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7, %8, %9")
                      .arg(N(n.id), N(n.testedAt), N(n.mac), allLabels ? N(n.mac2) : none, allLabels ? N(n.asn) : none,
                           N(n.sn), N(n.keys), N(n.leds), N(n.audio))
        + QStringLiteral(", %1, %2, %3, %4, %5, %6 FROM %7")
              .arg(N(n.display), N(n.mac1Ok), N(n.mac2Ok), N(n.snOk), N(n.asnOk),
                   allLabels && m_bRunIds ? N(n.runId) : none, N(n.tests));
    if (!phone.isEmpty())
        sql += QStringLiteral(" WHERE UPPER(%1) = ? OR UPPER(%2) = ?").arg(N(n.mac), N(n.sn));
    // In the order they were stored; the readers put them in time order themselves.
    sql += QStringLiteral(" ORDER BY %1").arg(N(n.id));

    QSqlQuery query(QSqlDatabase::database(m_strConnection, false));
    query.setForwardOnly(true);
    const auto failed = [&] {
        error = QStringLiteral("Cannot read the test results: %1").arg(Describe(query.lastError()));
        return false;
    };
    if (!query.prepare(sql))
        return failed();
    if (!phone.isEmpty()) {
        query.addBindValue(phone.toUpper());
        query.addBindValue(phone.toUpper());
    }
    if (!query.exec())
        return failed();
    // The record's raw columns; the password status (14) is not read here.
    QVariantList values(16);
    while (query.next()) {
        for (int i = 0; i < 14; ++i)
            values[i] = query.value(i);
        values[15] = query.value(14);
        const QDateTime testedAt = StoredMoment(values[1], m_eClock);
        if (!testedAt.isValid()) {
            error = QStringLiteral("Test result %1 has no readable time (%2).")
                        .arg(QString::number(values[0].toLongLong()), Shown(values[1]));
            return false;
        }
        // Text in the embedded file's form already is ISO 8601 in UTC, and writing it again costs more than the row.
        if (values[1].typeId() != QMetaType::QString || !IsFastIso(values[1].toString()))
            values[1] = testedAt.toString(Qt::ISODateWithMs);
        row(CResultRecord::FromRow(values), testedAt);
    }
    if (query.lastError().isValid())
        return failed();
    return true;
}

bool CResultSource::ReadPasswordSets(const QString& mac,
                                     const std::function<void(const QString& mac, const QDateTime& at)>& row,
                                     QString& error)
{
    const CNames& n = *m_pNames;
    QString sql = QStringLiteral("SELECT %1, %2, %3 FROM %4")
                      .arg(N(n.passwordMac), N(n.passwordSet), N(n.passwordAt), m_strPasswords);
    if (!mac.isEmpty())
        sql += QStringLiteral(" WHERE UPPER(%1) = ?").arg(N(n.passwordMac));
    QSqlQuery query(QSqlDatabase::database(m_strConnection, false));
    query.setForwardOnly(true);
    const auto failed = [&] {
        error = QStringLiteral("Cannot read the password confirmations: %1").arg(Describe(query.lastError()));
        return false;
    };
    if (!query.prepare(sql))
        return failed();
    if (!mac.isEmpty())
        query.addBindValue(mac.toUpper());
    if (!query.exec())
        return failed();
    while (query.next()) {
        // A status taken back (the phone got another envelope) confirms nothing.
        if (!IsTrue(query.value(1)))
            continue;
        const QDateTime at = StoredMoment(query.value(2), m_eClock);
        if (at.isValid())
            row(query.value(0).toString(), at);
    }
    if (query.lastError().isValid())
        return failed();
    return true;
}
