/*
 * Runs one command line against the station's database. RunCommand parses and checks the
 * arguments, builds a store from the settings and passes it to the code for the command; its own
 * usage errors all come before a store exists. CContext carries the output and error streams, does
 * the envelope and listing work, and turns each outcome into a message and an exit status. Input
 * for an import is checked in full before the store is asked for anything. Run wraps the whole and
 * may add a hint after a failure.
 */
#include "CMorvaneDb.h"

#include "CCsv.h"
#include "CControlChars.h"
#include "CDbConnection.h"
#include "CResultRecord.h"
#include "COdbcAdmin.h"
#include "CReportCommand.h"
#include "CReportWriter.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextStream>
#include <QTimeZone>

#include <cstdio>
#include <limits>
#include <memory>

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "0"
#endif

namespace {

const QString kName = QStringLiteral("morvane-db");

QString HelpText()
{
    // Each arg() fills the lowest-numbered marker still in the text, so the calls at the end must
    // follow the numbers and not the places: %4 stands first in the text but is filled last. A
    // percent sign followed by a digit in the column names would be taken for a marker by the next
    // call.
    return QStringLiteral(
               "Usage: morvane-db [--settings FILE] COMMAND [ARGUMENTS]\n"
               "Manages the station's database, the one section [DB] of the station's settings names:\n"
               "the embedded file Name when Server is empty (a relative path counts from the settings\n"
               "file's folder), else the database Name on the server Server, reached through ODBC\n"
               "(Driver, User, Password) as the station reaches it.\n"
               "\n"
               "Commands:\n"
               "  create                               create the database unless it exists; on a server,\n"
               "                                       run the shipped schema, procedure and grants scripts\n"
               "  add-envelope ASN HASH [--replace]    store an envelope's root password hash; HASH '-' reads\n"
               "                                       it from standard input (one line)\n"
               "  import-envelopes FILE.csv [--replace] [--dry-run]\n"
               "                                       store the envelopes of a CSV file: all of them or none\n"
               "  list-results [--since T] [--until T] [--mac MAC] [--sn SN] [--format csv|json]\n"
               "                                       write the stored test results to standard output,\n"
               "                                       each with its verdict as report counts it\n"
               "%4"
               "\n"
               "Options:\n"
               "  --settings FILE   read these settings instead of the user's Brenic.ini\n"
               "  --replace         replace the hash of an envelope already on record\n"
               "  --dry-run         check the file and the envelopes on record; write nothing\n"
               "  --since T         tests at or after T: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]' in local time\n"
               "                    ('T' for the blank as well), or such a time ending in Z or an offset\n"
               "                    (+01:00) for that moment\n"
               "  --until T         tests before T; a date alone includes that whole day. T must come\n"
               "                    after --since\n"
               "  --mac MAC         results of this MAC1 label (any case)\n"
               "  --sn SN           results of this serial number label (any case)\n"
               "  --format F        list-results: csv (default) or json; report: text (default), csv, json\n"
               "                    or html; phone: text (default) or json\n"
               "  --by P            report per day (default), shift or hour\n"
               "  --shifts TIMES    the shifts' start times, local time\n"
               "  --output FILE     write the report or the history to FILE instead of standard output\n"
               "  -h, --help        show this help\n"
               "  --version         show the version\n"
               "\n"
               "Envelope file: one envelope per line, its number and its hash, separated by ',' or ';'\n"
               "(the first separator of the file decides); an optional header line (asn,hash); blanks\n"
               "around values are dropped; lines end in CRLF, LF or CR.\n"
               "ASN: at most %1 characters; HASH: at most %2 characters of Latin-1 text; neither empty,\n"
               "neither with control characters. Envelope numbers ignore case.\n"
               "\n"
               "Result columns: %3\n"
               "Times are written in local time with the zone's offset (2027-01-04T10:00:00+01:00). A\n"
               "check the test never reached is empty in CSV, null in JSON and 'not run' in text. In text\n"
               "and CSV a control character in a stored label is written \\xHH and a backslash \\\\.\n"
               "Exit status: 0 done, 1 refused or failed (nothing changed), 2 bad command line.\n")
        .arg(CEnvelopeImport::kAsnSize)
        .arg(CEnvelopeImport::kHashSize)
        .arg(CResultRecord::Columns().join(u','))
        .arg(CReportCommand::HelpText());
}

// Bits that a command combines in its options field; RunCommand refuses an option whose bit the
// command lacks. Options that share a bit, such as --since and --until, are allowed or refused
// together. --settings, --help and --version have no bit and are not checked against the command.
enum Option {
    OptReplace = 1,
    OptDryRun = 2,
    OptRange = 4,   // --since, --until
    OptLabels = 8,  // --mac, --sn
    OptFormat = 16,
    OptPeriods = 32, // --by, --shifts
    OptOutput = 64,
};

struct CCommand {
    QString name;
    // Their count is a rule as well: RunCommand demands exactly this many words after the command.
    QStringList arguments; // their names, for the usage message
    int options;
};

// The list is static, so RunCommand can keep a pointer to one of its entries after its search loop
// has ended.
const QList<CCommand>& Commands()
{
    static const QList<CCommand> commands = {
        {QStringLiteral("create"), {}, 0},
        {QStringLiteral("add-envelope"), {QStringLiteral("ASN"), QStringLiteral("HASH")}, OptReplace},
        {QStringLiteral("import-envelopes"), {QStringLiteral("FILE.csv")}, OptReplace | OptDryRun},
        {QStringLiteral("list-results"), {}, OptRange | OptLabels | OptFormat},
        {QStringLiteral("report"), {}, OptRange | OptFormat | OptPeriods | OptOutput},
        {QStringLiteral("phone"), {QStringLiteral("MAC|SN")}, OptFormat | OptOutput},
    };
    return commands;
}

// A bound of --since or --until: a date (its midnight, or with endOfDay the
// next one), or a time to the minute, second or millisecond ("T" or a blank
// between), local time; with "Z" or an offset the moment it names. Invalid
// when the text is none of these or no such day or time exists.
QDateTime TimeBound(const QString& text, bool endOfDay, const QTimeZone& zone)
{
    // Groups 1 to 3 are the date, 4 to 7 the time down to the fraction, 8 is the Z, and 9 to 11
    // are the sign, hours and minutes of an offset. The zone part is optional on its own, so
    // 2027-01-04Z is accepted too and means midnight UTC.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?)?"
        "(?:([Zz])|([+-])(\\d{2}):?(\\d{2}))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    // A group that took no part in the match is empty and converts to 0, so 10:30 is read as
    // 10:30:00.000.
    const auto number = [&](int group) { return m.capturedView(group).toInt(); };
    QDate date(number(1), number(2), number(3));
    const bool dateOnly = m.capturedView(4).isEmpty();
    // The fraction is filled with zeros on the right before it is read as milliseconds: .5 becomes
    // 500 and .05 becomes 050, that is 50.
    const QTime time = dateOnly ? QTime(0, 0) : QTime(number(4), number(5), number(6), m.captured(7).leftJustified(3, u'0').toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    // The bound is exclusive, so --until 2027-01-04 has to become the start of 2027-01-05 for the
    // whole of the 4th to count. This comes before the zone is chosen and so holds for a date with
    // Z or an offset as well.
    if (dateOnly && endOfDay)
        date = date.addDays(1);
    if (!m.capturedView(8).isEmpty())
        return QDateTime(date, time, QTimeZone::utc());
    if (!m.capturedView(9).isEmpty()) {
        // The largest offset let through is 14:59. The seconds carry the sign: -01:30 gives (1 *
        // 60 + 30) * 60 = 5400, passed on as -5400.
        if (number(10) > 14 || number(11) > 59)
            return {};
        const int offset = (number(10) * 60 + number(11)) * 60;
        return QDateTime(date, time, QTimeZone(m.capturedView(9) == u"-" ? -offset : offset));
    }
    return QDateTime(date, time, zone);
}

// Gives the start times sorted, whatever order they were typed in: "14:00, 6:00" becomes 06:00 and
// 14:00. One unreadable or repeated part refuses the whole text, and shifts then holds just the
// parts read before it. An empty text splits into one empty part and is refused the same way.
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

// Moments written as CReportWriter::Iso writes them, local time with the
// zone's offset, without a time zone look-up for each: the offset is looked
// up once per quarter of an hour (no zone changes its offset in between).
class CLocalIso
{
public:
    explicit CLocalIso(const QTimeZone& zone)
        : m_zone(zone)
    {
    }
    // The view returned points into m_text, so it holds only until the next call on the same
    // object; a caller that needs the text longer must copy it.
    QByteArrayView operator()(qint64 ms)
    {
        static constexpr qint64 kQuarter = 15 * 60 * 1000;
        // Rounds down rather than towards zero, so that moments before 1970 fall into the right
        // quarter: -1 ms gives (-1 - 900000 + 1) / 900000 = -1, where plain division would give 0.
        const qint64 quarter = ms >= 0 ? ms / kQuarter : (ms - kQuarter + 1) / kQuarter;
        if (quarter != m_nQuarter) {
            m_nQuarter = quarter;
            const QDateTime start = QDateTime::fromMSecsSinceEpoch(quarter * kQuarter, Qt::UTC);
            m_nOffsetMs = qint64(m_zone.offsetFromUtc(start)) * 1000;
            // Cuts off the 19 characters of a text like 2027-01-04T10:00:00 and keeps the offset
            // behind them, such as +01:00.
            m_suffix = CReportWriter::Iso(start, m_zone).mid(19).toLatin1();
        }
        // With the offset added, the count can be split into days and time of day without the
        // zone. The day is rounded down as the quarter is: a local value of -1 gives day -1 and
        // 86399999 ms within it, which is 23:59:59 on 1969-12-31.
        const qint64 local = ms + m_nOffsetMs;
        const qint64 dayMs = 24 * 3600 * 1000;
        const qint64 days = local >= 0 ? local / dayMs : (local - dayMs + 1) / dayMs;
        const qint64 inDay = local - days * dayMs;
        const QDate date = QDate(1970, 1, 1).addDays(days);
        // Milliseconds are cut off here, not rounded, so a time never moves on into the next
        // second.
        const int seconds = int(inDay / 1000);
        m_text = QByteArray::number(date.year()).rightJustified(4, '0') + '-' + Two(date.month()) + '-' + Two(date.day())
            + 'T' + Two(seconds / 3600) + ':' + Two(seconds / 60 % 60) + ':' + Two(seconds % 60) + m_suffix;
        return m_text;
    }

private:
    static QByteArray Two(int value) { return QByteArray::number(value).rightJustified(2, '0'); }

    QTimeZone m_zone;
    // Dividing milliseconds by the length of a quarter can never give this value, so the first
    // call always looks the offset up.
    qint64 m_nQuarter = std::numeric_limits<qint64>::min();
    qint64 m_nOffsetMs = 0;
    QByteArray m_suffix;
    QByteArray m_text;
};

// Holds references to the two streams, which must outlive it. Its public methods return the exit
// status that RunCommand passes on, and they write results to m_out and complaints to m_err, so
// that a redirected listing holds no messages.
class CContext
{
public:
    CContext(QTextStream& out, QTextStream& err)
        : m_out(out)
        , m_err(err)
    {
    }

    int Usage(const QString& message)
    {
        m_err << kName << ": " << message << "\nTry 'morvane-db --help' for more information.\n";
        return CMorvaneDb::ExitUsage;
    }

    int Failed(const QString& message)
    {
        m_err << kName << ": " << message << '\n';
        return CMorvaneDb::ExitFailed;
    }

    int Failed(const CDbError& error)
    {
        // The driver's components help with a server; the file names itself.
        return Failed(error.source.isEmpty() || error.source == kName || error.source == QStringLiteral("SQLite")
                          ? error.description
                          : QStringLiteral("%1 (%2)").arg(error.description, error.source));
    }

    int Create(IAdminStore& store)
    {
        QString done;
        CDbError error;
        if (!store.Create(done, error))
            return Failed(error);
        m_out << done << '\n';
        return CMorvaneDb::ExitOk;
    }

    int AddEnvelope(IAdminStore& store, const QString& asn, QString hash, bool replace)
    {
        if (hash == QStringLiteral("-")) {
            // From standard input, so that the hash stands on no command line.
            QFile in;
            if (!in.open(stdin, QIODevice::ReadOnly))
                return Failed(QStringLiteral("Cannot read the hash from standard input."));
            QStringDecoder decoder(QStringDecoder::Utf8);
            // Reads one line and no more; further lines on standard input are ignored.
            hash = decoder(in.readLine(64 * 1024));
            if (decoder.hasError())
                return Failed(QStringLiteral("The hash on standard input is not UTF-8 text."));
            // Only line ends are taken off. A blank at the end stays, and CheckEnvelope then
            // refuses the hash instead of a changed one being stored.
            while (hash.endsWith(u'\n') || hash.endsWith(u'\r'))
                hash.chop(1);
        }
        const QString problem = CEnvelopeImport::CheckEnvelope(asn, hash);
        if (!problem.isEmpty())
            return Failed(problem);
        IAdminStore::CImportResult result;
        CDbError error;
        // A list of one goes the same way as a whole file, and never as a dry run. False can mean
        // a conflict or a database failure, so the conflicts are looked at before the error is
        // used.
        if (!store.Import({{asn, hash}}, replace, false, result, error)) {
            if (!result.conflicts.isEmpty())
                return Failed(
                    QStringLiteral("Envelope %1 is already on record; --replace replaces its hash.").arg(asn));
            return Failed(error);
        }
        if (result.replaced > 0)
            m_out << "Replaced the hash of envelope " << asn << ".\n";
        else
            m_out << "Added envelope " << asn << ".\n";
        return CMorvaneDb::ExitOk;
    }

    // Works in three stages: read the file into records, check every record while collecting the
    // problems, then hand all envelopes to the store in one call. A single bad line keeps the
    // store from being called at all, and the user sees every bad line at once.
    int ImportEnvelopes(IAdminStore& store, const QString& path, bool replace, bool dryRun)
    {
        const QString shown = QDir::toNativeSeparators(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Failed(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder's call returns an unfinished expression that decodes when it becomes a
        // QString. Naming the type here makes that happen before hasError() is asked; with auto
        // the check below would come too early.
        QString text = decoder(file.readAll());
        if (decoder.hasError())
            return Failed(QStringLiteral("%1 is not UTF-8 text; nothing imported.").arg(shown));
        // A byte order mark left in place would be part of the first field, so a header starting
        // with asn would not be recognised.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);

        QList<CCsv::CRecord> records = CCsv::Parse(text, CCsv::Separator(text));
        // A header names the columns; it is never an envelope.
        if (!records.isEmpty() && records.first().error.isEmpty() && records.first().fields.size() == 2) {
            // Both names must match, in any case, and only in the first record. A first line such
            // as asn,foo is therefore not a header but is checked like any envelope.
            static const QStringList asnNames{QStringLiteral("asn"), QStringLiteral("envelope")};
            static const QStringList hashNames{QStringLiteral("hash"), QStringLiteral("pwd_hash")};
            // f refers into the list, so it must not be used once removeFirst() has run.
            const QStringList& f = records.first().fields;
            if (asnNames.contains(f[0].toLower()) && hashNames.contains(f[1].toLower()))
                records.removeFirst();
        }

        QStringList problems;
        const auto bad = [&](int line, const QString& why) {
            problems.append(QStringLiteral("%1, line %2: %3").arg(shown).arg(line).arg(why));
        };
        QList<IAdminStore::CEnvelope> envelopes;
        // Grows in step with envelopes: entry i is the line that envelope i came from, which is
        // how a conflict's index is led back to a line of the file.
        QList<int> envelopeLines;
        QHash<QString, int> lines; // first line of each envelope number, ignoring case
        for (const CCsv::CRecord& record : std::as_const(records)) {
            if (!record.error.isEmpty()) {
                bad(record.line, record.error);
                continue;
            }
            if (record.fields.size() != 2) {
                bad(record.line, QStringLiteral("%1 fields where asn,hash are expected").arg(record.fields.size()));
                continue;
            }
            const QString& asn = record.fields[0];
            const QString& hash = record.fields[1];
            const QString fault = CEnvelopeImport::CheckEnvelope(asn, hash);
            if (!fault.isEmpty()) {
                bad(record.line, fault);
                continue;
            }
            // AB1 and ab1 count as the same envelope, and the message points to the line that gave
            // it first. Only lines that passed the checks above are entered, so after a refused
            // line the same number further down is not called a repeat.
            const QString folded = asn.toLower();
            if (lines.contains(folded)) {
                bad(record.line, QStringLiteral("envelope %1 was given on line %2 already").arg(asn).arg(lines.value(folded)));
                continue;
            }
            lines.insert(folded, record.line);
            envelopes.append({asn, hash});
            envelopeLines.append(record.line);
        }
        // Reached without problems only when the file is empty or has nothing but blank lines and
        // perhaps a header. If lines were refused, their own messages are shown instead.
        if (problems.isEmpty() && envelopes.isEmpty())
            return Failed(QStringLiteral("%1 holds no envelopes.").arg(shown));
        if (!problems.isEmpty())
            return Refused(problems);

        IAdminStore::CImportResult result;
        CDbError error;
        if (!store.Import(envelopes, replace, dryRun, result, error)) {
            // Without conflicts the store itself failed, and its own description is shown.
            // Otherwise each conflict is added to problems, still empty at this point, and
            // reported like a bad line.
            if (result.conflicts.isEmpty())
                return Failed(error.description + QStringLiteral(" Nothing imported."));
            for (qsizetype i : std::as_const(result.conflicts))
                bad(envelopeLines.at(i), QStringLiteral("envelope %1 is already on record (--replace replaces its hash)")
                                             .arg(envelopes.at(i).asn));
            return Refused(problems);
        }
        if (dryRun)
            m_out << "Checked " << envelopes.size() << " envelopes of " << shown << " against " << store.Name()
                  << ": " << result.added << " new, " << result.replaced << " to replace. Nothing was written.\n";
        else
            m_out << "Imported " << envelopes.size() << " envelopes into " << store.Name() << " (" << result.added
                  << " new, " << result.replaced << " replaced).\n";
        return CMorvaneDb::ExitOk;
    }

    int ListResults(IAdminStore& store, const IAdminStore::CResultFilter& filter, bool json, const QTimeZone& zone)
    {
        // Each record goes into the text as it is read, none kept, and the
        // text out whenever a chunk is full: a listing of millions of rows
        // needs no more memory than one. A failure before the first chunk
        // (no server, no tables) leaves standard output empty; one later
        // leaves the rows written so far, and the error and the exit status
        // say that the listing is cut.
        constexpr qsizetype kChunk = 1 << 20;
        CDbError error;
        const QStringList columns = CResultRecord::Columns();
        CLocalIso iso(zone);
        QByteArray text;
        // Called after each whole record, so a chunk ends where a record ends and can exceed
        // kChunk by part of the last one.
        const auto spill = [&] {
            if (text.size() >= kChunk) {
                WriteUtf8(text);
                text.clear();
            }
        };
        if (json) {
            // The same bytes as one indented array: each object indented a level.
            const int testedAt = int(columns.indexOf(QStringLiteral("tested_at")));
            bool first = true;
            text = "[\n";
            const auto each = [&](const IAdminStore::CRow& row) {
                QVariantList values = row.record.Values(row.passwordConfirmed);
                values[testedAt] = QString::fromLatin1(iso(row.testedAtMs));
                QJsonObject object;
                // columns and values run in parallel, one value for each name. QJsonObject keeps
                // its keys sorted, so the order within an object is alphabetical and not that of
                // the CSV columns.
                for (qsizetype i = 0; i < columns.size(); ++i)
                    object.insert(columns.at(i), QJsonValue::fromVariant(values.at(i)));
                QByteArray lines = QJsonDocument(object).toJson(QJsonDocument::Indented);
                lines.chop(1); // its last newline
                // The comma goes before an object and not after it, because a row cannot tell
                // whether another one follows.
                if (!first)
                    text += ",\n";
                first = false;
                // The replacement indents the lines after the first. It cannot alter a value,
                // since JSON writes a line end inside a string as an escape and never as a raw
                // newline.
                text += "    " + lines.replace("\n", "\n    ");
                spill();
            };
            if (!store.Read(filter, true, true, each, error))
                return Failed(error);
            // With no rows the buffer still holds just the opening bracket, and the result is an
            // empty array on two lines. Otherwise the last object has no newline yet and gets one
            // first.
            text += first ? "]\n" : "\n]\n";
            WriteUtf8(text);
        } else {
            // The header waits in the buffer ahead of the first row, so a listing without rows
            // still has it, while a failure before the first chunk writes nothing.
            text = CCsv::Line(columns).toUtf8();
            const auto each = [&](const IAdminStore::CRow& row) {
                const CResultRecord& r = row.record;
                const bool confirmed = row.passwordConfirmed;
                if (row.utf8) {
                    // A copy, so that the time can be replaced by its local form without touching
                    // the row.
                    CResultRecord::CUtf8Texts texts = *row.utf8;
                    texts.testedAt = iso(row.testedAtMs);
                    r.AppendCsvLine(text, texts, confirmed);
                } else {
                    // Named arrays keep the converted bytes alive through the call below, whose
                    // braces must list them in the order CUtf8Texts takes them.
                    const QByteArray mac = r.m_strMAC.toUtf8(), mac2 = r.m_strMAC2.toUtf8(), sn = r.m_strSN.toUtf8(),
                                     asn = r.m_strASN.toUtf8(), runId = r.m_strRunID.toUtf8();
                    r.AppendCsvLine(text, {iso(row.testedAtMs), mac, mac2, sn, asn, runId}, confirmed);
                }
                spill();
            };
            if (!store.Read(filter, false, true, each, error))
                return Failed(error);
            WriteUtf8(text);
        }
        m_out.flush();
        return CMorvaneDb::ExitOk;
    }

private:
    // Bytes that are UTF-8 already go straight to the stream's device; a
    // stream on a string (as in tests) gets them decoded.
    void WriteUtf8(const QByteArray& text)
    {
        if (QIODevice* device = m_out.device()) {
            // The bytes go past the stream, so whatever it still buffers has to be written first
            // or it would come out after them.
            m_out.flush();
            device->write(text);
        } else {
            m_out << QString::fromUtf8(text);
        }
    }

    // Both callers pass at least one problem; the count at the end is the number of messages above
    // it.
    int Refused(const QStringList& problems)
    {
        for (const QString& problem : problems)
            m_err << kName << ": " << problem << '\n';
        m_err << kName << ": " << problems.size() << (problems.size() == 1 ? " bad line" : " bad lines")
              << "; nothing imported.\n";
        return CMorvaneDb::ExitFailed;
    }

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace

namespace {

// A word as a POSIX shell reads it back unchanged: as it is when it is
// plainly safe, else in single quotes.
QString ShellWord(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

// Adds a hint to a failed run, but not to a wrong command line, which would be just as wrong with
// other settings. The hint repeats the user's words behind the trial's --settings, with the
// program's own path left out, and the exit status is passed on unchanged.
int CMorvaneDb::Run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const int code = RunCommand(arguments, out, err);
    // Someone who tried the station with tools/run-station.sh has no settings
    // of their own; the trial's are almost surely the ones they meant.
    if (code == ExitFailed) {
        if (const QString trial = CSettings::TrialFileInstead(); !trial.isEmpty()) {
            QString again = kName + QStringLiteral(" --settings ") + ShellWord(trial);
            for (const QString& argument : arguments.mid(1))
                again += u' ' + ShellWord(argument);
            err << kName << ": there is no " << QDir::toNativeSeparators(CSettings::FilePath())
                << "; for the trial's settings, run: " << again << '\n';
        }
    }
    return code;
}

// The order of the steps matters: help and version are answered before a command is asked for, so
// they work alone, and the command's words, options and values are checked before the settings are
// read. A mistake in typing is thus reported as such even where no database is set up.
int CMorvaneDb::RunCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    CContext context(out, err);
    QCommandLineParser parser;
    // The descriptions are left empty because the help comes from HelpText() and not from the
    // parser.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption replace(QStringLiteral("replace"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("T"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("T"));
    const QCommandLineOption mac(QStringLiteral("mac"), QString(), QStringLiteral("MAC"));
    const QCommandLineOption sn(QStringLiteral("sn"), QString(), QStringLiteral("SN"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("F"));
    const QCommandLineOption by(QStringLiteral("by"), QString(), QStringLiteral("PERIOD"));
    const QCommandLineOption shifts(QStringLiteral("shifts"), QString(), QStringLiteral("TIMES"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    parser.addOptions({help, version, settings, replace, dryRun, since, until, mac, sn, format, by, shifts, output});
    // parse() hands an error back, where process() would print its own message and end the
    // program; this way the message goes to err and the status to the caller.
    if (!parser.parse(arguments))
        return context.Usage(parser.errorText());
    if (parser.isSet(help)) {
        out << HelpText();
        return ExitOk;
    }
    if (parser.isSet(version)) {
        out << kName << ' ' << MORVANE_VERSION << '\n';
        return ExitOk;
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return context.Usage(QStringLiteral("No command given."));
    const QString name = words.takeFirst();
    const CCommand* command = nullptr;
    for (const CCommand& candidate : Commands()) {
        if (candidate.name == name)
            command = &candidate;
    }
    if (!command)
        return context.Usage(QStringLiteral("Unknown command '%1'.").arg(name));
    if (words.size() != command->arguments.size()) {
        QString usage = name;
        for (const QString& argument : command->arguments)
            usage += u' ' + argument;
        return context.Usage(QStringLiteral("%1 takes %2 argument(s): %3")
                                 .arg(name)
                                 .arg(command->arguments.size())
                                 .arg(usage));
    }
    const QList<std::pair<const QCommandLineOption*, int>> optionKinds{
        {&replace, OptReplace}, {&dryRun, OptDryRun}, {&since, OptRange},   {&until, OptRange},
        {&mac, OptLabels},      {&sn, OptLabels},     {&format, OptFormat}, {&by, OptPeriods},
        {&shifts, OptPeriods},  {&output, OptOutput}};
    // For list-results the options are 4 + 8 + 16 = 28; --replace has bit 1, 28 & 1 is 0, and so
    // it is refused. The first such option in the list above is the one named.
    for (const auto& [option, kind] : optionKinds) {
        if (parser.isSet(*option) && !(command->options & kind))
            return context.Usage(QStringLiteral("--%1 does not go with %2.").arg(option->names().first(), name));
    }

    // Every time on the command line is local time, in every command.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    IAdminStore::CResultFilter filter;
    // An option that was not given counts as good and leaves its time invalid, which the
    // comparison of the two bounds then passes over.
    const auto bound = [&](const QCommandLineOption& option, bool endOfDay, QDateTime& at) {
        if (!parser.isSet(option))
            return true;
        at = TimeBound(parser.value(option), endOfDay, zone);
        return at.isValid();
    };
    if (!bound(since, false, filter.since))
        return context.Usage(QStringLiteral("--since takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '%1'.")
                                 .arg(CControlChars::Escaped(parser.value(since))));
    if (!bound(until, true, filter.until))
        return context.Usage(QStringLiteral("--until takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '%1'.")
                                 .arg(CControlChars::Escaped(parser.value(until))));
    // Equal bounds are refused too, since the upper one is exclusive and nothing could lie between
    // them. The same date given for both passes, because --until has already moved to the next
    // midnight.
    if (filter.since.isValid() && filter.until.isValid() && filter.until <= filter.since)
        return context.Usage(QStringLiteral("--until must come after --since."));
    // Labels as a scanner or a copy from a spreadsheet give them: blanks around are no part of them.
    filter.mac = parser.value(mac).trimmed();
    filter.sn = parser.value(sn).trimmed();

    // The first name in each list is the default, so its place matters. Commands without a
    // --format of their own also take the last list; the csv they get from it is not used.
    const QStringList formats = name == u"report" ? QStringList{QStringLiteral("text"), QStringLiteral("csv"),
                                                                QStringLiteral("json"), QStringLiteral("html")}
        : name == u"phone"                          ? QStringList{QStringLiteral("text"), QStringLiteral("json")}
                                                    : QStringList{QStringLiteral("csv"), QStringLiteral("json")};
    const QString formatName = parser.isSet(format) ? parser.value(format) : formats.first();
    // The comparison minds case, so CSV in capitals is refused.
    if (!formats.contains(formatName))
        return context.Usage(QStringLiteral("--format takes %1 with %2, not '%3'.")
                                 .arg(formats.join(QStringLiteral(", ")), name, CControlChars::Escaped(formatName)));

    CReport::COptions options;
    options.zone = zone;
    options.since = filter.since;
    options.until = filter.until;
    if (parser.isSet(by)) {
        const QString period = parser.value(by);
        if (period == u"day")
            options.by = CReport::ByDay;
        else if (period == u"shift")
            options.by = CReport::ByShift;
        else if (period == u"hour")
            options.by = CReport::ByHour;
        else
            return context.Usage(QStringLiteral("--by takes day, shift or hour."));
    }
    // ParseShifts runs only when the option is there; otherwise options.shifts stays as
    // CReport::COptions sets it up.
    if (parser.isSet(shifts) && !ParseShifts(parser.value(shifts), options.shifts))
        return context.Usage(QStringLiteral("--shifts takes the shifts' start times, such as 06:00,14:00,22:00."));
    QString phone;
    if (name == u"phone") {
        // first() needs a list that is not empty; the count of words checked above sees to that.
        // An argument of blanks alone passes that count and is caught here after trimming.
        phone = words.first().trimmed();
        if (phone.isEmpty())
            return context.Usage(QStringLiteral("phone takes one argument: the phone's MAC address or serial number."));
    }

    if (parser.isSet(settings)) {
        // A mistyped name must not quietly mean the default database.
        const QString file = parser.value(settings);
        if (!QFileInfo(file).isFile())
            return context.Usage(
                QStringLiteral("The settings file %1 does not exist.").arg(QDir::toNativeSeparators(file)));
        // Must come before the connection is built: the settings read from here on, including the
        // server and name given to COdbcAdmin, are meant to come from this file.
        CSettings::SetFile(file);
    }
    // Settings that choose no database make a failed run and not a usage error, so Run can still
    // add its hint about the trial's settings.
    const CDbConnection connection = CDbConnection::FromSettings();
    if (!connection.IsChosen())
        return context.Failed(connection.m_strNotChosen);
    // From here on the commands see only IAdminStore and need not know whether a file or a server
    // lies behind it. The store lives until this method returns, after the command has finished.
    std::unique_ptr<IAdminStore> store;
    if (connection.m_bEmbedded)
        store = std::make_unique<CSqliteAdmin>(connection.m_strEmbeddedFile);
    else
        store = std::make_unique<COdbcAdmin>(connection.m_strConnectionString, connection.m_strDriver,
                                             CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server")).trimmed(),
                                             CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Name")));

    if (name == QStringLiteral("create"))
        return context.Create(*store);
    if (name == QStringLiteral("add-envelope"))
        return context.AddEnvelope(*store, words[0], words[1], parser.isSet(replace));
    if (name == QStringLiteral("import-envelopes"))
        return context.ImportEnvelopes(*store, words[0], parser.isSet(replace), parser.isSet(dryRun));
    // The value of --output is empty when the option was not given.
    if (name == QStringLiteral("report"))
        return CReportCommand::Report(*store, options, formatName, parser.value(output), out, err);
    if (name == QStringLiteral("phone"))
        return CReportCommand::Phone(*store, phone, formatName, parser.value(output), zone, out, err);
    // Only list-results is left, since unknown names were refused earlier. A command added to
    // Commands() without a branch above would end up here and list results.
    return context.ListResults(*store, filter, formatName == QStringLiteral("json"), zone);
}
