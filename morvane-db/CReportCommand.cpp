/*
 * Carries out two reporting commands: production figures over a range, and the history of one
 * phone. Each reads from the store first, then gives Emit a function that writes the chosen format
 * to a file or to standard output. A read that fails therefore leaves an existing output file
 * untouched. Errors go to err through Failed, and the return value is the exit code.
 */
#include "CReportCommand.h"

#include "CDbConnection.h"
#include "CMorvaneDb.h"
#include "CPhoneHistory.h"
#include "CReport.h"
#include "CReportHtml.h"
#include "CReportQuery.h"
#include "CReportTexts.h"
#include "CReportWriter.h"
#include "IAdminStore.h"
#include "CSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString kName = QStringLiteral("morvane-db");

int Failed(QTextStream& err, const QString& message)
{
    err << kName << ": " << message << '\n';
    return CMorvaneDb::ExitFailed;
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
        // The inner block ends the stream before commit, so that no buffered text is left to write
        // to a file already closed.
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        write(stream);
        stream.flush();
    }
    // commit also fails when an earlier write to the file did, so a full disk during write is
    // caught here and the old file stays.
    if (!file.commit())
        return Failed(err, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return CMorvaneDb::ExitOk;
}

} // namespace

int CReportCommand::Report(IAdminStore& store, const CReport::COptions& options, const QString& format,
                           const QString& output, QTextStream& out, QTextStream& err)
{
    // Counted by the database, on the store's own connection.
    CReportQuery query(store.SqlDialect(), [&](const QString& sql, const QVariantList& values,
                                               const CReportQuery::CEach& each, QString& failure) {
        // Adapts the store to what CReportQuery expects, a bool and a plain text, so only the
        // description of the CDbError is passed on.
        CDbError error;
        if (store.Query(sql, values, each, error))
            return true;
        failure = error.description;
        return false;
    });
    CReport::CResult result;
    QString error;
    if (!query.Run(options, result, error))
        return Failed(err, error);

    const CReportTexts texts;
    return Emit(output, out, err, [&](QTextStream& stream) {
        // A format other than these three gives the text report; an unknown name is not reported
        // here.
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

int CReportCommand::Phone(IAdminStore& store, const QString& phone, const QString& format, const QString& output,
                          const QTimeZone& zone, QTextStream& out, QTextStream& err)
{
    CPhoneHistory history;
    CDbError error;
    IAdminStore::CResultFilter filter;
    filter.phone = phone;
    // The stored time is in milliseconds since the epoch and stays in UTC; the zone is applied
    // only when the history is printed. AddTest sorts, so the rows may arrive in any order.
    const auto test = [&](const IAdminStore::CRow& row) {
        history.AddTest(row.record, QDateTime::fromMSecsSinceEpoch(row.testedAtMs, Qt::UTC), row.passwordConfirmed);
    };
    if (!store.Read(filter, true, true, test, error))
        return Failed(err, error.description);
    const CReportTexts texts;
    const int written = Emit(output, out, err, [&](QTextStream& stream) {
        if (format == u"json")
            history.Json(phone, zone, stream);
        else
            history.Text(phone, zone, texts, stream);
    });
    // A failed write is returned first. A phone without tests is still written out, as a message
    // or an empty JSON list, but ends with ExitFailed, so that a script can tell it from one with
    // a history.
    if (written != CMorvaneDb::ExitOk)
        return written;
    return history.Tests().isEmpty() ? CMorvaneDb::ExitFailed : CMorvaneDb::ExitOk;
}

QString CReportCommand::HelpText()
{
    // The shift starts named here repeat CReport::DefaultShifts, so the two must change together.
    return QStringLiteral(
        "  report [--since T] [--until T] [--by day|shift|hour] [--shifts HH:MM,...]\n"
        "         [--format text|csv|json|html] [--output FILE]\n"
        "                                       production figures per period: phones tested, passed,\n"
        "                                       failed, retested, yield, first-pass yield; failures by\n"
        "                                       cause; keys most often left unpressed. Shifts start at\n"
        "                                       06:00,14:00,22:00 unless --shifts says otherwise.\n"
        "  phone MAC|SN [--format text|json] [--output FILE]\n"
        "                                       every stored test of one phone, oldest first\n");
}
