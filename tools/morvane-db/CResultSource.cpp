/*
 * Reads test results and password confirmations through a Qt SQL connection private to each
 * object. Open picks the driver, connects, and settles three things the readers depend on: the
 * table and column names, the way times are stored, and whether run identifiers exist. ReadTests
 * and ReadPasswordSets then build a SELECT from those names, convert times to UTC and hand each
 * row to a callback as it arrives. They need an Open that returned true, since they use the names
 * without a check.
 */
#include "CResultSource.h"

#include "CDbConnection.h"
#include "CSqliteBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

// Silent unless asked for: QT_LOGGING_RULES="morvane.report.debug=true".
Q_LOGGING_CATEGORY(lcResults, "morvane.report", QtWarningMsg)

// How each backend's schema names the same things.
struct CResultSource::CNames {
    // The tables below fill these fields by position. All have the same type, so a name in the
    // wrong place still compiles and reads the wrong column; a new field needs its entry at the
    // same position in all three tables.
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
    u"mac1_ok", u"mac2_ok", u"sn_ok", u"asn_ok", u"password_status", u"mac", u"is_set", u"set_at", u"run_id",
};
const CResultSource::CNames kPostgreSql = {
    u"test_results", u"id", u"tested_at", u"mac", u"mac2", u"asn", u"sn", u"keys", u"leds", u"audio", u"display",
    u"is_mac1_ok", u"is_mac2_ok", u"is_sn_ok", u"is_asn_ok", u"password_history", u"mac", u"pwd_set", u"set_at",
    u"run_id",
};
const CResultSource::CNames kSqlServer = {
    u"dbo.TestResults", u"ID", u"TestedAt", u"MAC", u"MAC2", u"ASN", u"SN", u"nKeys", u"nLeds", u"nAudio",
    u"nDisplay", u"IsMAC1OK", u"IsMAC2OK", u"IsSNOK", u"IsASNOK", u"dbo.PasswordHistory", u"MAC", u"PwdSet",
    u"SetAt", u"RunID",
};

// How the backend's times come back.
enum TimeKind {
    TimeIsoText, // the embedded file: ISO 8601 text in UTC
    TimeUtc,     // a timestamp read in a session set to UTC
    TimeLocal,   // a timestamp in the server's local time, as SQL Server's SYSDATETIME() gives it
};

QString N(const char16_t* name)
{
    return QString::fromUtf16(name);
}

// Prefers the database's own message and falls back to Qt's general text when the driver gives
// none.
QString Describe(const QSqlError& e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.trimmed();
}

// The embedded file's own form, "2026-03-02T08:15:03.250Z", read without
// QDateTime's general parser, which costs more than the rest of a row.
QDateTime FastIso(const QString& text)
{
    // The exact length and the separators make the fixed offsets below valid. Text of another
    // shape gives an invalid time, which sends ToUtc to the general parser.
    if (text.size() != 24 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':' || text[19] != u'.' || text[23] != u'Z')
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
    // Days since 1970 come from the difference of two Julian day numbers. As day is 64 bits wide,
    // so is the whole sum: 1970-01-02T00:00:01.500Z has day 1 and gives 86400000 + 1000 + 500 =
    // 86401500 ms.
    const qint64 day = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return QDateTime::fromMSecsSinceEpoch(((day * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms, Qt::UTC);
}

// Brings a stored time to UTC by the rule of its TimeKind; the result is invalid when the value
// cannot be read as a time.
QDateTime ToUtc(const QVariant& value, int kind)
{
    if (kind == TimeIsoText) {
        const QDateTime fast = FastIso(value.toString());
        if (fast.isValid())
            return fast;
        // Other ISO spellings end up here. One with an offset is converted, so 10:15:03+02:00
        // becomes 08:15:03 UTC; one without a zone keeps its clock reading.
        QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (at.isValid() && at.timeSpec() == Qt::LocalTime)
            at.setTimeSpec(Qt::UTC); // written without a zone: UTC all the same
        return at.toUTC();
    }
    const QDateTime read = value.toDateTime();
    if (!read.isValid())
        return {};
    // The session already delivers UTC, so the date and time are kept and only relabelled: 08:15
    // read is 08:15 UTC. Converting here would shift them by the local offset.
    if (kind == TimeUtc)
        return QDateTime(read.date(), read.time(), Qt::UTC);
    // The clock reading is taken in the time zone of the machine running this code, so that zone
    // has to be the server's.
    return QDateTime(read.date(), read.time(), Qt::LocalTime).toUTC();
}

// Booleans come back as numbers, or as text from drivers that send them so.
bool IsTrue(const QVariant& value)
{
    // A NULL becomes empty text and so counts as false, as does any word other than these three.
    const QString text = value.toString().trimmed().toLower();
    return text == u"1" || text == u"t" || text == u"true";
}

// Connection names are shared by the whole process, and adding a second connection under a used
// name would replace the first. The atomic counter keeps names apart across threads too; the first
// is morvane-report-1.
QString UniqueName()
{
    static std::atomic<quint64> s_next{0};
    return QStringLiteral("morvane-report-%1").arg(++s_next);
}

} // namespace

CResultSource::CResultSource() = default;

CResultSource::~CResultSource()
{
    if (m_strConnection.isEmpty())
        return;
    // The handle is a temporary that is gone at the end of this statement. Qt wants no handle left
    // in use when removeDatabase runs, so it must not be kept in a variable here.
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

    // Stored before the connection is opened, so the destructor also removes one that failed to
    // open.
    m_strConnection = UniqueName();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_strConnection);
    if (connection.m_bEmbedded) {
        db.setDatabaseName(connection.m_strEmbeddedFile);
        // Connect options count only when set before open(). The timeout lets a read wait up to 10
        // seconds while another process holds the file locked.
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
        // ODBC is only the way to the server, so which server it is gets asked of the driver once
        // the connection is open.
        m_nTimeKind = TimeIsoText;
    } else if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        m_pNames = &kPostgreSql;
        m_nTimeKind = TimeUtc;
        QSqlQuery zone(db);
        // This setting lives in the session. The readers fetch the same connection by name, so it
        // holds for them, and TimeUtc rests on it.
        if (!zone.exec(QStringLiteral("SET TIME ZONE 'UTC'"))) {
            error = QStringLiteral("Cannot set the session's time zone: %1").arg(Describe(zone.lastError()));
            return false;
        }
    } else if (db.driver()->dbmsType() == QSqlDriver::MSSqlServer) {
        m_pNames = &kSqlServer;
        m_nTimeKind = TimeLocal;
    } else {
        error = QStringLiteral("The database server is neither PostgreSQL nor SQL Server.");
        return false;
    }
    // A database of an earlier version, not yet brought up to date (a
    // report never changes it), has no run identifiers: its tests are read
    // without them.
    QSqlQuery probe(db);
    // The condition matches no row, so the probe only tests whether the statement is accepted. Its
    // failure is an answer and not an error of Open.
    m_bRunIds = probe.exec(QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(N(m_pNames->runId), N(m_pNames->tests)));
    qCDebug(lcResults) << "reading results through" << driver << (m_bRunIds ? "with" : "without") << "run identifiers";
    return true;
}

bool CResultSource::ReadTests(const QString& phone,
                              const std::function<void(const CResultRecord& record, const QDateTime& testedAt)>& row,
                              QString& error, bool allLabels)
{
    const CNames& n = *m_pNames;
    const QString none = QStringLiteral("NULL");
    // The statement is built in two parts because a multi-argument arg() takes at most nine
    // strings. A column that is left out is replaced by NULL, so the others keep their positions:
    // id is 0, audio 8, display 9 and the run identifier 14.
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
    // Rows are passed on one at a time and never revisited, so the driver need not keep them; this
    // has to be set before the query runs.
    query.setForwardOnly(true);
    const auto failed = [&] {
        error = QStringLiteral("Cannot read the test results: %1").arg(Describe(query.lastError()));
        return false;
    };
    if (!query.prepare(sql))
        return failed();
    // The condition has two positional placeholders, so the same text is bound twice, upper-cased
    // like the columns it is compared with.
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
        // The SELECT has no password status, so its column 14, the run identifier, moves to place
        // 15 of the record and place 14 stays null.
        values[15] = query.value(14);
        const QDateTime testedAt = ToUtc(values[1], m_nTimeKind);
        // One unreadable time ends the whole read. Rows already handed to the callback stay
        // delivered, so a caller has to discard them when false comes back.
        if (!testedAt.isValid()) {
            error = QStringLiteral("Test result %1 has no readable time (%2).")
                        .arg(values[0].toLongLong())
                        .arg(values[1].toString());
            return false;
        }
        // The embedded file's text already is ISO 8601 in UTC, and writing it again costs more than the row.
        if (m_nTimeKind != TimeIsoText || values[1].toString().size() != 24)
            values[1] = testedAt.toString(Qt::ISODateWithMs);
        row(CResultRecord::FromRow(values), testedAt);
    }
    // next() returns false both at the end of the rows and on an error while fetching; only
    // lastError tells a complete read from one cut short.
    if (query.lastError().isValid())
        return failed();
    return true;
}

bool CResultSource::ReadPasswordSets(const QString& mac,
                                     const std::function<void(const QString& mac, const QDateTime& at)>& row,
                                     QString& error)
{
    const CNames& n = *m_pNames;
    // No order is requested, so confirmations may arrive in any; CPhoneHistory sorts them before
    // use.
    QString sql = QStringLiteral("SELECT %1, %2, %3 FROM %4")
                      .arg(N(n.passwordMac), N(n.passwordSet), N(n.passwordAt), N(n.passwords));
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
        const QDateTime at = ToUtc(query.value(2), m_nTimeKind);
        // A confirmation without a readable time is passed over, whereas ReadTests stops at such a
        // row. The MAC goes out as stored, so a map built for CPhoneHistory needs it upper-cased
        // by the caller.
        if (at.isValid())
            row(query.value(0).toString(), at);
    }
    if (query.lastError().isValid())
        return failed();
    return true;
}
