// Decoding a stored result: which bit of which word is which answer, which
// key, and what makes the verdict. Each row sets one thing and names the one
// column that must change, so a bit read from the wrong place shows. A CSV
// field written from the UTF-8 a file holds is the one written from its text.
// A stored time is read as the moment it stands for, in whatever form a
// backend's driver hands it over, with this process's local zone set to one
// whose clock skips and repeats an hour.

#include "CCsv.h"
#include "CResultRecord.h"
#include "CFailureCause.h"
#include "CStoredTime.h"

#include <QScopeGuard>
#include <QTest>

#include <ctime>

namespace {

// Everything a phone that passed stores.
QVariantList PassedRow()
{
    return {7, QStringLiteral("2026-12-18T10:00:00.000Z"), QStringLiteral("001A2B3C4D5E"),
            QStringLiteral("001A2B3C4D5F"), QStringLiteral("ENV0001"), QStringLiteral("SN0001"),
            0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1, 1};
}

int Column(const QString& name)
{
    return int(CResultRecord::Columns().indexOf(name));
}

} // namespace

class TestResultRecord : public QObject
{
    Q_OBJECT

private slots:
    void passedPhone();
    void oneThingMissing_data();
    void oneThingMissing();
    void offAnswersDoNotCount();
    void passwordStatus_data();
    void passwordStatus();
    void csvFieldFromUtf8_data();
    void csvFieldFromUtf8();
    void storedTime_data();
    void storedTime();
    void runIdLast_data();
    void runIdLast();
};

void TestResultRecord::passedPhone()
{
    const CResultRecord r = CResultRecord::FromRow(PassedRow());
    QVERIFY(CFailureCause::Passed(r, true));
    const QVariantList values = r.Values(true);
    QCOMPARE(values.size(), CResultRecord::Columns().size());
    QCOMPARE(values.at(Column(QStringLiteral("verdict"))).toString(), QStringLiteral("passed"));
    QCOMPARE(values.at(Column(QStringLiteral("keys_done"))).toInt(), 30);
    QCOMPARE(values.at(Column(QStringLiteral("keys_missing"))).toString(), QString());
    QCOMPARE(values.at(Column(QStringLiteral("sn"))).toString(), QStringLiteral("SN0001"));
    QCOMPARE(values.at(Column(QStringLiteral("asn"))).toString(), QStringLiteral("ENV0001"));
    for (const QString& name : CResultRecord::Columns()) {
        if (name.endsWith(QStringLiteral("_ok")) || name.startsWith(QStringLiteral("led"))
            || name.startsWith(QStringLiteral("display")) || name.contains(QStringLiteral("speaker"))
            || name.endsWith(QStringLiteral("_mic")) || name == QStringLiteral("password_set"))
            QVERIFY2(values.at(Column(name)).toBool(), qPrintable(name));
    }
    QCOMPARE(values.at(Column(QStringLiteral("failures"))).toString(), QString());
    // Everything held, but the phone never confirmed its new password.
    const QVariantList unconfirmed = r.Values(false);
    QCOMPARE(unconfirmed.at(Column(QStringLiteral("verdict"))).toString(), QStringLiteral("failed"));
    QCOMPARE(unconfirmed.at(Column(QStringLiteral("failures"))).toString(), QStringLiteral("password"));
    QCOMPARE(unconfirmed.at(Column(QStringLiteral("password_confirmed"))), QVariant(false));
    QByteArray line;
    r.AppendCsvLine(line, false);
    QVERIFY2(line.contains(",failed,password,30,,"), line.constData());
}

void TestResultRecord::oneThingMissing_data()
{
    QTest::addColumn<int>("raw");      // raw column to change
    QTest::addColumn<int>("value");    // its new value
    QTest::addColumn<QString>("column"); // the one decoded column that turns false
    QTest::addColumn<QString>("missingKeys");
    QTest::addColumn<QStringList>("notRun"); // columns null: the run stopped before them

    QTest::newRow("left LED red") << 7 << (0x36 & ~(1 << 4)) << QStringLiteral("led1_red") << QString() << QStringList();
    QTest::newRow("left LED green") << 7 << (0x36 & ~(1 << 5)) << QStringLiteral("led1_green") << QString() << QStringList();
    QTest::newRow("right LED red") << 7 << (0x36 & ~(1 << 1)) << QStringLiteral("led2_red") << QString() << QStringList();
    QTest::newRow("right LED green") << 7 << (0x36 & ~(1 << 2)) << QStringLiteral("led2_green") << QString() << QStringList();
    QTest::newRow("display black") << 9 << (0x7 & ~(1 << 1)) << QStringLiteral("display_black") << QString() << QStringList();
    QTest::newRow("display mesh") << 9 << (0x7 & ~(1 << 2)) << QStringLiteral("display_mesh") << QString() << QStringList();
    QTest::newRow("display empty") << 9 << (0x7 & ~(1 << 0)) << QStringLiteral("display_empty") << QString() << QStringList();
    QTest::newRow("handset speaker") << 8 << (0xF & ~(1 << 1)) << QStringLiteral("handset_speaker") << QString() << QStringList();
    QTest::newRow("handset mic") << 8 << (0xF & ~(1 << 0)) << QStringLiteral("handset_mic") << QString() << QStringList();
    QTest::newRow("phone speaker") << 8 << (0xF & ~(1 << 3)) << QStringLiteral("phone_speaker") << QString() << QStringList();
    QTest::newRow("phone mic") << 8 << (0xF & ~(1 << 2)) << QStringLiteral("phone_mic") << QString() << QStringList();
    // The run makes the label checks in the order MAC1, SN, ASN, MAC2 and
    // stops at the first that fails: the ones after it, the keys and the
    // questions never ran (their words hold 0 for "not reached").
    QStringList notReached{QStringLiteral("keys_done"), QStringLiteral("keys_missing")};
    for (int a = 0; a < CResultRecord::kAnswerCount; ++a)
        notReached.append(CResultRecord::AnswerName(CResultRecord::Answer(a)));
    const auto stopped = [&](QStringList checks) { return checks + notReached; };
    QTest::newRow("MAC1 check") << 10 << 0 << QStringLiteral("mac1_ok") << QString()
                                << stopped({QStringLiteral("sn_ok"), QStringLiteral("asn_ok"), QStringLiteral("mac2_ok")});
    QTest::newRow("SN check") << 12 << 0 << QStringLiteral("sn_ok") << QString()
                              << stopped({QStringLiteral("asn_ok"), QStringLiteral("mac2_ok")});
    QTest::newRow("envelope check") << 13 << 0 << QStringLiteral("asn_ok") << QString()
                                    << stopped({QStringLiteral("mac2_ok")});
    QTest::newRow("MAC2 check") << 11 << 0 << QStringLiteral("mac2_ok") << QString() << stopped({});
    // Key 0 sits in bit 29, key 29 in bit 0.
    QTest::newRow("key 0") << 6 << (0x3FFFFFFF & ~(1 << 29)) << QString() << QStringLiteral("0") << QStringList();
    QTest::newRow("keys 1 and 29") << 6 << (0x3FFFFFFF & ~(1 << 28) & ~1) << QString() << QStringLiteral("1 29") << QStringList();
}

void TestResultRecord::oneThingMissing()
{
    QFETCH(int, raw);
    QFETCH(int, value);
    QFETCH(QString, column);
    QFETCH(QString, missingKeys);
    QFETCH(QStringList, notRun);

    const QVariantList all = CResultRecord::FromRow(PassedRow()).Values(true);
    QVariantList row = PassedRow();
    row[raw] = value;
    const CResultRecord r = CResultRecord::FromRow(row);
    // A confirmed password does not make up for it.
    QVERIFY(!CFailureCause::Passed(r, true));
    const QVariantList values = r.Values(true);
    QCOMPARE(values.at(Column(QStringLiteral("verdict"))).toString(), QStringLiteral("failed"));
    QVERIFY(!values.at(Column(QStringLiteral("failures"))).toString().isEmpty());
    if (notRun.isEmpty()) {
        QCOMPARE(values.at(Column(QStringLiteral("keys_missing"))).toString(), missingKeys);
        QCOMPARE(values.at(Column(QStringLiteral("keys_done"))).toInt(),
                 30 - int(missingKeys.split(u' ', Qt::SkipEmptyParts).size()));
    }
    // Apart from these, every column is as for the passed phone.
    const QStringList changing = QStringList{QStringLiteral("verdict"), QStringLiteral("failures"),
                                             QStringLiteral("keys_done"), QStringLiteral("keys_missing"), column}
        + notRun;
    for (const QString& name : CResultRecord::Columns()) {
        if (changing.contains(name))
            continue;
        QCOMPARE(values.at(Column(name)), all.at(Column(name)));
    }
    for (const QString& name : notRun)
        QVERIFY2(values.at(Column(name)).isNull(), qPrintable(name));
    if (!column.isEmpty())
        QCOMPARE(values.at(Column(column)), QVariant(false));
    // The CSV line leaves them empty, as it does a status never reported.
    QByteArray line;
    r.AppendCsvLine(line, true);
    const QStringList fields = QString::fromUtf8(line.trimmed()).split(u',');
    QCOMPARE(fields.size(), CResultRecord::Columns().size());
    for (const QString& name : notRun)
        QVERIFY2(fields.at(Column(name)).isEmpty(), qPrintable(name));
}

// Bits 3 and 0 of the LED word and the words' higher bits are never set by
// the station; if they are, they change nothing.
void TestResultRecord::offAnswersDoNotCount()
{
    QVariantList row = PassedRow();
    row[7] = 0x3F;
    row[6] = int(0xFFFFFFFF);
    QVERIFY(CFailureCause::Passed(CResultRecord::FromRow(row), true));
    row[7] = 0x09;
    const CResultRecord r = CResultRecord::FromRow(row);
    for (int a = CResultRecord::Led1Red; a <= CResultRecord::Led2Green; ++a)
        QVERIFY2(!r.Yes(CResultRecord::Answer(a)), qPrintable(CResultRecord::AnswerName(CResultRecord::Answer(a))));
}

void TestResultRecord::passwordStatus_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("shown");
    QTest::newRow("set") << QVariant(1) << QVariant(true);
    QTest::newRow("not set") << QVariant(0) << QVariant(false);
    QTest::newRow("never reported") << QVariant() << QVariant();
}

void TestResultRecord::passwordStatus()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, shown);
    QVariantList row = PassedRow();
    row[14] = stored;
    const CResultRecord r = CResultRecord::FromRow(row);
    // The verdict is the test's; the password is the phone's.
    QVERIFY(CFailureCause::Passed(r, true));
    QCOMPARE(r.Values(true).at(Column(QStringLiteral("password_set"))), shown);
}

// A text field written from the UTF-8 a file holds is the field written from
// its decoded text: plain ASCII copied, everything else the general way.
void TestResultRecord::csvFieldFromUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("plain") << QByteArray("00A1B2C3D4E5");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("time") << QByteArray("2026-12-18T09:14:05.123Z");
    QTest::newRow("formula") << QByteArray("=1+2");
    QTest::newRow("minus") << QByteArray("-2");
    QTest::newRow("plus") << QByteArray("+x");
    QTest::newRow("at") << QByteArray("@SUM(A1)");
    QTest::newRow("tab first") << QByteArray("\tA3");
    QTest::newRow("carriage return first") << QByteArray("\rA3");
    QTest::newRow("comma") << QByteArray("SN,1");
    QTest::newRow("semicolon") << QByteArray("a;b");
    QTest::newRow("quote") << QByteArray("A\"1");
    QTest::newRow("line end") << QByteArray("two\nlines");
    QTest::newRow("blank first") << QByteArray(" A");
    QTest::newRow("blank last") << QByteArray("A ");
    QTest::newRow("vertical tab last") << QByteArray("A\v");
    QTest::newRow("no-break space last") << QByteArray("A\xc2\xa0");
    QTest::newRow("non-ASCII") << QByteArray("\xc5\xbdilina");
    QTest::newRow("formula after non-ASCII") << QByteArray("=\xc5\xbd");
    QTest::newRow("not UTF-8") << QByteArray("A\xff\xfe" "B");
    QTest::newRow("cut sequence") << QByteArray("A\xc5");
}

void TestResultRecord::csvFieldFromUtf8()
{
    QFETCH(QByteArray, utf8);
    QByteArray fast = "x,";
    CCsv::AppendSafeUtf8Field(fast, utf8);
    QByteArray general = "x,";
    CCsv::AppendField(general, CCsv::SafeCell(QString::fromUtf8(utf8)));
    QCOMPARE(fast, general);
}

void TestResultRecord::storedTime_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("localClock"); // the backend keeps the server's wall clock, not UTC
    QTest::addColumn<QString>("form");    // text, or a QDateTime of these fields marked local or UTC
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("moment"); // UTC; empty: no readable time

    const QString vienna = QStringLiteral("Europe/Vienna");
    const QString text = QStringLiteral("text");
    const QString local = QStringLiteral("local fields");
    QTest::newRow("the embedded file's form") << vienna << false << text << QStringLiteral("2026-03-29T02:30:00.000Z")
                                              << QStringLiteral("2026-03-29T02:30:00.000Z");
    QTest::newRow("PostgreSQL's own text, an offset in hours")
        << vienna << false << text << QStringLiteral("2026-03-29 02:30:00.25+00")
        << QStringLiteral("2026-03-29T02:30:00.250Z");
    QTest::newRow("an offset west of UTC") << vienna << false << text << QStringLiteral("2026-03-07T21:30:00-05:00")
                                           << QStringLiteral("2026-03-08T02:30:00.000Z");
    QTest::newRow("an offset beats the clock") << vienna << true << text << QStringLiteral("2026-10-25T02:30:00+01:00")
                                               << QStringLiteral("2026-10-25T01:30:00.000Z");
    QTest::newRow("no zone, UTC clock, in the hour Vienna skips")
        << vienna << false << text << QStringLiteral("2026-03-29 02:30:00")
        << QStringLiteral("2026-03-29T02:30:00.000Z");
    QTest::newRow("SQL Server's form, local clock in winter")
        << vienna << true << text << QStringLiteral("2026-01-15T23:30:00.123")
        << QStringLiteral("2026-01-15T22:30:00.123Z");
    QTest::newRow("local clock in summer") << vienna << true << text << QStringLiteral("2026-07-01T06:00:00")
                                           << QStringLiteral("2026-07-01T04:00:00.000Z");
    // What Qt's ODBC driver makes of a timestamp: its fields, marked local
    // time; invalid as a local time in the hour the clock skips.
    QTest::newRow("driver's local time, UTC clock, in the hour Vienna skips")
        << vienna << false << local << QStringLiteral("2026-03-29T02:30:00")
        << QStringLiteral("2026-03-29T02:30:00.000Z");
    QTest::newRow("driver's local time, UTC clock, in the hour Vienna repeats")
        << vienna << false << local << QStringLiteral("2026-10-25T02:30:00")
        << QStringLiteral("2026-10-25T02:30:00.000Z");
    QTest::newRow("driver's local time, UTC clock, in the hour New York skips")
        << QStringLiteral("America/New_York") << false << local << QStringLiteral("2026-03-08T02:30:00")
        << QStringLiteral("2026-03-08T02:30:00.000Z");
    QTest::newRow("driver's local time, local clock")
        << vienna << true << local << QStringLiteral("2026-01-15T23:30:00")
        << QStringLiteral("2026-01-15T22:30:00.000Z");
    QTest::newRow("a time marked UTC is UTC on any clock")
        << vienna << true << QStringLiteral("UTC fields") << QStringLiteral("2026-03-29T02:30:00")
        << QStringLiteral("2026-03-29T02:30:00.000Z");
    QTest::newRow("a local reading the clock never showed")
        << vienna << true << text << QStringLiteral("2026-03-29T02:30:00") << QString();
    QTest::newRow("driver's local time, local clock, never shown")
        << vienna << true << local << QStringLiteral("2026-03-29T02:30:00") << QString();
    QTest::newRow("no time") << vienna << false << text << QStringLiteral("after lunch") << QString();
    QTest::newRow("a day February lacks") << vienna << false << text << QStringLiteral("2026-02-30T10:00:00.000Z")
                                          << QString();
    QTest::newRow("hour 24") << vienna << false << text << QStringLiteral("2026-03-29T24:00:00Z") << QString();
    QTest::newRow("a date alone") << vienna << false << text << QStringLiteral("2026-03-29") << QString();
    QTest::newRow("infinity") << vienna << false << text << QStringLiteral("infinity") << QString();
    QTest::newRow("empty") << vienna << false << text << QString() << QString();
}

void TestResultRecord::storedTime()
{
    QFETCH(QString, zone);
    QFETCH(bool, localClock);
    QFETCH(QString, form);
    QFETCH(QString, value);
    QFETCH(QString, moment);

    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray oldZone = qgetenv("TZ");
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        tzset();
    });
    qputenv("TZ", zone.toLatin1());
    tzset();

    QVariant stored = value;
    if (form != u"text") {
        // Made from the fields, as the driver makes it: never through a local time.
        const QDate date = QDate::fromString(value.left(10), Qt::ISODate);
        const QTime time = QTime::fromString(value.mid(11), Qt::ISODate);
        QVERIFY(date.isValid() && time.isValid());
        stored = QDateTime(date, time, form == u"local fields" ? Qt::LocalTime : Qt::UTC);
    }
    const QDateTime read =
        CStoredTime::Moment(stored, localClock ? CStoredTime::Clock::Local : CStoredTime::Clock::Utc);
    QCOMPARE(read.isValid() ? read.toUTC().toString(Qt::ISODateWithMs) : QString(), moment);
}

// The run identifier is the last column, after the password status, in the
// values and in the CSV line alike, whatever the status; none is empty.
void TestResultRecord::runIdLast_data()
{
    QTest::addColumn<QVariant>("stored");   // as the backend gives it
    QTest::addColumn<QVariant>("password"); // the stored status
    QTest::addColumn<QString>("value");     // in the values
    QTest::addColumn<QByteArray>("tail");   // the CSV line's end

    const QString run = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    QTest::newRow("a run, password set") << QVariant(run) << QVariant(1) << run << ",yes,yes," + run.toUtf8() + "\r\n";
    QTest::newRow("a run, never reported") << QVariant(run) << QVariant() << run << ",,yes," + run.toUtf8() + "\r\n";
    QTest::newRow("none") << QVariant() << QVariant(0) << QString() << QByteArray(",no,yes,\r\n");
    // Whatever a database holds there goes into a spreadsheet as text.
    QTest::newRow("formula") << QVariant(QStringLiteral("=1+2")) << QVariant(1) << QStringLiteral("=1+2")
                             << QByteArray(",yes,yes,'=1+2\r\n");
    // A control character would ring or move a terminal's cursor: written as
    // an escape, and so a backslash is written twice.
    QTest::newRow("control characters") << QVariant(QStringLiteral("r\a\\1\u0085")) << QVariant(1)
                                        << QStringLiteral("r\a\\1\u0085")
                                        << QByteArray(",yes,yes,r\\x07\\\\1\\x85\r\n");
}

void TestResultRecord::runIdLast()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, password);
    QFETCH(QString, value);
    QFETCH(QByteArray, tail);
    QVariantList row = PassedRow();
    row[14] = password;
    row.append(stored);
    const CResultRecord r = CResultRecord::FromRow(row);
    QCOMPARE(CResultRecord::Columns().last(), QStringLiteral("run_id"));
    const QVariantList values = r.Values(true);
    QCOMPARE(values.last().typeId(), QMetaType::QString);
    QCOMPARE(values.last().toString(), value);
    QByteArray line;
    r.AppendCsvLine(line, true);
    QVERIFY2(line.endsWith(tail), line.constData());
    QCOMPARE(line.count(','), CResultRecord::Columns().size() - 1);
}

QTEST_GUILESS_MAIN(TestResultRecord)
#include "tst_resultrecord.moc"
