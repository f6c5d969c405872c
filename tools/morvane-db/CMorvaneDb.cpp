#include "CMorvaneDb.h"

#include "CCsv.h"
#include "CDbConnection.h"
#include "CReportCommand.h"
#include "CSettings.h"
#include "CSqliteBackend.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QTextStream>

#ifndef MORVANE_VERSION
// What --version prints when the build defines no version.
#define MORVANE_VERSION "0"
#endif

namespace {

// Starts each message on err, and is also compared with an error's source, so that a message does
// not name the tool twice.
const QString kName = QStringLiteral("morvane-db");

QString HelpText()
{
    return QStringLiteral(
               "Usage: morvane-db [--settings FILE] COMMAND [ARGUMENTS]\n"
               "Manages the station's embedded database: the file named by Name in section [DB]\n"
               "of the station's settings, or %1 when none is named.\n"
               "\n"
               "Commands:\n"
               "  create                               create the database unless it exists\n"
               "  add-envelope ASN HASH [--replace]    store an envelope's root password hash\n"
               "  import-envelopes FILE.csv [--replace]\n"
               "                                       store the envelopes of a CSV file (asn,hash per line,\n"
               "                                       an optional header line): all of them or none\n"
               "  list-results                         write every stored test result as CSV to standard output\n"
               "%4"
               "\n"
               "Options:\n"
               "  --settings FILE   read these settings instead of the user's Brenic.ini\n"
               "  --replace         replace the hash of an envelope already on record\n"
               "  -h, --help        show this help\n"
               "  --version         show the version\n"
               "\n"
               "ASN: at most %2 characters; HASH: at most %3; neither empty.\n"
               "Exit status: 0 done, 1 refused or failed (nothing changed), 2 bad command line.\n")
        .arg(QDir::toNativeSeparators(CDbConnection::DefaultEmbeddedFile()))
        .arg(CSqliteBackend::kAsnSize)
        .arg(CSqliteBackend::kHashSize)
        .arg(CReportCommand::HelpText());
}

struct CCommand {
    QString name;
    QStringList arguments; // their names, for the usage message
    bool takesReplace;
};

const QList<CCommand>& Commands()
{
    static const QList<CCommand> commands = {
        {QStringLiteral("create"), {}, false},
        {QStringLiteral("add-envelope"), {QStringLiteral("ASN"), QStringLiteral("HASH")}, true},
        {QStringLiteral("import-envelopes"), {QStringLiteral("FILE.csv")}, true},
        {QStringLiteral("list-results"), {}, false},
    };
    return commands;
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

    // Returns the exit status along with writing the message, so that callers can end with "return
    // Failed(...)".
    int Failed(const QString& message)
    {
        m_err << kName << ": " << message << '\n';
        return CMorvaneDb::ExitFailed;
    }

    int Create(CSqliteBackend& backend)
    {
        bool created = false;
        CDbError error;
        if (!backend.CreateIfMissing(created, error))
            return Failed(error.description);
        const QString file = QDir::toNativeSeparators(backend.Path());
        if (created)
            m_out << "Created the station database " << file << ".\n";
        else
            m_out << file << " already holds the station database (schema " << CSqliteBackend::kSchemaVersion
                  << ").\n";
        return CMorvaneDb::ExitOk;
    }

    int AddEnvelope(CSqliteBackend& backend, const QString& asn, const QString& hash, bool replace)
    {
        const QString problem = CSqliteBackend::CheckEnvelope(asn, hash);
        if (!problem.isEmpty())
            return Failed(problem);
        CSqliteBackend::CImportResult result;
        CDbError error;
        if (!backend.AddEnvelope(asn, hash, replace, result, error)) {
            if (result.conflict >= 0)
                return Failed(
                    QStringLiteral("Envelope %1 is already on record; --replace replaces its hash.").arg(asn));
            return Failed(error.description);
        }
        if (result.replaced > 0)
            m_out << "Replaced the hash of envelope " << asn << ".\n";
        else
            m_out << "Added envelope " << asn << ".\n";
        return CMorvaneDb::ExitOk;
    }

    int ImportEnvelopes(CSqliteBackend& backend, const QString& path, bool replace)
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

        QList<CCsv::CRecord> records;
        QString problem;
        if (!CCsv::Parse(text, records, problem))
            return Failed(QStringLiteral("%1, %2; nothing imported.").arg(shown, problem));
        if (!records.isEmpty() && records.first().fields.size() == 2
            && records.first().fields[0].trimmed().compare(QStringLiteral("asn"), Qt::CaseInsensitive) == 0
            && records.first().fields[1].trimmed().compare(QStringLiteral("hash"), Qt::CaseInsensitive) == 0)
            records.removeFirst();
        if (records.isEmpty())
            return Failed(QStringLiteral("%1 holds no envelopes.").arg(shown));

        QList<CSqliteBackend::CEnvelope> envelopes;
        QHash<QString, int> lines; // first line of each envelope number
        for (const CCsv::CRecord& record : records) {
            const auto bad = [&](const QString& why) {
                return Failed(
                    QStringLiteral("%1, line %2: %3; nothing imported.").arg(shown).arg(record.line).arg(why));
            };
            if (record.fields.size() != 2)
                return bad(QStringLiteral("%1 fields where asn,hash are expected").arg(record.fields.size()));
            const QString& asn = record.fields[0];
            const QString& hash = record.fields[1];
            const QString fault = CSqliteBackend::CheckEnvelope(asn, hash);
            if (!fault.isEmpty())
                return bad(fault);
            if (lines.contains(asn))
                return bad(QStringLiteral("envelope %1 was given on line %2 already").arg(asn).arg(lines.value(asn)));
            lines.insert(asn, record.line);
            envelopes.append({asn, hash});
        }

        CSqliteBackend::CImportResult result;
        CDbError error;
        if (!backend.ImportEnvelopes(envelopes, replace, result, error)) {
            if (result.conflict >= 0) {
                const QString asn = envelopes[result.conflict].asn;
                return Failed(QStringLiteral("%1, line %2: envelope %3 is already on record (--replace replaces its "
                                             "hash); nothing imported.")
                                  .arg(shown)
                                  .arg(lines.value(asn))
                                  .arg(asn));
            }
            return Failed(error.description + QStringLiteral(" Nothing imported."));
        }
        m_out << "Imported " << envelopes.size() << " envelopes into " << QDir::toNativeSeparators(backend.Path())
              << " (" << result.added << " new, " << result.replaced << " replaced).\n";
        return CMorvaneDb::ExitOk;
    }

    int ListResults(CSqliteBackend& backend)
    {
        // The header goes out with the first row, so that a refused file leaves standard output empty.
        bool headerWritten = false;
        const auto header = [&] {
            if (!headerWritten)
                m_out << CCsv::Line(CSqliteBackend::ResultColumns());
            headerWritten = true;
        };
        CDbError error;
        const bool ok = backend.ListResults(
            [&](const QStringList& fields) {
                header();
                m_out << CCsv::Line(fields);
            },
            error);
        if (ok)
            header();
        m_out.flush();
        return ok ? CMorvaneDb::ExitOk : Failed(error.description);
    }

private:
    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace

int CMorvaneDb::Run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (const int reported = CReportCommand::TryRun(arguments, out, err); reported >= 0)
        return reported;
    CContext context(out, err);
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption replace(QStringLiteral("replace"), QString());
    parser.addOptions({help, version, settings, replace});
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
    if (parser.isSet(replace) && !command->takesReplace)
        return context.Usage(QStringLiteral("--replace does not go with %1.").arg(name));

    if (parser.isSet(settings)) {
        // A mistyped name must not quietly mean the default database.
        const QString file = parser.value(settings);
        if (!QFileInfo(file).isFile())
            return context.Usage(
                QStringLiteral("The settings file %1 does not exist.").arg(QDir::toNativeSeparators(file)));
        CSettings::SetFile(file);
    }
    const CDbConnection connection = CDbConnection::FromSettings();
    if (!connection.m_bEmbedded)
        return context.Failed(QStringLiteral("%1 names a database server ([DB] Server): the station uses that, not "
                                             "the embedded database, and morvane-db manages only the embedded one.")
                                  .arg(QDir::toNativeSeparators(CSettings::FilePath())));

    CSqliteBackend backend(connection.m_strEmbeddedFile);
    if (name == QStringLiteral("create"))
        return context.Create(backend);
    if (name == QStringLiteral("add-envelope"))
        return context.AddEnvelope(backend, words[0], words[1], parser.isSet(replace));
    if (name == QStringLiteral("import-envelopes"))
        return context.ImportEnvelopes(backend, words[0], parser.isSet(replace));
    return context.ListResults(backend);
}
