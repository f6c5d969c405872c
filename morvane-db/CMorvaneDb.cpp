#include "CMorvaneDb.h"

#include "CCsv.h"
#include "CDbConnection.h"
#include "CResultRecord.h"
#include "COdbcAdmin.h"
#include "CReportCommand.h"
#include "CSettings.h"
#include "CSqliteAdmin.h"
#include "CSqliteBackend.h"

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
#include <memory>

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "0"
#endif

namespace {

const QString kName = QStringLiteral("morvane-db");

QString HelpText()
{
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
               "                                       write the stored test results to standard output\n"
               "%4"
               "\n"
               "Options:\n"
               "  --settings FILE   read these settings instead of the user's Brenic.ini\n"
               "  --replace         replace the hash of an envelope already on record\n"
               "  --dry-run         check the file and the envelopes on record; write nothing\n"
               "  --since T         results tested at or after T (UTC: 2026-12-18 or 2026-12-18T14:30[:00])\n"
               "  --until T         results tested before T; a date alone includes that whole day\n"
               "  --mac MAC         results of this MAC1 label (any case)\n"
               "  --sn SN           results of this serial number label (any case)\n"
               "  --format F        csv (default) or json\n"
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
               "Exit status: 0 done, 1 refused or failed (nothing changed), 2 bad command line.\n")
        .arg(CSqliteBackend::kAsnSize)
        .arg(CSqliteBackend::kHashSize)
        .arg(CResultRecord::Columns().join(u','))
        .arg(CReportCommand::HelpText());
}

enum Option { OptReplace = 1, OptDryRun = 2, OptFilters = 4 };

struct CCommand {
    QString name;
    QStringList arguments; // their names, for the usage message
    int options;
};

const QList<CCommand>& Commands()
{
    static const QList<CCommand> commands = {
        {QStringLiteral("create"), {}, 0},
        {QStringLiteral("add-envelope"), {QStringLiteral("ASN"), QStringLiteral("HASH")}, OptReplace},
        {QStringLiteral("import-envelopes"), {QStringLiteral("FILE.csv")}, OptReplace | OptDryRun},
        {QStringLiteral("list-results"), {}, OptFilters},
    };
    return commands;
}

// A time bound of the command line as the stores compare it: UTC,
// "yyyy-MM-ddTHH:mm:ss.zzzZ". A date alone is its midnight, or with
// wholeDay the next one. Empty when the text is no time.
QString TimeBound(const QString& text, bool wholeDay)
{
    QString t = text.trimmed();
    if (t.endsWith(u'Z') || t.endsWith(u'z'))
        t.chop(1);
    t.replace(u' ', u'T');
    QDateTime time;
    const QDate date = QDate::fromString(t, Qt::ISODate);
    if (date.isValid() && !t.contains(u'T')) {
        time = QDateTime(wholeDay ? date.addDays(1) : date, QTime(0, 0), QTimeZone::utc());
    } else {
        for (const QString& format : {QStringLiteral("yyyy-MM-ddTHH:mm"), QStringLiteral("yyyy-MM-ddTHH:mm:ss"),
                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")}) {
            time = QDateTime::fromString(t, format);
            if (time.isValid())
                break;
        }
        if (!time.isValid())
            return {};
        time = QDateTime(time.date(), time.time(), QTimeZone::utc());
    }
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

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
            hash = decoder(in.readLine(64 * 1024));
            if (decoder.hasError())
                return Failed(QStringLiteral("The hash on standard input is not UTF-8 text."));
            while (hash.endsWith(u'\n') || hash.endsWith(u'\r'))
                hash.chop(1);
        }
        const QString problem = CSqliteBackend::CheckEnvelope(asn, hash);
        if (!problem.isEmpty())
            return Failed(problem);
        IAdminStore::CImportResult result;
        CDbError error;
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

    int ImportEnvelopes(IAdminStore& store, const QString& path, bool replace, bool dryRun)
    {
        const QString shown = QDir::toNativeSeparators(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Failed(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(file.readAll());
        if (decoder.hasError())
            return Failed(QStringLiteral("%1 is not UTF-8 text; nothing imported.").arg(shown));
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);

        QList<CCsv::CRecord> records = CCsv::Parse(text, CCsv::Separator(text));
        // A header names the columns; it is never an envelope.
        if (!records.isEmpty() && records.first().error.isEmpty() && records.first().fields.size() == 2) {
            static const QStringList asnNames{QStringLiteral("asn"), QStringLiteral("envelope")};
            static const QStringList hashNames{QStringLiteral("hash"), QStringLiteral("pwd_hash")};
            const QStringList& f = records.first().fields;
            if (asnNames.contains(f[0].toLower()) && hashNames.contains(f[1].toLower()))
                records.removeFirst();
        }

        QStringList problems;
        const auto bad = [&](int line, const QString& why) {
            problems.append(QStringLiteral("%1, line %2: %3").arg(shown).arg(line).arg(why));
        };
        QList<IAdminStore::CEnvelope> envelopes;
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
            const QString fault = CSqliteBackend::CheckEnvelope(asn, hash);
            if (!fault.isEmpty()) {
                bad(record.line, fault);
                continue;
            }
            const QString folded = asn.toLower();
            if (lines.contains(folded)) {
                bad(record.line, QStringLiteral("envelope %1 was given on line %2 already").arg(asn).arg(lines.value(folded)));
                continue;
            }
            lines.insert(folded, record.line);
            envelopes.append({asn, hash});
            envelopeLines.append(record.line);
        }
        if (problems.isEmpty() && envelopes.isEmpty())
            return Failed(QStringLiteral("%1 holds no envelopes.").arg(shown));
        if (!problems.isEmpty())
            return Refused(problems);

        IAdminStore::CImportResult result;
        CDbError error;
        if (!store.Import(envelopes, replace, dryRun, result, error)) {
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

    int ListResults(IAdminStore& store, const IAdminStore::CResultFilter& filter, bool json)
    {
        // Everything is read before anything is written: a failed query
        // leaves standard output empty.
        CDbError error;
        const QStringList columns = CResultRecord::Columns();
        if (json) {
            QList<CResultRecord> records;
            if (!store.List(filter, records, error))
                return Failed(error);
            QJsonArray array;
            for (const CResultRecord& record : std::as_const(records)) {
                const QVariantList values = record.Values();
                QJsonObject object;
                for (qsizetype i = 0; i < columns.size(); ++i)
                    object.insert(columns.at(i), QJsonValue::fromVariant(values.at(i)));
                array.append(object);
            }
            WriteUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        } else {
            // Each record goes into the text as it is read, none kept.
            QByteArray text = CCsv::Line(columns).toUtf8();
            if (!store.AppendCsv(filter, text, error))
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
            m_out.flush();
            device->write(text);
        } else {
            m_out << QString::fromUtf8(text);
        }
    }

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
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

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

int CMorvaneDb::RunCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (const int reported = CReportCommand::TryRun(arguments, out, err); reported >= 0)
        return reported;
    CContext context(out, err);
    QCommandLineParser parser;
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
    parser.addOptions({help, version, settings, replace, dryRun, since, until, mac, sn, format});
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
        {&replace, OptReplace}, {&dryRun, OptDryRun}, {&since, OptFilters}, {&until, OptFilters},
        {&mac, OptFilters},     {&sn, OptFilters},    {&format, OptFilters}};
    for (const auto& [option, kind] : optionKinds) {
        if (parser.isSet(*option) && !(command->options & kind))
            return context.Usage(QStringLiteral("--%1 does not go with %2.").arg(option->names().first(), name));
    }
    IAdminStore::CResultFilter filter;
    if (parser.isSet(since)) {
        filter.since = TimeBound(parser.value(since), false);
        if (filter.since.isEmpty())
            return context.Usage(QStringLiteral("--since takes a date or a time, not '%1'.").arg(parser.value(since)));
    }
    if (parser.isSet(until)) {
        filter.until = TimeBound(parser.value(until), true);
        if (filter.until.isEmpty())
            return context.Usage(QStringLiteral("--until takes a date or a time, not '%1'.").arg(parser.value(until)));
    }
    filter.mac = parser.value(mac);
    filter.sn = parser.value(sn);
    const QString formatName = parser.isSet(format) ? parser.value(format) : QStringLiteral("csv");
    if (formatName != QStringLiteral("csv") && formatName != QStringLiteral("json"))
        return context.Usage(QStringLiteral("--format takes csv or json, not '%1'.").arg(formatName));

    if (parser.isSet(settings)) {
        // A mistyped name must not quietly mean the default database.
        const QString file = parser.value(settings);
        if (!QFileInfo(file).isFile())
            return context.Usage(
                QStringLiteral("The settings file %1 does not exist.").arg(QDir::toNativeSeparators(file)));
        CSettings::SetFile(file);
    }
    const CDbConnection connection = CDbConnection::FromSettings();
    if (!connection.IsChosen())
        return context.Failed(connection.m_strNotChosen);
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
    return context.ListResults(*store, filter, formatName == QStringLiteral("json"));
}
