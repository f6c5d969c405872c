#include "CReportQuery.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcReportQuery, "morvane.report.query", QtWarningMsg)

// How each backend names the same things, as SQL fragments. Every stored
// time is compared at the millisecond, as the report shows it.
struct CReportQuery::CNames {
    const char* tests;
    const char* id;
    const char* testedAt; // the column, for the range: its index serves
    const char* time;     // a test's time as compared and ordered
    const char* mac;
    const char* sn;
    const char* keys;
    const char* leds;
    const char* audio;
    const char* display;
    const char* mac1Ok;
    const char* mac2Ok;
    const char* snOk;
    const char* asnOk;
    const char* sameMac;   // a test of test w's phone by its MAC1, through the MAC index
    const char* sameSn;    // a test of test w's phone without MAC1, by its serial label, through the MAC index
    const char* ordered;   // a test's time as compared and ordered, not through the time's index
    const char* phone;     // the phone's key, as CReport::PhoneKey makes it
    const char* moment;    // a moment handed over as text
    const char* bounds;    // the period starts, handed over as a JSON array of texts, as rows of t
    const char* materialized; // a common table expression computed once, whatever reads it
    const char* confirmed; // a confirmation of phone w.phone in [w.t, w.next_t), without the table's name
    const char* unreadable; // a row's t that is no time
    const char* shown;      // the stored time as the message shows it
    const char* asText;     // %1 (a time) as the moment's text, as Stored reads it
};

namespace {

// Times are ISO 8601 UTC text of one length there, so text order is time order.
const CReportQuery::CNames kEmbedded = {
    "test_result", "id", "tested_at", "tested_at", "mac", "sn", "keys", "leds", "audio", "display",
    "mac1_ok", "mac2_ok", "sn_ok", "asn_ok",
    // The index on the MAC folds case, as the phone's key does. A phone has
    // few tests: found by its MAC, not among all the tests before a moment.
    "mac COLLATE NOCASE = w.mac", "mac COLLATE NOCASE = '' AND upper(sn) = upper(w.sn)", "+tested_at",
    "CASE WHEN mac <> '' THEN upper(mac) WHEN sn <> '' THEN 'SN ' || upper(sn) ELSE '#' || id END", "?",
    "SELECT value AS t FROM json_each(?)", "MATERIALIZED ",
    // The table's MAC compares without case.
    "mac = w.phone AND is_set = 1 AND set_at >= w.t AND (w.next_t IS NULL OR set_at < w.next_t)",
    "strftime('%Y-%m-%dT%H:%M:%fZ', julianday(t)) IS NOT t", "tested_at", "%1",
};
const CReportQuery::CNames kPostgreSql = {
    "test_results", "id", "tested_at", "date_trunc('milliseconds', tested_at)", "mac", "sn", "keys", "leds", "audio",
    "display", "is_mac1_ok", "is_mac2_ok", "is_sn_ok", "is_asn_ok", "lower(mac) = lower(w.mac)",
    "lower(mac) = '' AND upper(sn) = upper(w.sn)", "date_trunc('milliseconds', tested_at)",
    "CASE WHEN mac <> '' THEN upper(mac) WHEN sn <> '' THEN 'SN ' || upper(sn) ELSE '#' || id END",
    "CAST(? AS timestamptz)", "SELECT CAST(value AS timestamptz) AS t FROM json_array_elements_text(CAST(? AS json))",
    "MATERIALIZED ",
    "lower(mac) = lower(w.phone) AND pwd_set AND date_trunc('milliseconds', set_at) >= w.t"
    " AND (w.next_t IS NULL OR date_trunc('milliseconds', set_at) < w.next_t)",
    "NOT isfinite(t)", "CAST(tested_at AS text)",
    "CASE WHEN isfinite(%1) THEN to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
    " ELSE CAST(%1 AS text) END",
};
// The server's own clock, taken to be this computer's local time; the MAC
// columns compare without case.
const CReportQuery::CNames kSqlServer = {
    "dbo.TestResults", "ID", "TestedAt", "TestedAt", "MAC", "SN", "nKeys", "nLeds", "nAudio", "nDisplay",
    "IsMAC1OK", "IsMAC2OK", "IsSNOK", "IsASNOK", "MAC = w.mac", "MAC = N'' AND UPPER(SN) = UPPER(w.sn)",
    "TestedAt",
    "CASE WHEN MAC <> N'' THEN UPPER(MAC) WHEN SN <> N'' THEN N'SN ' + UPPER(SN) ELSE N'#' + CAST(ID AS nvarchar(20)) END",
    "CAST(? AS datetime2(3))", "SELECT CAST(value AS datetime2(3)) AS t FROM OPENJSON(?)", "",
    "MAC = w.phone AND PwdSet = 1 AND SetAt >= w.t AND (w.next_t IS NULL OR SetAt < w.next_t)", "1 = 0",
    "CONVERT(nvarchar(30), TestedAt, 126)", "CONVERT(nvarchar(30), %1, 126)",
};

const CReportQuery::CNames& NamesOf(CReportQuery::Dialect dialect)
{
    switch (dialect) {
    case CReportQuery::Dialect::PostgreSql:
        return kPostgreSql;
    case CReportQuery::Dialect::SqlServer:
        return kSqlServer;
    case CReportQuery::Dialect::Embedded:
        break;
    }
    return kEmbedded;
}

QString L(const char* text)
{
    return QString::fromLatin1(text);
}

// Where the stored words keep what the report tests, asked of CResultRecord,
// which alone knows the bits: the mask of every key, and each answer's word
// and bit.
struct CBits {
    qint64 allKeys = 0;
    qint64 key[CResultRecord::kKeyCount] = {};
    const char* word[CResultRecord::kAnswerCount] = {};
    qint64 answer[CResultRecord::kAnswerCount] = {};
    qint64 allOf[3] = {}; // leds, display, audio: every answer's bit
};

const CBits& Bits()
{
    static const CBits bits = [] {
        CBits b;
        for (int bit = 0; bit < 31; ++bit) {
            CResultRecord record;
            record.m_nKeys = int(1u << bit);
            for (int key = 0; key < CResultRecord::kKeyCount; ++key) {
                if (record.KeyDone(key)) {
                    b.key[key] = qint64(1) << bit;
                    b.allKeys |= b.key[key];
                }
            }
        }
        for (int w = 0; w < 3; ++w) {
            for (int bit = 0; bit < 16; ++bit) {
                CResultRecord record;
                (w == 0 ? record.m_nLeds : w == 1 ? record.m_nDisplay : record.m_nAudio) = 1 << bit;
                for (int a = 0; a < CResultRecord::kAnswerCount; ++a) {
                    if (record.Yes(CResultRecord::Answer(a))) {
                        b.word[a] = w == 0 ? "l" : w == 1 ? "d" : "a";
                        b.answer[a] = qint64(1) << bit;
                        b.allOf[w] |= b.answer[a];
                    }
                }
            }
        }
        return b;
    }();
    return bits;
}

QString Flag(const QString& condition)
{
    return QStringLiteral("CASE WHEN ") + condition + QStringLiteral(" THEN 1 ELSE 0 END");
}

// Each cause's condition on a test's columns, as CFailureCause::Of decides
// it: the label checks in the run's order (one that fails means the later
// ones were never reached), then the keyboard, the answers and the password.
QString CauseCondition(int cause)
{
    const CBits& bits = Bits();
    const QString identity = QStringLiteral("m1 = 1 AND s = 1 AND e = 1 AND m2 = 1");
    switch (cause) {
    case CFailureCause::Mac1:
        return QStringLiteral("m1 <> 1");
    case CFailureCause::Sn:
        return QStringLiteral("m1 = 1 AND s <> 1");
    case CFailureCause::Asn:
        return QStringLiteral("m1 = 1 AND s = 1 AND e <> 1");
    case CFailureCause::Mac2:
        return QStringLiteral("m1 = 1 AND s = 1 AND e = 1 AND m2 <> 1");
    case CFailureCause::Keyboard:
        return identity + QStringLiteral(" AND (k & %1) <> %1").arg(bits.allKeys);
    case CFailureCause::Password:
        return QStringLiteral("ok = 1 AND pass = 0");
    default:
        break;
    }
    const int a = cause - CFailureCause::FirstAnswer;
    return identity + QStringLiteral(" AND (%1 & %2) = 0").arg(L(bits.word[a])).arg(bits.answer[a]);
}

// Every check of a test held but the password's.
QString AllHeld()
{
    const CBits& bits = Bits();
    return QStringLiteral("m1 = 1 AND s = 1 AND e = 1 AND m2 = 1 AND (k & %1) = %1 AND (l & %2) = %2"
                          " AND (d & %3) = %3 AND (a & %4) = %4")
        .arg(bits.allKeys)
        .arg(bits.allOf[0])
        .arg(bits.allOf[1])
        .arg(bits.allOf[2]);
}

// Columns a row has nothing for, of a type: a server decides the type of a
// column that is NULL in every row before it otherwise.
QString Nulls(int count)
{
    QString nulls;
    for (int i = 0; i < count; ++i)
        nulls += QStringLiteral(", CAST(NULL AS bigint)");
    return nulls;
}

constexpr int kFigures = 6; // tests, phones, passed, retested, first tested, first passed
constexpr int kCounts = 2 * (CFailureCause::Count + CResultRecord::kKeyCount); // tests and phones of each

} // namespace

CReportQuery::CReportQuery(Dialect dialect, CQuery query)
    : m_eDialect(dialect), m_query(std::move(query)), m_pNames(&NamesOf(dialect))
{
}

QString CReportQuery::Moment(qint64 ms) const
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (m_eDialect == Dialect::SqlServer)
        return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime CReportQuery::Stored(const QVariant& value) const
{
    if (value.isNull())
        return {};
    const QString text = value.toString().trimmed();
    // Only the form the statements write: anything else is no time, rather
    // than a time guessed at.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return {};
    if (m_eDialect == Dialect::SqlServer) {
        // A reading of the local clock; one that it never showed is none.
        // Whole seconds may come without their fraction.
        const QString shown = at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        if (at.timeSpec() != Qt::LocalTime || (text != shown && text + QStringLiteral(".000") != shown))
            return {};
        return at.toUTC();
    }
    return Moment(at.toMSecsSinceEpoch()) == text ? at.toUTC() : QDateTime();
}

bool CReportQuery::FindPasswords(QString& error)
{
    if (m_bPasswordsFound)
        return true;
    m_strPasswords = m_eDialect == Dialect::SqlServer ? QStringLiteral("dbo.PasswordHistory")
                                                       : QStringLiteral("password_history");
    // A file of before the password history knows each phone's last report
    // only, in a table of the same columns: that is all it can tell. It is
    // read as it is; a report never changes a database.
    if (m_eDialect == Dialect::Embedded) {
        bool history = false;
        if (!m_query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'password_history'"),
                     {}, [&](const QVariantList&) { history = true; }, error)) {
            error = QStringLiteral("Cannot read the test results: ") + error;
            return false;
        }
        if (!history) {
            qCDebug(lcReportQuery) << "no password history: reading each phone's last password status";
            m_strPasswords = QStringLiteral("password_status");
        }
    }
    m_bPasswordsFound = true;
    return true;
}

bool CReportQuery::UnreadableTime(qint64 id, QString& error)
{
    QString shown, failure;
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(L(m_pNames->shown), L(m_pNames->tests), L(m_pNames->id));
    const auto show = [&](const QVariantList& row) {
        shown = row.value(0).isNull() ? QStringLiteral("NULL") : row.value(0).toString();
    };
    if (!m_query(sql, {id}, show, failure))
        shown = failure; // the message still names the test
    error = QStringLiteral("Test result %1 has no readable time (%2).").arg(QString::number(id), shown);
    return false;
}

bool CReportQuery::Range(const CReport::COptions& options, QDateTime& from, QDateTime& to, QString& error)
{
    from = options.since;
    to = options.until;
    if (from.isValid() && to.isValid())
        return true;
    // The first and the last test of the open side, through the time's index.
    const CNames& n = *m_pNames;
    QStringList conditions;
    QVariantList values;
    if (from.isValid()) {
        conditions.append(L(n.testedAt) + QStringLiteral(" >= ") + L(n.moment));
        values.append(Moment(from.toMSecsSinceEpoch()));
    }
    if (to.isValid()) {
        conditions.append(L(n.testedAt) + QStringLiteral(" < ") + L(n.moment));
        values.append(Moment(to.toMSecsSinceEpoch()));
    }
    const QString where = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const QString first = QStringLiteral("min(%1)").arg(L(n.testedAt));
    const QString last = QStringLiteral("max(%1)").arg(L(n.testedAt));
    const QString sql = QStringLiteral("SELECT ") + L(n.asText).arg(first) + QStringLiteral(", ") + L(n.asText).arg(last)
        + QStringLiteral(" FROM ") + L(n.tests) + where;
    QVariant firstText, lastText;
    QString failure;
    if (!m_query(sql, values,
                 [&](const QVariantList& row) {
                     firstText = row.value(0);
                     lastText = row.value(1);
                 },
                 failure)) {
        error = QStringLiteral("Cannot read the test results: ") + failure;
        return false;
    }
    const QDateTime firstAt = Stored(firstText), lastAt = Stored(lastText);
    if ((!firstText.isNull() && !firstAt.isValid()) || (!lastText.isNull() && !lastAt.isValid())) {
        // Named as a listing would meet it: the first by number.
        QString bad = QStringLiteral("SELECT min(id) FROM (SELECT %1 AS id, %2 AS t FROM %3%4) AS u WHERE %5")
                          .arg(L(n.id), L(n.time), L(n.tests), where, L(n.unreadable));
        qint64 id = 0;
        if (!m_query(bad, values, [&](const QVariantList& row) { id = row.value(0).toLongLong(); }, failure)) {
            error = QStringLiteral("Cannot read the test results: ") + failure;
            return false;
        }
        if (id > 0)
            return UnreadableTime(id, error);
        error = QStringLiteral("Cannot read the test results: a stored time is no time (%1).")
                    .arg(firstAt.isValid() ? lastText.toString() : firstText.toString());
        return false;
    }
    const bool any = firstAt.isValid();
    if (!from.isValid() && any)
        from = firstAt;
    if (!to.isValid() && from.isValid()) {
        const qint64 end = any ? lastAt.toMSecsSinceEpoch() + 1 : QDateTime::currentMSecsSinceEpoch();
        to = QDateTime::fromMSecsSinceEpoch(std::max(end, from.toMSecsSinceEpoch() + 1), Qt::UTC);
    }
    return true;
}

QString CReportQuery::FiguresSql(bool earlier, bool later) const
{
    const CNames& n = *m_pNames;
    // A test's columns under the same short names in every dialect.
    const QString columns = QStringLiteral("%1 AS id, %2 AS t, %3 AS phone, %4 AS mac, %5 AS sn, %6 AS k, %7 AS l,"
                                           " %8 AS a, %9 AS d")
                                .arg(L(n.id), L(n.time), L(n.phone), L(n.mac), L(n.sn), L(n.keys), L(n.leds),
                                     L(n.audio), L(n.display))
        + QStringLiteral(", %1 AS m1, %2 AS m2, %3 AS s, %4 AS e").arg(L(n.mac1Ok), L(n.mac2Ok), L(n.snOk), L(n.asnOk));
    const QString words = QStringLiteral("k, l, a, d, m1, m2, s, e");

    QString sql;
    // The periods, numbered in time order, each from its start to the next.
    sql += QStringLiteral("WITH b AS (SELECT t AS s, lead(t) OVER (ORDER BY t) AS e,"
                          " row_number() OVER (ORDER BY t) - 1 AS period FROM (")
        + L(n.bounds) + QStringLiteral(") AS q),\n");
    // The tests of each period, found through the time's index a period at
    // a time: they come with their period, no sorting by time needed.
    // Computed first: a server would otherwise sort all tests by phone for
    // the windows below and then match each to every period.
    sql += QStringLiteral("x AS ") + L(n.materialized) + QStringLiteral("(SELECT b.period AS period, b.e AS pe, ")
        + columns + QStringLiteral(" FROM b JOIN ") + L(n.tests)
        + QStringLiteral(" ON %1 >= b.s AND %1 < b.e),\n").arg(L(n.testedAt));
    // Of each test, its phone's next test ever and whether the phone was
    // tested before it (ties in time in the order stored): by windows over
    // the range's tests, and for a phone's first and last test there,
    // looked up outside a range the user gave (through the MAC index: a
    // phone has few tests). Where the range was taken from the tests,
    // there are none outside. A phone with neither label is known by its
    // test alone. (A look-up for every test instead is faster on the file
    // but reads every test without a MAC1 label for each of them.)
    const auto lookup = [&](const QString& what, const char* order) {
        const QString when = QStringLiteral("(%1 %3 w.t OR (%1 = w.t AND %2 %3 w.id))")
                                 .arg(L(n.ordered), L(n.id), QLatin1String(order));
        return QStringLiteral("CASE WHEN w.mac <> '' THEN (SELECT %1 FROM %2 WHERE %3 AND %4)"
                              " WHEN w.sn <> '' THEN (SELECT %1 FROM %2 WHERE %5 AND %4) END")
            .arg(what, L(n.tests), L(n.sameMac), when, L(n.sameSn));
    };
    sql += QStringLiteral("y AS (SELECT x.*, lead(t) OVER (PARTITION BY phone ORDER BY t, id) AS next0,"
                          " row_number() OVER (PARTITION BY phone ORDER BY t, id) AS rn0 FROM x),\n");
    const QString next = later ? QStringLiteral("CASE WHEN w.next0 IS NOT NULL THEN w.next0 ELSE ")
            + lookup(QStringLiteral("MIN(%1)").arg(L(n.ordered)), ">") + QStringLiteral(" END")
                               : QStringLiteral("w.next0");
    const QString before = QStringLiteral("CASE WHEN w.rn0 > 1 THEN 1")
        + (earlier ? QStringLiteral(" ELSE ") + lookup(QStringLiteral("MAX(1)"), "<") : QString())
        + QStringLiteral(" END");
    // Computed once for each test: later parts read them several times.
    sql += QStringLiteral("w AS ") + L(n.materialized) + QStringLiteral("(SELECT period, pe, id, t, phone, ") + words
        + QStringLiteral(", ") + next + QStringLiteral(" AS next_t, ") + before + QStringLiteral(" AS before, ")
        + Flag(AllHeld()) + QStringLiteral(" AS ok, CASE WHEN ") + L(n.unreadable)
        + QStringLiteral(" THEN id END AS bad FROM y AS w),\n");
    // A test passed when every check held and the phone confirmed its
    // password at or after it, before its next test ever. It is the
    // phone's last in its period, or in the range (the second ?), when the
    // next test comes after that.
    sql += QStringLiteral("r AS (SELECT period, phone, ") + words
        + QStringLiteral(", bad, ok, CASE WHEN next_t IS NULL OR next_t >= pe THEN 1 ELSE 0 END AS last_here,"
                         " CASE WHEN next_t IS NULL OR next_t >= ")
        + L(n.moment)
        + QStringLiteral(" THEN 1 ELSE 0 END AS last_all, CASE WHEN before IS NULL THEN 1 ELSE 0 END AS first,"
                         " CASE WHEN ok = 1 AND EXISTS (SELECT 1 FROM ")
        + m_strPasswords + QStringLiteral(" WHERE ") + L(n.confirmed)
        + QStringLiteral(") THEN 1 ELSE 0 END AS pass FROM w),\n");
    QString counts, sums;
    for (int cause = 0; cause < CFailureCause::Count; ++cause) {
        const QString flag = Flag(CauseCondition(cause));
        counts += QStringLiteral(", SUM(%1) AS ct%2, MAX(%1) AS cp%2").arg(flag).arg(cause);
        sums += QStringLiteral(", SUM(ct%1), SUM(cp%1)").arg(cause);
    }
    const CBits& bits = Bits();
    for (int key = 0; key < CResultRecord::kKeyCount; ++key) {
        const QString flag = Flag(CauseCondition(CFailureCause::Keyboard)
                                  + QStringLiteral(" AND (k & %1) = 0").arg(bits.key[key]));
        counts += QStringLiteral(", SUM(%1) AS kt%2, MAX(%1) AS kp%2").arg(flag).arg(key);
        sums += QStringLiteral(", SUM(kt%1), SUM(kp%1)").arg(key);
    }
    // The causes of the tests that failed only (most pass), a phone counted
    // once for each.
    sql += QStringLiteral("tc AS (SELECT phone") + counts + QStringLiteral(" FROM r WHERE pass = 0 GROUP BY phone)\n");
    // A phone's result in a stretch of time is that of its last test there,
    // so the figures are sums over the tests: its tests, whether it was
    // retested (it was tested before its last one), and its first test
    // ever, which is in one period at most. One row a period with tests,
    // with the period's share of the whole range's figures and the first
    // test whose time is no time; then one row with the causes and keys.
    const auto figures = [](const char* last) {
        return QStringLiteral(", SUM(%1), SUM(%1 * pass), SUM(%1 * (1 - first)), SUM(first), SUM(first * pass)")
            .arg(QLatin1String(last));
    };
    sql += QStringLiteral("SELECT period, COUNT(*)") + figures("last_here") + QStringLiteral(", COUNT(*)")
        + figures("last_all") + QStringLiteral(", MIN(bad)") + Nulls(kCounts)
        + QStringLiteral(" FROM r GROUP BY period\n");
    sql += QStringLiteral("UNION ALL SELECT -1") + Nulls(2 * kFigures + 1) + sums + QStringLiteral(" FROM tc");
    return sql;
}

bool CReportQuery::Count(const QDateTime& from, const QDateTime& to, bool earlier, bool later,
                         std::vector<qint64> bounds, CReport::CResult& result, QString& error)
{
    Q_ASSERT(bounds.size() >= 2);
    // The first and the last period cut to the range: the periods alone then
    // pick the range's tests.
    bounds.front() = std::max(bounds.front(), from.toMSecsSinceEpoch());
    bounds.back() = std::min(bounds.back(), to.toMSecsSinceEpoch());
    QString starts = QStringLiteral("[");
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (i > 0)
            starts += u',';
        starts += u'"' + Moment(bounds[i]) + u'"';
    }
    starts += u']';
    const QVariantList values{starts, Moment(to.toMSecsSinceEpoch())};

    qint64 unreadable = 0;
    bool causesSeen = false;
    const auto number = [](const QVariantList& row, int i) { return int(row.value(i).toLongLong()); };
    // Six figures from column at on: tests, phones, passed, retested, first tested, first passed.
    const auto add = [&](const QVariantList& row, int at, CReport::CFigures& f) {
        f.tests += number(row, at);
        f.phones += number(row, at + 1);
        f.passed += number(row, at + 2);
        f.failed = f.phones - f.passed;
        f.retested += number(row, at + 3);
        f.firstTested += number(row, at + 4);
        f.firstPassed += number(row, at + 5);
    };
    QString failure;
    const QString sql = FiguresSql(earlier, later);
    qCDebug(lcReportQuery).noquote() << "figures of" << values.value(0).toString() << "by" << sql;
    const bool ok = m_query(sql, values, [&](const QVariantList& row) {
        const qint64 period = row.value(0).toLongLong();
        if (period == -1) {
            causesSeen = true;
            int at = 2 + 2 * kFigures;
            for (int cause = 0; cause < CFailureCause::Count; ++cause, at += 2)
                result.causes.append({CFailureCause::Cause(cause), number(row, at), number(row, at + 1), 0});
            for (int key = 0; key < CResultRecord::kKeyCount; ++key, at += 2)
                result.keys.append({key, number(row, at), number(row, at + 1)});
        } else if (period >= 0 && period < result.periods.size()) {
            add(row, 1, result.periods[qsizetype(period)].figures);
            add(row, 1 + kFigures, result.total);
            const qint64 bad = row.value(1 + 2 * kFigures).toLongLong();
            if (bad > 0 && (unreadable == 0 || bad < unreadable))
                unreadable = bad;
        }
    }, failure);
    if (!ok) {
        error = QStringLiteral("Cannot read the test results: ") + failure;
        return false;
    }
    if (unreadable > 0)
        return UnreadableTime(unreadable, error);
    if (!causesSeen) {
        error = QStringLiteral("Cannot read the test results: the database gave no figures.");
        return false;
    }
    CReport::Rank(result);
    return true;
}

bool CReportQuery::Run(const CReport::COptions& options, CReport::CResult& result, QString& error)
{
    result = {};
    result.by = options.by;
    if (options.by == CReport::ByShift && options.shifts.isEmpty()) {
        error = QStringLiteral("No shift starts given.");
        return false;
    }
    if (options.since.isValid() && options.until.isValid() && options.until <= options.since) {
        error = QStringLiteral("The end of the range is not after its start.");
        return false;
    }
    if (!FindPasswords(error))
        return false;
    QDateTime from, to;
    if (!Range(options, from, to, error))
        return false;
    if (!from.isValid())
        return true; // nothing stored and no range given: no periods
    result.from = from;
    result.to = to;
    if (!CReport::Periods(options, from, to, result.periods, error))
        return false;
    std::vector<qint64> bounds;
    for (const CReport::CPeriod& period : std::as_const(result.periods))
        bounds.push_back(period.start.toMSecsSinceEpoch());
    if (!result.periods.isEmpty())
        bounds.push_back(result.periods.last().end.toMSecsSinceEpoch());
    if (bounds.size() < 2)
        return true; // no periods (an empty range is refused above)
    // Where the range was taken from the tests, there are none outside it.
    return Count(from, to, options.since.isValid(), options.until.isValid(), std::move(bounds), result, error);
}
