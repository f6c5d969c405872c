#include "CReportCommand.h"

#include "CDbConnection.h"
#include "CMorvaneDb.h"
#include "CPhoneHistory.h"
#include "CReport.h"
#include "CReportHtml.h"
#include "CReportQuery.h"
#include "CReportTexts.h"
#include "CReportWriter.h"
#include "CResultSource.h"
#include "CSettings.h"
#include "CSqliteBackend.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>

namespace {

const QString kName = QStringLiteral("morvane-db");

int Usage(QTextStream& err, const QString& message)
{
    err << kName << ": " << message << "\nTry 'morvane-db --help' for more information.\n";
    return CMorvaneDb::ExitUsage;
}

int Failed(QTextStream& err, const QString& message)
{
    err << kName << ": " << message << '\n';
    return CMorvaneDb::ExitFailed;
}

// "2026-03-02" (the day's start, or with endOfDay the next day's), or a
// moment "2026-03-02 14:30" / "2026-03-02T14:30:00", local time.
QDateTime ParseMoment(const QString& text, bool endOfDay, const QTimeZone& zone)
{
    const QString t = text.trimmed();
    const QDate date = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return QDateTime(endOfDay ? date.addDays(1) : date, QTime(0, 0), zone);
    QString moment = t;
    moment.replace(u' ', u'T');
    for (const QString& format : {QStringLiteral("yyyy-MM-ddTHH:mm"), QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        const QDateTime local = QDateTime::fromString(moment, format);
        if (local.isValid())
            return QDateTime(local.date(), local.time(), zone);
    }
    return {};
}

bool ParseShifts(const QString& text, QList<QTime>& shifts)
{
    shifts.clear();
    for (const QString& part : text.split(u',')) {
        const QTime start = QTime::fromString(part.trimmed(), QStringLiteral("H:mm"));
        if (!start.isValid() || shifts.contains(start))
            return false;
        shifts.append(start);
    }
    std::sort(shifts.begin(), shifts.end());
    return !shifts.isEmpty();
}

// Writes to the file (replaced whole, or left as it was) or to standard output.
int Emit(const QString& path, QTextStream& out, QTextStream& err, const std::function<void(QTextStream&)>& write)
{
    if (path.isEmpty()) {
        write(out);
        out.flush();
        return CMorvaneDb::ExitOk;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failed(err, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    {
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        write(stream);
        stream.flush();
    }
    if (!file.commit())
        return Failed(err, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return CMorvaneDb::ExitOk;
}

// The report's statements run on a Qt SQL connection of their own: the
// embedded file read only (never created), or the server the settings name.
bool ReportQuery(const CDbConnection& connection, const QString& name, CReportQuery::Dialect& dialect, QString& error)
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
    if (connection.m_bEmbedded && !QFileInfo(connection.m_strEmbeddedFile).isFile()) {
        error = CSqliteBackend::NoDatabase(connection.m_strEmbeddedFile);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    if (connection.m_bEmbedded) {
        db.setDatabaseName(connection.m_strEmbeddedFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db.setDatabaseName(connection.m_strConnectionString); // holds the password: shown nowhere
    }
    if (!db.open()) {
        const QSqlError e = db.lastError();
        const QString why = (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
        error = connection.m_bEmbedded
            ? QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(connection.m_strEmbeddedFile), why)
            : QStringLiteral("Cannot connect to the database server: %1").arg(why);
        return false;
    }
    if (connection.m_bEmbedded) {
        dialect = CReportQuery::Dialect::Embedded;
    } else if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        dialect = CReportQuery::Dialect::PostgreSql;
    } else if (db.driver()->dbmsType() == QSqlDriver::MSSqlServer) {
        dialect = CReportQuery::Dialect::SqlServer;
    } else {
        error = QStringLiteral("The database server is neither PostgreSQL nor SQL Server.");
        return false;
    }
    return true;
}

bool RunStatement(const QString& name, const QString& sql, const QVariantList& values,
                  const CReportQuery::CEach& each, QString& error)
{
    QSqlQuery query(QSqlDatabase::database(name, false));
    query.setForwardOnly(true);
    const auto failed = [&] {
        const QSqlError e = query.lastError();
        error = (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
        return false;
    };
    if (!query.prepare(sql))
        return failed();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return failed();
    QVariantList row;
    while (query.next()) {
        row.resize(query.record().count());
        for (qsizetype i = 0; i < row.size(); ++i)
            row[i] = query.value(int(i));
        each(row);
    }
    if (query.lastError().isValid())
        return failed();
    return true;
}

int Report(const CDbConnection& connection, const CReport::COptions& options, const QString& format,
           const QString& output, QTextStream& out, QTextStream& err)
{
    const QString name = QStringLiteral("morvane-report-figures");
    CReport::CResult result;
    QString error;
    bool ok = false;
    {
        CReportQuery::Dialect dialect = CReportQuery::Dialect::Embedded;
        if (ReportQuery(connection, name, dialect, error)) {
            CReportQuery query(dialect, [&](const QString& sql, const QVariantList& values,
                                            const CReportQuery::CEach& each, QString& failure) {
                return RunStatement(name, sql, values, each, failure);
            });
            ok = query.Run(options, result, error);
        }
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!ok)
        return Failed(err, error);

    const CReportTexts texts;
    return Emit(output, out, err, [&](QTextStream& stream) {
        if (format == u"csv")
            CReportWriter::Csv(result, options.zone, stream);
        else if (format == u"json")
            CReportWriter::Json(result, options.zone, stream);
        else if (format == u"html")
            stream << CReportHtml::Page(result, options.zone, texts, QDateTime::currentDateTimeUtc());
        else
            CReportWriter::Text(result, options.zone, texts, stream);
    });
}

int Phone(CResultSource& source, const QString& phone, const QString& format, const QString& output,
          const QTimeZone& zone, QTextStream& out, QTextStream& err)
{
    CPhoneHistory history;
    QString error;
    QStringList macs;
    const auto add = [&](const CResultRecord& record, const QDateTime& at) {
        history.AddTest(record, at);
        if (!record.m_strMAC.isEmpty() && !macs.contains(record.m_strMAC.toUpper()))
            macs.append(record.m_strMAC.toUpper());
    };
    if (!source.ReadTests(phone, add, error))
        return Failed(err, error);
    QHash<QString, std::vector<qint64>> sets;
    for (const QString& mac : macs) {
        if (!source.ReadPasswordSets(
                mac, [&](const QString& m, const QDateTime& at) { sets[m.toUpper()].push_back(at.toMSecsSinceEpoch()); },
                error))
            return Failed(err, error);
    }
    history.SetPasswordSets(sets);
    const CReportTexts texts;
    const int written = Emit(output, out, err, [&](QTextStream& stream) {
        if (format == u"json")
            history.Json(phone, zone, stream);
        else
            history.Text(phone, zone, texts, stream);
    });
    if (written != CMorvaneDb::ExitOk)
        return written;
    return history.Tests().isEmpty() ? CMorvaneDb::ExitFailed : CMorvaneDb::ExitOk;
}

} // namespace

QString CReportCommand::HelpText()
{
    return QStringLiteral(
        "  report [--since DATE] [--until DATE] [--by day|shift|hour] [--shifts HH:MM,...]\n"
        "         [--format text|csv|json|html] [--output FILE]\n"
        "                                       production figures per period: phones tested, passed,\n"
        "                                       failed, retested, yield, first-pass yield; failures by\n"
        "                                       cause; keys most often left unpressed. DATE is\n"
        "                                       YYYY-MM-DD or 'YYYY-MM-DD HH:MM', local time; --until\n"
        "                                       with a day counts that day in. Shifts start at\n"
        "                                       06:00,14:00,22:00 unless --shifts says otherwise.\n"
        "  phone MAC|SN [--format text|json] [--output FILE]\n"
        "                                       every stored test of one phone, oldest first\n");
}

int CReportCommand::TryRun(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // The command is the first word that is neither an option nor the settings file.
    QString command;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == u"--settings" || word == u"-settings") {
            ++i;
            continue;
        }
        if (word == u"-h" || word == u"--help" || word == u"--version")
            return -1; // morvane-db's own help says what these commands take
        if (word.startsWith(u'-'))
            continue;
        command = word;
        break;
    }
    if (command != u"report" && command != u"phone")
        return -1;

    QCommandLineParser parser;
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption by(QStringLiteral("by"), QString(), QStringLiteral("PERIOD"));
    const QCommandLineOption shifts(QStringLiteral("shifts"), QString(), QStringLiteral("TIMES"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    parser.addOptions({settings, since, until, by, shifts, format, output});
    if (!parser.parse(arguments))
        return Usage(err, parser.errorText());
    QStringList words = parser.positionalArguments();
    words.removeFirst();
    const bool isReport = command == u"report";

    const QTimeZone zone = QTimeZone::systemTimeZone();
    CReport::COptions options;
    options.zone = zone;
    const QString formatName = parser.value(format).isEmpty() ? QStringLiteral("text") : parser.value(format);
    if (isReport) {
        if (!words.isEmpty())
            return Usage(err, QStringLiteral("report takes no arguments, only options."));
        if (!QStringList{QStringLiteral("text"), QStringLiteral("csv"), QStringLiteral("json"), QStringLiteral("html")}
                 .contains(formatName))
            return Usage(err, QStringLiteral("--format takes text, csv, json or html."));
        if (formatName == u"html" && !parser.isSet(output))
            return Usage(err, QStringLiteral("--format html needs --output FILE."));
        if (parser.isSet(since)) {
            options.since = ParseMoment(parser.value(since), false, zone);
            if (!options.since.isValid())
                return Usage(err, QStringLiteral("--since takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '%1'.")
                                      .arg(parser.value(since)));
        }
        if (parser.isSet(until)) {
            options.until = ParseMoment(parser.value(until), true, zone);
            if (!options.until.isValid())
                return Usage(err, QStringLiteral("--until takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '%1'.")
                                      .arg(parser.value(until)));
        }
        if (options.since.isValid() && options.until.isValid() && options.until <= options.since)
            return Usage(err, QStringLiteral("--until must come after --since."));
        const QString period = parser.value(by);
        if (period.isEmpty() || period == u"day")
            options.by = CReport::ByDay;
        else if (period == u"shift")
            options.by = CReport::ByShift;
        else if (period == u"hour")
            options.by = CReport::ByHour;
        else
            return Usage(err, QStringLiteral("--by takes day, shift or hour."));
        if (parser.isSet(shifts) && !ParseShifts(parser.value(shifts), options.shifts))
            return Usage(err, QStringLiteral("--shifts takes the shifts' start times, such as 06:00,14:00,22:00."));
    } else {
        if (words.size() != 1 || words.first().trimmed().isEmpty())
            return Usage(err, QStringLiteral("phone takes one argument: the phone's MAC address or serial number."));
        for (const QCommandLineOption* option : {&since, &until, &by, &shifts}) {
            if (parser.isSet(*option))
                return Usage(err, QStringLiteral("--%1 does not go with phone.").arg(option->names().first()));
        }
        if (formatName != u"text" && formatName != u"json")
            return Usage(err, QStringLiteral("phone writes --format text or json."));
    }

    if (parser.isSet(settings)) {
        const QString file = parser.value(settings);
        if (!QFileInfo(file).isFile())
            return Usage(err, QStringLiteral("The settings file %1 does not exist.").arg(QDir::toNativeSeparators(file)));
        CSettings::SetFile(file);
    }
    if (isReport)
        return Report(CDbConnection::FromSettings(), options, formatName, parser.value(output), out, err);
    CResultSource source;
    QString error;
    if (!source.Open(CDbConnection::FromSettings(), error))
        return Failed(err, error);
    return Phone(source, words.first().trimmed(), formatName, parser.value(output), zone, out, err);
}
