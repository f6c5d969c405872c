// The morvane-db command, run as its own process with a settings file and
// XDG folders of the test's own; what it stored is read back through the
// station's backend, and "nothing changed" means the database file's bytes.
// The server cases run on the PostgreSQL that tools/start-postgres.sh starts
// (MORVANE_TEST_PG_*), through the same ODBC settings a station uses; without
// it they are skipped, unless MORVANE_TEST_PG_REQUIRED is set.

#include "CSqliteAdmin.h"
#include "CSqliteBackend.h"
#include "RunPsql.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// In milliseconds, as QProcess::waitForFinished takes it. It bounds both the runs made by Tool and
// the shell run in trialSettingsHint, so a tool that hangs ends as a failed test instead of
// stopping the whole suite.
constexpr int kWait = 30000; // generous: the tool may run under sanitizers

// What one run of the tool left behind. The tests compare exitCode with 0, 1 or 2, so the initial
// -1 matches none of them and a crash or a timeout fails the check of the code without a test of
// its own. After a timeout, out is empty and err holds a note in place of what the tool wrote.
struct CToolRun {
    int exitCode = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

// Replaces the whole content of the file and reports success only when every byte was taken. The
// file is opened without QIODevice::Text, so line ends reach the disk exactly as a test spells
// them, which the CR, LF and CRLF rows depend on. It makes no folders: a caller whose path lies in
// a new folder has to make that first.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Used in pairs, before and after a run, to show that a command left the database file alone. A
// file that cannot be opened gives the same empty array as an empty file, so the first reading
// belongs after the step that makes the file.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The two parameters that every backend call in these tests starts with. Their places are fixed:
// index 0 is the return value and index 1 is @nError, so callers read the outcome from p[1] and
// find the first parameter they append themselves at p[2].
QList<CDbParameter> Head()
{
    return {{QStringLiteral("@RETURN_VALUE"), CDbParameter::Integer, CDbParameter::ReturnValue, 4, QStringLiteral("0")},
            {QStringLiteral("@nError"), CDbParameter::Integer, CDbParameter::Output, 0, QStringLiteral("0")}};
}

// The hash on record for the envelope, or "(none)" / "(failed: ...)".
QString HashOf(const QString& file, const QString& asn)
{
    // With the two parameters of Head in front, the output @strPwdHash lands at index 2, which is
    // where the result is read from below. Appending anything before it would shift that index.
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, CDbParameter::Output, 255, QStringLiteral("")});
    p.append({QStringLiteral("@strASN"), CDbParameter::VarWChar, CDbParameter::Input, 12, asn});
    CSqliteBackend backend(file);
    CDbError error;
    // Two kinds of failure are kept apart. Run returning false means the call itself did not work,
    // while a nonzero @nError means that it ran and gave no hash. A test that expects "(none)"
    // therefore fails when the database could not be read at all, instead of passing by accident.
    if (!backend.Run(QStringLiteral("sp_GetHash"), p, error))
        return QStringLiteral("(failed: %1)").arg(error.description);
    return p[1].value.toInt() == 0 ? p[2].value.toString() : QStringLiteral("(none)");
}

// Stores one result through the same backend call a station makes, without the tool. The labels
// come in the order MAC, MAC2, ASN, SN and the numbers in the order of numberNames. True means
// both that the call ran and that @nError came back as 0. Left out, runId is a null string, and
// the listing then shows an empty run_id.
bool StoreResult(const QString& file, const QStringList& labels, const QList<int>& numbers,
                 const QString& runId = QString())
{
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, CDbParameter::Output, 255, QStringLiteral("")});
    // ASN stands before SN here, while list-results prints sn before asn. Labels given as {mac,
    // mac2, "A1", "SN1"} are therefore listed as mac, mac2, SN1, A1. QStringList::value gives an
    // empty string for a label that is not there, so a short list is no error.
    const char* const textNames[] = {"@strMAC", "@strMAC2", "@strASN", "@strSN"};
    for (int i = 0; i < 4; ++i)
        p.append({QString::fromLatin1(textNames[i]), CDbParameter::VarWChar, CDbParameter::Input, 12, labels.value(i)});
    // This order is the meaning of a list of numbers such as kPassedWords: four words of bits
    // first, audio before display, then the four checks as 0 or 1. An entry missing at the end of
    // the list is sent as 0.
    const char* const numberNames[] = {"@nKeys",    "@nLeds",    "@nAudio", "@nDisplay",
                                       "@nIsMAC1OK", "@nIsMAC2OK", "@nIsSNOK", "@nIsASNOK"};
    for (int i = 0; i < 8; ++i)
        p.append(
            {QString::fromLatin1(numberNames[i]), CDbParameter::Integer, CDbParameter::Input, 4, numbers.value(i)});
    p.append({QStringLiteral("@strRunID"), CDbParameter::VarWChar, CDbParameter::Input, 36, runId});
    CSqliteBackend backend(file);
    CDbError error;
    return backend.Run(QStringLiteral("sp_StoreTestResults"), p, error) && p[1].value.toInt() == 0;
}

// A result whose words have the key, LED, display and audio bits of a phone
// that passed.
const QList<int> kPassedWords{0x3FFFFFFF, 0x36, 0xF, 0x7, 1, 1, 1, 1};

// Columns of list-results that the tests look at, by name.
int Col(const QString& name)
{
    // Split once and kept for later calls. The names have to stand in the order the tool prints
    // them, because the position in this list is used directly as an index into a row read by
    // ReadCsv: mac is 2, password_set is 25 and run_id, the last of 28, is 27.
    static const QStringList columns = QStringLiteral(
        "id,tested_at,mac,mac2,sn,asn,verdict,failures,keys_done,keys_missing,led1_red,led1_green,led2_red,"
        "led2_green,display_black,display_mesh,display_empty,handset_speaker,handset_mic,phone_speaker,phone_mic,"
        "mac1_ok,mac2_ok,sn_ok,asn_ok,password_set,password_confirmed,run_id").split(u',');
    // A name that is not in the list gives -1, which is no valid index into a row, so a misspelt
    // column name does not read some other column.
    return int(columns.indexOf(name));
}

// The CSV as records of fields; quotes as CCsv writes them.
QList<QStringList> ReadCsv(const QString& text)
{
    // Rows are complete records, the header included: a listing without results gives one row, and
    // n results give n + 1. The loop goes over the text once, with quoted as its only state
    // besides the field and the record being built.
    QList<QStringList> rows;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be looked for before the single one, otherwise the first of
            // the pair would end the field. For "A""1" the field takes A, then one quote for the
            // pair with the second skipped by the extra step of i, then 1, and the last quote
            // closes it: A"1.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                // Closing the quotes does not end the field. That is left to the comma or the CRLF
                // that follows, so an empty quoted field is still counted as a field.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // The last field of a record has no comma after it, so it is appended here before the
            // record is stored. The extra step of i passes over the LF. A CR or LF standing alone
            // outside quotes falls through to the last branch and becomes part of the field, where
            // a comparison will show it.
            fields.append(field);
            rows.append(fields);
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Text after the last CRLF is not returned as a row. A listing whose last record lacked its
    // line end would thus come out one row short, and the tests on the number of rows would
    // notice.
    return rows;
}

} // namespace

// Each private slot is a test that Qt Test calls by itself, and a slot named with _data fills the
// table for the slot of the same name. The tests share no state through files: init gives each of
// them, and each row of a table, a new temporary folder, and the paths below all lead into it.
// Only the server's coordinates, read once from the environment, live through the whole run.
class TestMorvaneDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Called before every test function and again before every row of a data-driven one, with
    // cleanup after each. A row may therefore write settings or damage the database without regard
    // for the next.
    void init();
    void cleanup();

    void helpAndVersion_data();
    void helpAndVersion();
    void badCommandLine_data();
    void badCommandLine();
    void create();
    void fileFromSettings_data();
    void fileFromSettings();
    void nothingChosen_data();
    void nothingChosen();
    void trialSettingsHint_data();
    void trialSettingsHint();
    void addEnvelope();
    void addEnvelopeFromInput_data();
    void addEnvelopeFromInput();
    void badEnvelope_data();
    void badEnvelope();
    void importEnvelopes_data();
    void importEnvelopes();
    void importReplaces();
    void importBadCsv_data();
    void importBadCsv();
    void importReportsEveryBadLine();
    void importDryRun();
    void listResults();
    void listResultsJson();
    void listResultsFilters_data();
    void listResultsFilters();
    void listResultsPasswordOfEachPhone_data();
    void listResultsPasswordOfEachPhone();
    void listResultsWritesNothingOnFailure();
    void listResultsNeedsDatabase();
    void notADatabase_data();
    void notADatabase();

    // On the PostgreSQL server the environment names.
    void serverCommands();
    void serverUpgrade();
    void serverUnreachable();

private:
    // Puts --settings with m_settings in front of the arguments unless withSettings is false.
    // Tests that are about how settings are found pass false and name the file themselves, or name
    // none.
    CToolRun Tool(const QStringList& arguments, bool withSettings = true, const QByteArray& input = {}) const;
    // Makes m_db directly through CSqliteAdmin, with envelope A0 already in it. Many tests count
    // on that envelope as the one that is on record before the tool runs.
    bool CreateDatabase() const;
    // Rewrites m_settings so that later calls of Tool go to the PostgreSQL server instead of m_db.
    // An empty port or database stands for the one from the environment.
    bool UseServer(const QString& port = QString(), const QString& database = QString()) const;
    // False means that psql reported a failure. The server tests turn their conditions into SQL
    // that fails, so this one value carries the result of a whole script of checks.
    bool Psql(const QString& sql, const QStringList& variables = {}, const QString& database = QString()) const;

    // Owns the folder that holds every file of the current test. It is a pointer so that init can
    // replace the folder and cleanup can delete it at a fixed moment.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings; // names m_db
    QString m_db;
    QString m_dataHome; // the test's XDG_DATA_HOME, where nothing may appear
    // Set once in initTestCase from the environment and left alone afterwards. An empty m_strPort
    // is the sign that there is no server, and the server tests are then skipped.
    QString m_strHost, m_strPort, m_strUser, m_strPassword, m_strDatabase;
};

// A macro and not a function because QSKIP returns from the function it is written in: inside a
// helper it would leave only the helper and the test would go on. The do-while makes it a single
// statement that takes a semicolon.
#define REQUIRE_SERVER()                                                                                       \
    do {                                                                                                       \
        if (m_strPort.isEmpty())                                                                               \
            QSKIP("no PostgreSQL named: eval \"$(tools/start-postgres.sh)\" sets MORVANE_TEST_PG_*");           \
    } while (false)

void TestMorvaneDb::initTestCase()
{
    // The host alone has a default. An environment that names nothing thus leaves the port empty,
    // which is what marks the server as absent.
    m_strHost = qEnvironmentVariable("MORVANE_TEST_PG_HOST", QStringLiteral("127.0.0.1"));
    m_strPort = qEnvironmentVariable("MORVANE_TEST_PG_PORT");
    m_strUser = qEnvironmentVariable("MORVANE_TEST_PG_USER");
    m_strPassword = qEnvironmentVariable("MORVANE_TEST_PG_PASSWORD");
    m_strDatabase = qEnvironmentVariable("MORVANE_TEST_PG_DATABASE");
    // A failure in initTestCase keeps Qt Test from running the test functions at all. Where the
    // server is required, its absence is therefore a failed run rather than a few skipped tests
    // that nobody notices.
    if (m_strPort.isEmpty() && !qEnvironmentVariableIsEmpty("MORVANE_TEST_PG_REQUIRED"))
        QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
}

void TestMorvaneDb::init()
{
    // The old folder, if there were one, would be removed by this assignment.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The folder "data" is not made here. Whatever creates the database has to create its folder
    // too, and a test that writes to m_db by hand calls mkpath first.
    m_db = m_dir->filePath(QStringLiteral("data/station.sqlite"));
    m_settings = m_dir->filePath(QStringLiteral("station.ini"));
    // Set again for each test because trialSettingsHint points it elsewhere. The folder itself is
    // not made either, so its mere existence after a run shows that the tool wrote there.
    m_dataHome = m_dir->filePath(QStringLiteral("xdg-data"));
    // Name is an absolute path, so the tests that use these settings do not depend on how the tool
    // resolves a relative one. That is the subject of fileFromSettings.
    QVERIFY(WriteFile(m_settings, "[DB]\nName=" + m_db.toUtf8() + '\n'));
}

void TestMorvaneDb::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with everything in it, whether the test
    // passed or not.
    m_dir.reset();
}

// Runs the tool to its end with its settings and data folders turned into the test's own, and
// gives back the code and both outputs. The input is written at once and the channel closed, so
// the call suits commands that read standard input and those that do not.
CToolRun TestMorvaneDb::Tool(const QStringList& arguments, bool withSettings, const QByteArray& input) const
{
    QProcess process;
    // The environment of the test is kept, so the tool finds its libraries and locale as usual.
    // Only the two XDG variables are replaced, which keeps settings and data of the user who runs
    // the tests out of reach.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // init does not make this folder. Unless a test puts a Brenic.ini there, the tool finds no
    // user's settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("xdg-config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    process.setProcessEnvironment(environment);
    // File names given to the tool without a folder, such as envelopes.csv, are looked up here,
    // and messages can then be compared with the short name.
    process.setWorkingDirectory(m_dir->path());
    QStringList all = withSettings ? QStringList{QStringLiteral("--settings"), m_settings} : QStringList();
    all += arguments;
    process.start(QStringLiteral(MORVANEDB_PATH), all);
    process.write(input);
    // Without this the tool would see its input as still open, and add-envelope with "-" could
    // wait for more until the time runs out. An empty input followed by the close is also how the
    // row "nothing" gives an empty hash.
    process.closeWriteChannel();
    CToolRun run;
    // waitForFinished also returns false when the process could not be started, so a wrong
    // MORVANEDB_PATH shows up in the same way as a tool that hangs.
    if (!process.waitForFinished(kWait)) {
        // The second wait lets the killed process end before the QProcess object is destroyed at
        // the return.
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("(did not finish)");
        return run;
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // QProcess::exitCode means nothing after a crash, so the code is taken over only from a normal
    // exit. The outputs are kept in both cases and help to see what happened.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

bool TestMorvaneDb::CreateDatabase() const
{
    bool created = false;
    CDbError error;
    // Works without the tool, so a fault in its create or add-envelope command shows in the tests
    // of those commands and not in every test that merely needs a database.
    CSqliteAdmin backend(m_db);
    CSqliteAdmin::CImportResult result;
    // The order matters: AddEnvelope needs the database that CreateIfMissing has just made, and &&
    // leaves it out when that failed.
    return backend.CreateIfMissing(created, error)
        && backend.AddEnvelope(QStringLiteral("A0"), QStringLiteral("hash-zero"), false, result, error);
}

bool TestMorvaneDb::UseServer(const QString& port, const QString& database) const
{
    // All five values go into one call of arg. It replaces the places in a single pass, so a
    // password that happens to contain %1 is written as it is; with chained calls a later one
    // could replace text inside it.
    return WriteFile(m_settings, QStringLiteral("[DB]\nServer=%1,%2\nDriver=PostgreSQL Unicode\nName=%3\nUser=%4\n"
                                                "Password=\"%5\"\n")
                                     .arg(m_strHost, port.isEmpty() ? m_strPort : port,
                                          database.isEmpty() ? m_strDatabase : database, m_strUser, m_strPassword)
                                     .toUtf8());
}

bool TestMorvaneDb::Psql(const QString& sql, const QStringList& variables, const QString& database) const
{
    // The variables are texts of the form name=value. In the SQL, psql puts them in quoted: :'asn'
    // becomes a string literal and :"d" an identifier, so the scripts need no quoting of their
    // own.
    return RunPsql(m_strHost, m_strPort, m_strUser, m_strPassword, database.isEmpty() ? m_strDatabase : database, sql,
                   variables);
}

void TestMorvaneDb::helpAndVersion_data()
{
    // One option is run per row, and each text in shown has to appear somewhere in its output. The
    // texts are parts of the help, not the whole of it, so wording between them may change freely.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("shown");
    const QStringList help{QStringLiteral("create"), QStringLiteral("add-envelope ASN HASH [--replace]"),
                           QStringLiteral("import-envelopes FILE.csv [--replace] [--dry-run]"),
                           QStringLiteral("list-results [--since T] [--until T] [--mac MAC] [--sn SN] [--format csv|json]"),
                           QStringLiteral("--settings FILE"),
                           QStringLiteral("Result columns: id,tested_at,mac,mac2,sn,asn,verdict,")};
    QTest::newRow("--help") << QStringLiteral("--help") << help;
    QTest::newRow("-h") << QStringLiteral("-h") << help;
    // The version is compared with the macro MORVANE_VERSION, so a new version number needs no
    // change here.
    QTest::newRow("--version") << QStringLiteral("--version")
                               << QStringList{QStringLiteral("morvane-db ") + QStringLiteral(MORVANE_VERSION)};
}

void TestMorvaneDb::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, shown);
    // The settings do name a database, but help and version have to answer without opening or
    // making it. That is what the last check of this test is for.
    const CToolRun run = Tool({option});
    QCOMPARE(run.exitCode, 0);
    for (const QString& text : shown)
        QVERIFY2(run.out.contains(text), qPrintable(run.out));
    QCOMPARE(run.err, QString());
    QVERIFY(!QFileInfo::exists(m_db));
}

void TestMorvaneDb::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The tool still receives --settings and a file from Tool, so this row shows that an option
    // alone does not count as a command.
    QTest::newRow("no command") << QStringList() << QStringLiteral("No command given.");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("drop")} << QStringLiteral("Unknown command 'drop'");
    // The unknown option stands before a valid command. The message gives its name without the
    // dashes, and create must not run.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--force"), QStringLiteral("create")}
                                    << QStringLiteral("Unknown option 'force'");
    QTest::newRow("argument missing") << QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1")}
                                      << QStringLiteral("add-envelope takes 2 argument(s): add-envelope ASN HASH");
    QTest::newRow("argument too many") << QStringList{QStringLiteral("create"), QStringLiteral("now")}
                                       << QStringLiteral("create takes 0 argument(s)");
    // Options are known to the tool as a whole but belong to certain commands. A misplaced one is
    // refused rather than ignored, since a user who wrote --replace or --dry-run expects it to
    // have an effect.
    QTest::newRow("--replace out of place") << QStringList{QStringLiteral("list-results"), QStringLiteral("--replace")}
                                            << QStringLiteral("--replace does not go with list-results");
    QTest::newRow("--dry-run out of place")
        << QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h"),
                       QStringLiteral("--dry-run")}
        << QStringLiteral("--dry-run does not go with add-envelope");
    QTest::newRow("filter out of place") << QStringList{QStringLiteral("create"), QStringLiteral("--mac"),
                                                        QStringLiteral("001A2B3C4D5E")}
                                         << QStringLiteral("--mac does not go with create");
    QTest::newRow("--since not a time") << QStringList{QStringLiteral("list-results"), QStringLiteral("--since"),
                                                       QStringLiteral("yesterday")}
                                        << QStringLiteral("--since takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not 'yesterday'");
    // The text has the right form but there is no month 13, so a check of the pattern alone would
    // let it through.
    QTest::newRow("--until not a date") << QStringList{QStringLiteral("list-results"), QStringLiteral("--until"),
                                                       QStringLiteral("2026-13-01")}
                                        << QStringLiteral("--until takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '2026-13-01'");
    QTest::newRow("unknown format") << QStringList{QStringLiteral("list-results"), QStringLiteral("--format"),
                                                   QStringLiteral("xml")}
                                    << QStringLiteral("--format takes csv, json with list-results, not 'xml'");
    // The same options mean the same in every command, and are refused the same.
    for (const QString& command : {QStringLiteral("list-results"), QStringLiteral("report")}) {
        // Again right in form and wrong as a date. It must be refused rather than carried over
        // into March, which would silently list other days.
        QTest::addRow("%s: a day February lacks", qPrintable(command))
            << QStringList{command, QStringLiteral("--since"), QStringLiteral("2027-02-30")}
            << QStringLiteral("--since takes YYYY-MM-DD or 'YYYY-MM-DD HH:MM', not '2027-02-30'");
        QTest::addRow("%s: until before since", qPrintable(command))
            << QStringList{command, QStringLiteral("--since"), QStringLiteral("2027-01-05"), QStringLiteral("--until"),
                           QStringLiteral("2027-01-04 12:00")}
            << QStringLiteral("--until must come after --since.");
        // Both times are the same moment written in two ways, with a blank and with T and seconds.
        // --until is exclusive, so such a range could hold no result, and equal times are refused
        // just like reversed ones. The comparison has to be made on the times and not on their
        // texts.
        QTest::addRow("%s: until the moment since", qPrintable(command))
            << QStringList{command, QStringLiteral("--since"), QStringLiteral("2027-01-04 10:00"),
                           QStringLiteral("--until"), QStringLiteral("2027-01-04T10:00:00")}
            << QStringLiteral("--until must come after --since.");
    }
    QTest::newRow("--by out of place") << QStringList{QStringLiteral("list-results"), QStringLiteral("--by"),
                                                      QStringLiteral("day")}
                                       << QStringLiteral("--by does not go with list-results");
    QTest::newRow("--since out of place") << QStringList{QStringLiteral("phone"), QStringLiteral("00A1B2C3D4E5"),
                                                         QStringLiteral("--since"), QStringLiteral("2027-01-04")}
                                          << QStringLiteral("--since does not go with phone");
    // An argument is present, but it holds nothing except blanks and counts as missing.
    QTest::newRow("phone of blanks") << QStringList{QStringLiteral("phone"), QStringLiteral("  ")}
                                     << QStringLiteral("phone takes one argument");
    // Tool has already put one complete --settings pair in front. The one at the end has nothing
    // after it and is reported even so.
    QTest::newRow("--settings without file") << QStringList{QStringLiteral("create"), QStringLiteral("--settings")}
                                             << QStringLiteral("Missing value after '--settings'");
}

void TestMorvaneDb::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CToolRun run = Tool(arguments);
    // Code 2 is for a command line the tool does not understand. A command that is understood but
    // cannot be carried out ends with 1, and scripts can tell the two apart.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("morvane-db --help")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // A refused command line must have no effect: neither the database named in the settings nor
    // the data folder may come into being, even in the rows where create is part of the line.
    QVERIFY(!QFileInfo::exists(m_db));
    QVERIFY(!QFileInfo::exists(m_dataHome));
}

void TestMorvaneDb::create()
{
    CToolRun run = Tool({QStringLiteral("create")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Created the station database ") + m_db), qPrintable(run.out));
    // Asking for an envelope shows that the new file has its tables. In a file without them the
    // call would fail and give "(failed: ...)" instead of "(none)".
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
    // Read after HashOf, so that anything the backend may do to the file when it opens it is
    // already in these bytes and is not taken for a change made by the second create.
    const QByteArray before = Bytes(m_db);

    // A second create is no error. It finds the database, says so and has to leave every byte as
    // it was, so it can be run again by a setup script at any time.
    run = Tool({QStringLiteral("create")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("already holds the station database")), qPrintable(run.out));
    QCOMPARE(Bytes(m_db), before);
}

void TestMorvaneDb::fileFromSettings_data()
{
    QTest::addColumn<bool>("userSettings"); // the user's Brenic.ini rather than --settings
    QTest::addColumn<QByteArray>("name");   // Name as written
    QTest::addColumn<QString>("file");      // where it is, relative to the temporary folder

    // The settings sit in a folder of their own; the tool runs in the temporary folder.
    QTest::newRow("absolute") << false << QByteArray("@/data/line 3.sqlite") << QStringLiteral("data/line 3.sqlite");
    // The tool runs in the temporary folder while the settings lie in cfg below it. Resolved
    // against the working directory, the name would give line.sqlite in the temporary folder; the
    // expected cfg/line.sqlite shows that the folder of the settings file counts.
    QTest::newRow("relative to --settings") << false << QByteArray("line.sqlite") << QStringLiteral("cfg/line.sqlite");
    QTest::newRow("relative with a folder") << false << QByteArray("../db/line.sqlite")
                                            << QStringLiteral("db/line.sqlite");
    // No --settings is given here. The file is found through XDG_CONFIG_HOME, and its relative
    // Name is resolved against that folder in the same way.
    QTest::newRow("relative to the user's settings") << true << QByteArray("mine.sqlite")
                                                     << QStringLiteral("xdg-config/mine.sqlite");
}

void TestMorvaneDb::fileFromSettings()
{
    QFETCH(bool, userSettings);
    QFETCH(QByteArray, name);
    QFETCH(QString, file);
    // "@" stands for the temporary folder, which is not known when the table is filled. Rows
    // without it are left as they are.
    name.replace("@", m_dir->path().toUtf8());
    const QString folder = m_dir->filePath(userSettings ? QStringLiteral("xdg-config") : QStringLiteral("cfg"));
    QVERIFY(QDir().mkpath(folder));
    const QString settings = folder + (userSettings ? QStringLiteral("/Brenic.ini") : QStringLiteral("/line.ini"));
    QVERIFY(WriteFile(settings, "[DB]\nName=" + name + '\n'));
    // Tool is called with false below, so this prefix is the only place where a settings file is
    // named. It stays empty when the user's own file is to be found.
    const QStringList prefix = userSettings ? QStringList() : QStringList{QStringLiteral("--settings"), settings};
    CToolRun run = Tool(prefix + QStringList{QStringLiteral("create")}, false);
    QCOMPARE(run.exitCode, 0);
    // A separate process that has to arrive at the same file as create did. add-envelope makes no
    // database, so it would end with 1 if the two resolved Name differently.
    run = Tool(prefix + QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h1")}, false);
    QCOMPARE(run.exitCode, 0);
    // Reads the envelope from the file the row names. This proves the place of the database, which
    // the exit codes alone do not.
    QCOMPARE(HashOf(m_dir->filePath(file), QStringLiteral("A1")), QStringLiteral("h1"));
    // station.ini from init still lies in the temporary folder and names m_db. As nothing pointed
    // the tool to it, it must not have been used.
    QVERIFY(!QFileInfo::exists(m_db));
}

// No settings file, no [DB], no Name: nothing is chosen, so nothing is made.
void TestMorvaneDb::nothingChosen_data()
{
    // A null QByteArray and an empty one mean different things here, which is why nothingChosen
    // asks isNull and not isEmpty.
    QTest::addColumn<QByteArray>("settings"); // null: no --settings and no user's file
    QTest::addColumn<QStringList>("arguments");

    const QStringList create{QStringLiteral("create")};
    const QStringList add{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h")};
    QTest::newRow("no settings at all, create") << QByteArray() << create;
    QTest::newRow("no settings at all, add-envelope") << QByteArray() << add;
    QTest::newRow("no [DB] section") << QByteArray("[Other]\nName=x.sqlite\n") << create;
    QTest::newRow("empty Name") << QByteArray("[db]\nname=\n") << QStringList{QStringLiteral("list-results")};
    // Quotes keep the blanks as the value, and another key is set in the section. A Name made of
    // blanks still counts as no choice and must not become a file with a blank name.
    QTest::newRow("blank Name") << QByteArray("[DB]\nName=\"  \"\nUser=station\n") << add;
}

void TestMorvaneDb::nothingChosen()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    // For the rows with null the station.ini of init stays as it is, with a Name in it. It does no
    // harm, since Tool is then told not to pass it.
    if (!settings.isNull())
        QVERIFY(WriteFile(m_settings, settings));
    const CToolRun run = Tool(arguments, !settings.isNull());
    QCOMPARE(run.exitCode, 1);
    // The message has to name the file in which the user can make the choice: the given one, or
    // the user's own Brenic.ini even though it does not exist yet.
    const QString file = settings.isNull() ? m_dir->filePath(QStringLiteral("xdg-config/Brenic.ini")) : m_settings;
    QVERIFY2(run.err.contains(QStringLiteral("No database is chosen in %1.").arg(file)), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("set Name to the file of an embedded database")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(m_dataHome));
    // station.ini as the only entry means that the tool made neither a database nor a folder, the
    // xdg-config folder it looked into included.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("station.ini")});
}

// The trial's settings (tools/run-station.sh's) and none of the user's own:
// a command that finds no database says, in one line, how to run it on the
// trial's, and that line, run as it stands, works.
void TestMorvaneDb::trialSettingsHint_data()
{
    QTest::addColumn<QString>("dataHome");    // under the test's folder
    QTest::addColumn<bool>("trial");          // the trial's settings there
    QTest::addColumn<QByteArray>("own");      // the user's settings; null: none
    QTest::addColumn<bool>("givenSettings");  // --settings naming a file that chooses nothing
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hinted");

    const QString plain = QStringLiteral("xdg-data");
    const QStringList list{QStringLiteral("list-results")};
    QTest::newRow("list-results") << plain << true << QByteArray() << false << list << true;
    QTest::newRow("report") << plain << true << QByteArray() << false << QStringList{QStringLiteral("report")}
                            << true;
    // The folder has a blank, an apostrophe and a dollar sign, and the argument adds backquotes
    // and double quotes. Pasted into a shell without proper quoting, the line would break apart,
    // or $HOME and `b` would be expanded, so this row tests the quoting of the hint.
    QTest::newRow("blanks and quotes, in the folder and the arguments")
        << QStringLiteral("my data's $HOME") << true << QByteArray() << false
        << QStringList{QStringLiteral("list-results"), QStringLiteral("--sn"), QStringLiteral("it's a `b` \"c\"")}
        << true;
    QTest::newRow("no trial") << plain << false << QByteArray() << false << list << false;
    // The user has a settings file, even if it chooses nothing. The hint starts with "there is no"
    // and that file's name, so it would be untrue here and must be absent.
    QTest::newRow("own settings, choosing nothing") << plain << true << QByteArray("[Other]\nName=x\n") << false
                                                    << list << false;
    // Whoever names a settings file has decided against the default places, so the trial is not
    // offered although it exists.
    QTest::newRow("--settings given") << plain << true << QByteArray() << true << list << false;
}

void TestMorvaneDb::trialSettingsHint()
{
    QFETCH(QString, dataHome);
    QFETCH(bool, trial);
    QFETCH(QByteArray, own);
    QFETCH(bool, givenSettings);
    QFETCH(QStringList, arguments);
    QFETCH(bool, hinted);

    // Has to come before the first call of Tool, which hands m_dataHome to the process as
    // XDG_DATA_HOME. The next init sets the usual folder again.
    m_dataHome = m_dir->filePath(dataHome);
    const QString trialFile = m_dataHome + QStringLiteral("/Morvane/trial/Brenic.ini");
    if (trial) {
        QVERIFY(QDir().mkpath(QFileInfo(trialFile).path()));
        // The relative Name puts the database beside the trial's settings file, below m_dataHome.
        QVERIFY(WriteFile(trialFile, "[DB]\nName=station.sqlite\n"));
        // The database has to exist as well, because the hinted command is really run further down
        // and list-results makes none.
        QCOMPARE(Tool({QStringLiteral("--settings"), trialFile, QStringLiteral("create")}, false).exitCode, 0);
    }
    const QString ownFile = m_dir->filePath(QStringLiteral("xdg-config/Brenic.ini"));
    if (!own.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(ownFile).path()));
        QVERIFY(WriteFile(ownFile, own));
    }
    // Replaces the settings from init, which do choose a database, by a file with an empty
    // section.
    if (givenSettings)
        QVERIFY(WriteFile(m_settings, "[Other]\n"));

    const CToolRun run = Tool(arguments, givenSettings);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("No database is chosen in ")), qPrintable(run.err));
    const QString lead = QStringLiteral("morvane-db: there is no %1; for the trial's settings, run: ").arg(ownFile);
    QStringList hints;
    // Collects each line that speaks of the trial, wherever it stands in the error output. The
    // rows without a hint can then demand that there is none, and the others that there is exactly
    // one.
    for (const QString& line : run.err.split(u'\n')) {
        if (line.contains(QStringLiteral("trial")))
            hints += line;
    }
    if (!hinted) {
        QCOMPARE(hints, QStringList());
        return;
    }
    QCOMPARE(hints.size(), 1);
    QVERIFY2(hints.first().startsWith(lead + QStringLiteral("morvane-db --settings ")), qPrintable(run.err));
    // The hint is the last line and ends with a line break, so it can be copied from the end of
    // the terminal's output.
    QVERIFY2(run.err.endsWith(hints.first() + u'\n'), qPrintable(run.err));

    // The command as the line gives it, read by a shell, with the tool's own path.
    QProcess shell;
    // The same folders as Tool sets, so that the command runs in the situation in which the hint
    // was given. MORVANEDB carries the path of the tool under test, because the hint says plain
    // morvane-db, which need not be on the PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("xdg-config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    environment.insert(QStringLiteral("MORVANEDB"), QStringLiteral(MORVANEDB_PATH));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(m_dir->path());
    // Cuts off the lead and the command's name but keeps the blank after it. What is left, for
    // example " --settings ... list-results", is still quoted as the hint has it and is passed on
    // untouched.
    const QString command = hints.first().mid(lead.size() + QStringLiteral("morvane-db").size());
    // exec puts the tool in the place of the shell, so the exit code and the outputs read below
    // are the tool's own. The path is taken from the variable inside double quotes and needs no
    // quoting of its own, whatever characters it has.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$MORVANEDB\"") + command});
    QVERIFY(shell.waitForFinished(kWait));
    const QString shellErr = QString::fromUtf8(shell.readAllStandardError());
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0, qPrintable(command + u'\n' + shellErr));
    QCOMPARE(shellErr, QString());
    // It did the command asked for, on the trial's database.
    const CToolRun direct = Tool(QStringList{QStringLiteral("--settings"), trialFile} + arguments, false);
    // This run gets the same arguments as a list, without a shell between. If its output equals
    // that of the hinted line, the shell took the line apart into the very same arguments.
    QCOMPARE(direct.exitCode, 0);
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), direct.out);
}

void TestMorvaneDb::addEnvelope()
{
    // Only create makes a database.
    CToolRun run = Tool({QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h")});
    // The settings are right and the envelope is valid; what is missing is the database. That ends
    // with 1, and the path in the message shows where it was looked for.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("There is no station database at ") + m_db), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(m_db));
    QCOMPARE(Tool({QStringLiteral("create")}).exitCode, 0);

    // The longest of each.
    const QString asn = QStringLiteral("ASN000000001");
    // The length comes from the constant of the import code, so this side of the limit moves with
    // it. The number above has exactly 12 characters. badEnvelope_data holds the other side of
    // both limits, 13 and 256 characters, where the values are refused.
    const QString hash(CEnvelopeImport::kHashSize, u'h');
    run = Tool({QStringLiteral("add-envelope"), asn, hash});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Added envelope ASN000000001")), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, asn), hash);
    const QByteArray before = Bytes(m_db);

    // The same envelope, in either case.
    for (const QString& again : {asn, asn.toLower()}) {
        // The hash differs from the stored one on purpose: were the second call to write anything,
        // the bytes of the file would change.
        run = Tool({QStringLiteral("add-envelope"), again, QStringLiteral("other")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("already on record; --replace replaces its hash")),
                 qPrintable(run.err));
        QCOMPARE(Bytes(m_db), before);
    }

    // The number is given in small letters. The message repeats it as typed, while the record
    // found is that of the capital letters, and HashOf with the first spelling then gives the new
    // hash.
    run = Tool({QStringLiteral("add-envelope"), asn.toLower(), QStringLiteral("other"), QStringLiteral("--replace")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Replaced the hash of envelope asn000000001")), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, asn), QStringLiteral("other"));
}

// "-" reads the hash from standard input, so it stands on no command line.
void TestMorvaneDb::addEnvelopeFromInput_data()
{
    QTest::addColumn<QByteArray>("input");
    // An empty text chooses the branch in which the tool has to refuse the input. The message is
    // looked at only there.
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::addColumn<QString>("message");

    QTest::newRow("line with LF") << QByteArray("$6$in$put\n") << QStringLiteral("$6$in$put") << QString();
    // The CR belongs to the line end and must not become the last character of the hash, where
    // nobody would see it and no password would match.
    QTest::newRow("line with CRLF") << QByteArray("$6$in$put\r\n") << QStringLiteral("$6$in$put") << QString();
    QTest::newRow("no line end") << QByteArray("$6$in$put") << QStringLiteral("$6$in$put") << QString();
    // The rest of the input is left out, so a file with more lines gives its first line and not a
    // hash with a line break in it.
    QTest::newRow("first line only") << QByteArray("$6$one\n$6$two\n") << QStringLiteral("$6$one") << QString();
    QTest::newRow("nothing") << QByteArray() << QString() << QStringLiteral("The hash is empty.");
    // The bytes C3 A9 are one character in UTF-8, U+00E9. It lies within Latin-1 and is accepted,
    // and the input has to be decoded as UTF-8 for that: read byte by byte it would become two
    // characters.
    QTest::newRow("Latin-1 beyond ASCII") << QByteArray("h\xc3\xa9") << QStringLiteral("h\u00e9") << QString();
    // C5 A1 decodes to U+0161, above U+00FF, so it has no place in Latin-1. The message names the
    // code point, because such a letter is easily mistaken for a plain s.
    QTest::newRow("beyond Latin-1") << QByteArray("h\xc5\xa1") << QString()
                                    << QStringLiteral("The hash holds a character the phone cannot receive (U+0161).");
}

void TestMorvaneDb::addEnvelopeFromInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    QVERIFY(CreateDatabase());
    const CToolRun run = Tool({QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("-")}, true, input);
    if (stored.isEmpty()) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The refusal has to happen before anything is stored, so the envelope must not exist, not
        // even with an empty hash.
        QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
    } else {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(HashOf(m_db, QStringLiteral("A1")), stored);
    }
}

void TestMorvaneDb::badEnvelope_data()
{
    QTest::addColumn<QString>("asn");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("message");

    // Thirteen characters, one above the limit. addEnvelope has the longest number that still
    // passes.
    QTest::newRow("ASN too long") << QStringLiteral("ASN0000000012") << QStringLiteral("h")
                                  << QStringLiteral("The envelope number is longer than 12 characters.");
    // An empty argument is an argument all the same, so the command line is complete. The value is
    // what is refused, with code 1 and not 2.
    QTest::newRow("ASN empty") << QString() << QStringLiteral("h") << QStringLiteral("The envelope number is empty.");
    QTest::newRow("hash too long") << QStringLiteral("A1") << QString(256, u'h')
                                   << QStringLiteral("The hash is longer than 255 characters.");
    QTest::newRow("hash empty") << QStringLiteral("A1") << QString() << QStringLiteral("The hash is empty.");
    // The blank is reported and not trimmed away. In a CSV file, blanks around an unquoted value
    // are dropped instead, as importEnvelopes_data shows.
    QTest::newRow("ASN with a blank") << QStringLiteral(" A1") << QStringLiteral("h")
                                      << QStringLiteral("The envelope number has blanks at its start or end.");
    QTest::newRow("hash with a tab") << QStringLiteral("A1") << QStringLiteral("h\th")
                                     << QStringLiteral("The hash holds a control character.");
    // U+0085 lies within Latin-1, so the check for characters beyond it would not catch it. The
    // check for control characters has to cover the range above ASCII too.
    QTest::newRow("hash with a C1 control") << QStringLiteral("A1") << QStringLiteral("h\u0085h")
                                            << QStringLiteral("The hash holds a control character.");
    QTest::newRow("hash beyond Latin-1") << QStringLiteral("A1") << QStringLiteral("$6$\u20ac")
                                         << QStringLiteral("cannot receive (U+20AC)");
}

void TestMorvaneDb::badEnvelope()
{
    QFETCH(QString, asn);
    QFETCH(QString, hash);
    QFETCH(QString, message);
    QVERIFY(CreateDatabase());
    // CreateDatabase has already stored A0, so a comparison with these bytes would also show
    // damage to an envelope on record, not just a new one.
    const QByteArray before = Bytes(m_db);
    const CToolRun run = Tool({QStringLiteral("add-envelope"), asn, hash});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(Bytes(m_db), before);
}

// Files as spreadsheets and scripts write them.
void TestMorvaneDb::importEnvelopes_data()
{
    QTest::addColumn<QByteArray>("csv");

    // The literal is split after \xBF because a hex escape takes in every hex digit that follows:
    // the A of ASN would become part of it. The content mixes CRLF and LF, has an empty line and
    // ends without a line break. The field "$6$a,b$""c""" stands for $6$a,b$"c" once the quotes
    // are taken off.
    QTest::newRow("commas, header, BOM, CRLF and LF, quotes")
        << QByteArray("\xEF\xBB\xBF" "ASN,Hash\r\nA1,hash-one\r\n\"A2\",\"$6$a,b$\"\"c\"\"\"\n\nA3,hash-three");
    // With semicolons between the fields, the comma inside the quoted hash is ordinary text.
    // "Envelope" is accepted as the heading in place of "asn", in capitals as well.
    QTest::newRow("semicolons, header in capitals")
        << QByteArray("ENVELOPE;HASH\r\nA1;hash-one\r\nA2;\"$6$a,b$\"\"c\"\"\"\r\nA3;hash-three\r\n");
    // The replace takes ";x" out again, so the line written begins with a tab, a blank, A2 and
    // another tab. Blanks and tabs around the values and around the quotes have to be dropped,
    // while what stands inside the quotes is kept.
    QTest::newRow("blanks around values") << QByteArray(" asn , hash \nA1 ,  hash-one\n\t A2;x\t, \"$6$a,b$\"\"c\"\"\" \n"
                                                        "A3,hash-three   \n")
                                                 .replace("A2;x", "A2");
    // A CR alone ends each line here, and pwd_hash is a third heading that is recognised. Read as
    // one long line, the file would not have two fields per record.
    QTest::newRow("CR line ends") << QByteArray("asn;pwd_hash\rA1;hash-one\rA2;\"$6$a,b$\"\"c\"\"\"\rA3;hash-three\r");
    // The first line is an envelope like the others. Were it always skipped as a heading, A1 would
    // be lost and the count would be 2.
    QTest::newRow("no header") << QByteArray("A1,hash-one\nA2,\"$6$a,b$\"\"c\"\"\"\nA3,hash-three\n");
}

void TestMorvaneDb::importEnvelopes()
{
    QFETCH(QByteArray, csv);
    QVERIFY(CreateDatabase());
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), csv));
    // The name is relative and is found because Tool sets the working directory to the temporary
    // folder.
    const CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 0);
    // The number is the count of envelopes. Neither the heading nor the empty line of the first
    // row may be included.
    QVERIFY2(run.out.contains(QStringLiteral("Imported 3 envelopes")), qPrintable(run.out + run.err));
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("hash-one"));
    // One expected value for all rows: however the file was written, the comma and the inner
    // quotes must arrive in the database unchanged.
    QCOMPARE(HashOf(m_db, QStringLiteral("A2")), QStringLiteral("$6$a,b$\"c\""));
    QCOMPARE(HashOf(m_db, QStringLiteral("A3")), QStringLiteral("hash-three"));
    // The header is never an envelope.
    for (const QString& name : {QStringLiteral("ASN"), QStringLiteral("ENVELOPE")})
        QCOMPARE(HashOf(m_db, name), QStringLiteral("(none)"));
}

void TestMorvaneDb::importReplaces()
{
    QVERIFY(CreateDatabase());
    // a0 is the A0 that CreateDatabase stored, in the other case, and A1 is unknown. That gives
    // one replaced and one new.
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), "a0,hash-new\nA1,hash-one\n"));
    // --replace stands before the command this time, as options may.
    const CToolRun run = Tool({QStringLiteral("--replace"), QStringLiteral("import-envelopes"),
                               QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("(1 new, 1 replaced)")), qPrintable(run.out));
    // Found under A0 although the file said a0, so the import changed the existing record.
    QCOMPARE(HashOf(m_db, QStringLiteral("A0")), QStringLiteral("hash-new"));
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("hash-one"));
}

void TestMorvaneDb::importBadCsv_data()
{
    QTest::addColumn<QByteArray>("csv"); // null: no such file
    QTest::addColumn<QString>("message");

    QTest::newRow("quote not closed") << QByteArray("asn,hash\nA1,h1\nA2,\"h2\n")
                                      << QStringLiteral("line 3: a quoted field is not closed");
    QTest::newRow("three fields") << QByteArray("A1,h1\nA2,h2,x\n")
                                  << QStringLiteral("line 2: 3 fields where asn,hash are expected");
    // CRLF is one line end. Counted as two, the bad line would be reported as 3.
    QTest::newRow("one field") << QByteArray("A1,h1\r\nA2\r\n")
                               << QStringLiteral("line 2: 1 fields where asn,hash are expected");
    QTest::newRow("quote inside a field") << QByteArray("A1,h\"1\n")
                                          << QStringLiteral("line 1: a quote inside a field");
    QTest::newRow("text after a quote") << QByteArray("A1,\"h1\"x\nA2,h2\n")
                                        << QStringLiteral("line 1: text after the closing quote");
    QTest::newRow("ASN too long") << QByteArray("A1,h1\nASN0000000012,h\n")
                                  << QStringLiteral("line 2: The envelope number is longer than 12 characters.");
    QTest::newRow("hash empty") << QByteArray("A1,h1\nA2,\n") << QStringLiteral("line 2: The hash is empty.");
    QTest::newRow("line end inside a hash") << QByteArray("A1,h1\nA2,\"h\n2\"\n")
                                            << QStringLiteral("line 2: The hash holds a control character.");
    QTest::newRow("hash beyond Latin-1") << QByteArray("A1,h1\nA2,\xe2\x82\xac\n")
                                         << QStringLiteral("line 2: The hash holds a character the phone cannot receive");
    // The two hashes for A1 differ, and nothing tells which is right, so the later line is refused
    // with a reference to the first.
    QTest::newRow("ASN given twice") << QByteArray("A1,h1\nA2,h2\nA1,h3\n")
                                     << QStringLiteral("line 3: envelope A1 was given on line 1 already");
    QTest::newRow("ASN given twice in two cases") << QByteArray("A1;h1\na1;h2\n")
                                                  << QStringLiteral("line 2: envelope a1 was given on line 1 already");
    // A0 comes from CreateDatabase. The good line before it must not be stored either, which the
    // test checks by asking for A1.
    QTest::newRow("already on record") << QByteArray("A1,h1\nA0,h\n")
                                       << QStringLiteral("line 2: envelope A0 is already on record");
    QTest::newRow("already on record in the other case") << QByteArray("A1,h1\na0,h\n")
                                                         << QStringLiteral("line 2: envelope a0 is already on record");
    // The byte FF does not occur in UTF-8 at all. The file is refused as a whole, without a line
    // number.
    QTest::newRow("not UTF-8") << QByteArray("A1,h\xff\n") << QStringLiteral("is not UTF-8 text");
    // QByteArray("") is empty but not null, so this row writes a file of no bytes. The last row
    // has a null array and writes none, which gives another message.
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("holds no envelopes");
    QTest::newRow("header only") << QByteArray("ASN;HASH\r\n") << QStringLiteral("holds no envelopes");
    QTest::newRow("no such file") << QByteArray() << QStringLiteral("Cannot read");
}

void TestMorvaneDb::importBadCsv()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, message);
    QVERIFY(CreateDatabase());
    if (!csv.isNull())
        QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), csv));
    // After CreateDatabase and the writing of the CSV, right before the run, so that the tool is
    // the only thing that could change the file.
    const QByteArray before = Bytes(m_db);

    const CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("envelopes.csv")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(Bytes(m_db), before);
    // In most rows the first line is a good A1. That it is missing afterwards shows that an import
    // is stored as a whole or not at all.
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
}

// A production engineer mends a file once, not once per line.
void TestMorvaneDb::importReportsEveryBadLine()
{
    QVERIFY(CreateDatabase());
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")),
                      "asn;hash\nA1;h1\nA2;h\"2\nA3;h3;x\nA4;h4\nASN0000000012;h\nA1;h6\nA0;h7\n"));
    const QByteArray before = Bytes(m_db);
    const CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 1);
    const QString file = QStringLiteral("morvane-db: envelopes.csv, line ");
    const QString expected = file + QStringLiteral("3: a quote inside a field that does not start with one\n") + file
        + QStringLiteral("4: 3 fields where asn,hash are expected\n") + file
        + QStringLiteral("6: The envelope number is longer than 12 characters.\n") + file
        + QStringLiteral("7: envelope A1 was given on line 2 already\n")
        + QStringLiteral("morvane-db: 4 bad lines; nothing imported.\n");
    // The whole error output is compared, so an additional line, a missing one or another order
    // fails the test as well.
    QCOMPARE(run.err, expected);
    QCOMPARE(Bytes(m_db), before);

    // Envelopes on record are told all together too, once the file is sound.
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), "A0,h0\nA1,h1\na0x,h\nA9,h9\n"));
    // The second half needs two envelopes on record. A9 is stored directly, beside the A0 that is
    // there already.
    CSqliteAdmin::CImportResult result;
    CDbError error;
    QVERIFY(CSqliteAdmin(m_db).AddEnvelope(QStringLiteral("A9"), QStringLiteral("nine"), false, result, error));
    // Read again, as adding A9 has changed the file.
    const QByteArray withNine = Bytes(m_db);
    const CToolRun again = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains(file + QStringLiteral("1: envelope A0 is already on record")), qPrintable(again.err));
    QVERIFY2(again.err.contains(file + QStringLiteral("4: envelope A9 is already on record")), qPrintable(again.err));
    QVERIFY2(again.err.contains(QStringLiteral("2 bad lines; nothing imported.")), qPrintable(again.err));
    QCOMPARE(Bytes(m_db), withNine);
}

void TestMorvaneDb::importDryRun()
{
    QVERIFY(CreateDatabase());
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), "A0,hash-new\nA1,hash-one\nA2,hash-two\n"));
    const QByteArray before = Bytes(m_db);
    // The dry run goes through the same checks and gives the same counts as a real import: A0 is
    // there and would be replaced, A1 and A2 would be new.
    CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv"), QStringLiteral("--dry-run"),
                         QStringLiteral("--replace")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Checked 3 envelopes of envelopes.csv against %1: 2 new, 1 to replace. "
                                             "Nothing was written.")
                                  .arg(m_db)),
             qPrintable(run.out));
    // Equal bytes are stronger than equal content: the run did not even write and undo.
    QCOMPARE(Bytes(m_db), before);

    // Without --replace the envelope on record is a bad line, as it would be for real.
    run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("--dry-run"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("line 1: envelope A0 is already on record")), qPrintable(run.err));
    QCOMPARE(Bytes(m_db), before);
    // After both runs A0 still has the hash from CreateDatabase.
    QCOMPARE(HashOf(m_db, QStringLiteral("A0")), QStringLiteral("hash-zero"));
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
}

void TestMorvaneDb::listResults()
{
    QVERIFY(CreateDatabase());
    // Written out here and not taken from Col, so that the header the tool prints is compared with
    // a fixed text, down to the line end.
    const QString header = QStringLiteral(
        "id,tested_at,mac,mac2,sn,asn,verdict,failures,keys_done,keys_missing,led1_red,led1_green,led2_red,"
        "led2_green,display_black,display_mesh,display_empty,handset_speaker,handset_mic,phone_speaker,phone_mic,"
        "mac1_ok,mac2_ok,sn_ok,asn_ok,password_set,password_confirmed,run_id\r\n");
    CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    // No results is no error: the header alone is printed, and a program that reads the file finds
    // its columns.
    QCOMPARE(run.out, header);

    const QString runId = QStringLiteral("5d1e0c7a-92b4-4e33-b0f1-6a8c2d4e9f10");
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E5"), QStringLiteral("00A1B2C3D4E6"), QStringLiteral("A\"1"),
                               QStringLiteral("SN,1")},
                        kPassedWords, runId));
    // Labels a spreadsheet would run as formulas; keys 0 and 29 and the phone mic missing.
    QVERIFY(StoreResult(m_db, {QStringLiteral("=1+2"), QStringLiteral("@SUM(A1)"), QStringLiteral("-2"),
                               QStringLiteral("+cmd|x")},
                        {0x1FFFFFFE, 0x36, 0xB, 0x7, 1, 1, 1, 1}));
    // The numbers mean MAC1 and SN right, MAC2 and ASN wrong, and no bit of the test itself set.
    // The labels have a line break, a tab in front and a letter beyond ASCII, each of which the
    // CSV has to carry.
    QVERIFY(StoreResult(m_db, {QStringLiteral("00a1b2c3d4e7"), QStringLiteral("two\nlines"), QStringLiteral("\tA3"),
                               QStringLiteral("Žilina")},
                        {0, 0, 0, 0, 1, 0, 1, 0}));
    CSqliteBackend backend(m_db);
    // A password report for the first phone, its MAC in small letters although the result was
    // stored with capitals. It is sent without a run, after the results, as the last step that
    // lets result 1 count as passed.
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strMAC"), CDbParameter::VarWChar, CDbParameter::Input, 12, QStringLiteral("00a1b2c3d4e5")});
    p.append({QStringLiteral("@bIsPwdSet"), CDbParameter::Integer, CDbParameter::Input, 4, 1});
    p.append({QStringLiteral("@strRunID"), CDbParameter::VarWChar, CDbParameter::Input, 36, QString()});
    CDbError error;
    QVERIFY(backend.Run(QStringLiteral("sp_SetPasswordStatus"), p, error));

    run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith(header), qPrintable(run.out));
    const QList<QStringList> rows = ReadCsv(run.out);
    // The header and three results. A label with a raw line break could not change this number, as
    // ReadCsv keeps a break inside quotes in the field.
    QCOMPARE(rows.size(), 4);
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(rows[i].size(), 28);
        // A new database numbers the results from 1, and they are listed in the order in which
        // they were stored, so row i is the result with id i.
        QCOMPARE(rows[i][Col(QStringLiteral("id"))], QString::number(i));
        // Local time with the zone's offset.
        QVERIFY2(QDateTime::fromString(rows[i][Col(QStringLiteral("tested_at"))], Qt::ISODate).isValid(),
                 qPrintable(rows[i].join(u'|')));
    }
    // Gives the fields from one column to another, both included, joined with commas. For mac to
    // asn that is mid(2, 4). The fields have been decoded already, so a comma inside a label looks
    // like one between fields: "SN,1" appears as two parts in the texts below.
    const auto from = [&](int row, const QString& first, const QString& last) {
        return rows[row].mid(Col(first), Col(last) - Col(first) + 1).join(u',');
    };
    QCOMPARE(from(1, QStringLiteral("mac"), QStringLiteral("asn")),
             QStringLiteral("00A1B2C3D4E5,00A1B2C3D4E6,SN,1,A\"1"));
    // Its password confirmed after the test: it passed.
    QCOMPARE(from(1, QStringLiteral("verdict"), QStringLiteral("password_confirmed")),
             QStringLiteral("passed,,30,,") + QStringList(17, QStringLiteral("yes")).join(u','));
    // The run's identifier last; none for results stored without one.
    QCOMPARE(rows[0].last(), QStringLiteral("run_id"));
    QCOMPARE(rows[1][Col(QStringLiteral("run_id"))], runId);
    QCOMPARE(rows[2][Col(QStringLiteral("run_id"))], QString());
    QCOMPARE(rows[3][Col(QStringLiteral("run_id"))], QString());
    // Each label starts with a character that makes a spreadsheet compute: =, @, + and -. An
    // apostrophe in front turns it into text. The serial number comes before the envelope number
    // here, though StoreResult took them the other way round.
    QCOMPARE(from(2, QStringLiteral("mac"), QStringLiteral("asn")), QStringLiteral("'=1+2,'@SUM(A1),'+cmd|x,'-2"));
    // 0x1FFFFFFE is the full key word without bits 0 and 29, so 28 keys are done and "0 29" is
    // missing. Audio 0xB is binary 1011, with the bit of the phone's microphone clear. The empty
    // field near the end is password_set: no report came for this phone, so it is neither yes nor
    // no.
    QCOMPARE(from(2, QStringLiteral("verdict"), QStringLiteral("password_confirmed")),
             QStringLiteral("failed,keyboard phone_mic,28,0 29,yes,yes,yes,yes,yes,yes,yes,yes,yes,yes,no,"
                            "yes,yes,yes,yes,,no"));
    // The password status is the phone's, whatever the case of its MAC.
    // Control characters in a label are written as escapes: the CSV stays one
    // line per record, and the tab no longer starts a formula.
    QCOMPARE(from(3, QStringLiteral("mac"), QStringLiteral("asn")),
             QStringLiteral("00a1b2c3d4e7,two\\x0Alines,Žilina,\\x09A3"));
    // The run stopped at the envelope check: the MAC2 check, the keys and
    // the questions never ran, and are empty.
    QCOMPARE(from(3, QStringLiteral("verdict"), QStringLiteral("password_confirmed")),
             (QStringList{QStringLiteral("failed"), QStringLiteral("asn"), QString(), QString()}
              + QStringList(11, QString())
              + QStringList{QStringLiteral("yes"), QString(), QStringLiteral("yes"), QStringLiteral("no"), QString(),
                            QStringLiteral("no")})
                 .join(u','));
    // Looks at the raw output, since ReadCsv would also accept a line break inside a quoted field.
    QVERIFY2(!run.out.contains(QStringLiteral("two\nlines")), qPrintable(run.out));
}

void TestMorvaneDb::listResultsJson()
{
    QVERIFY(CreateDatabase());
    const QString runId = QStringLiteral("5d1e0c7a-92b4-4e33-b0f1-6a8c2d4e9f10");
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E5"), QStringLiteral("=x"), QStringLiteral("A1"),
                               QStringLiteral("SN1")},
                        kPassedWords, runId));
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E6"), QStringLiteral("x"), QStringLiteral("A2"),
                               QStringLiteral("SN2")},
                        kPassedWords));
    const CToolRun run = Tool({QStringLiteral("list-results"), QStringLiteral("--format"), QStringLiteral("json")});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError problem;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &problem);
    // For text that is not valid JSON, fromJson gives a null document, which is no array. The
    // message then has the parser's complaint along with the output.
    QVERIFY2(document.isArray(), qPrintable(problem.errorString() + run.out));
    QCOMPARE(document.array().size(), 2);
    // A result stored without a run has an empty one, of the same type.
    QCOMPARE(document.array().at(1).toObject().value(QStringLiteral("run_id")), QJsonValue(QString()));
    const QJsonObject o = document.array().first().toObject();
    // One member for each of the 28 columns of the CSV, so the two formats carry the same
    // information.
    QCOMPARE(o.keys().size(), 28);
    QCOMPARE(o.value(QStringLiteral("run_id")), QJsonValue(runId));
    QCOMPARE(o.value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(o.value(QStringLiteral("mac2")).toString(), QStringLiteral("=x")); // JSON is no spreadsheet
    // Everything held, but its password was never confirmed: as report counts it.
    QCOMPARE(o.value(QStringLiteral("verdict")).toString(), QStringLiteral("failed"));
    QCOMPARE(o.value(QStringLiteral("failures")).toString(), QStringLiteral("password"));
    // A real JSON boolean and not the text "no". The comparison with a QJsonValue checks the type
    // along with the value.
    QCOMPARE(o.value(QStringLiteral("password_confirmed")), QJsonValue(false));
    QCOMPARE(o.value(QStringLiteral("keys_done")).toInt(), 30);
    QCOMPARE(o.value(QStringLiteral("phone_mic")), QJsonValue(true));
    QCOMPARE(o.value(QStringLiteral("asn_ok")), QJsonValue(true));
    // No password report exists for this phone. password_set is therefore null, for not known,
    // while password_confirmed is false, since a missing report confirms nothing.
    QVERIFY(o.value(QStringLiteral("password_set")).isNull());
}

void TestMorvaneDb::listResultsFilters_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("ids");

    // Results 1 and 2 are moved to 2026-03-01 10:00 and 2026-03-02 23:59:59.500 (UTC), 3 stays now.
    QTest::newRow("none") << QStringList() << QStringLiteral("1 2 3");
    // A date alone as the start means the beginning of that day, so result 2 from its last second
    // is included.
    QTest::newRow("--since a date") << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-02")}
                                    << QStringLiteral("2 3");
    // Exactly the time of result 1, which still belongs to the range.
    QTest::newRow("--since a time, inclusive")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-01T10:00:00Z")} << QStringLiteral("1 2 3");
    QTest::newRow("--since a minute") << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-01 10:01")}
                                      << QStringLiteral("2 3");
    // Result 2 lies half a second before the end of the day. Were the date turned into 23:59:59,
    // the result would be lost; the end has to be the start of the next day.
    QTest::newRow("--until a date takes the whole day")
        << QStringList{QStringLiteral("--until"), QStringLiteral("2026-03-02")} << QStringLiteral("1 2");
    // Exactly the time of result 1 again, this time as the end, and now the result is left out.
    // Two ranges that meet at one moment therefore list no result twice.
    QTest::newRow("--until a time, exclusive")
        << QStringList{QStringLiteral("--until"), QStringLiteral("2026-03-01T10:00")} << QString();
    // The start drops result 1, which is two hours older, and the end drops result 3. Each option
    // has to take away its own.
    QTest::newRow("both") << QStringList{QStringLiteral("--since"), QStringLiteral("2026-03-01T12:00"),
                                         QStringLiteral("--until"), QStringLiteral("2026-03-03")}
                          << QStringLiteral("2");
    // Results 1 and 3 belong to the same phone, so one MAC can give several rows.
    QTest::newRow("--mac in the other case") << QStringList{QStringLiteral("--mac"), QStringLiteral("00a1b2c3d4e5")}
                                             << QStringLiteral("1 3");
    // In SQL's LIKE an underscore matches any one character, and this text would then find every
    // result. It has to be compared as an ordinary character and finds none.
    QTest::newRow("--mac is no pattern") << QStringList{QStringLiteral("--mac"), QStringLiteral("00A1B2C3D4E_")}
                                         << QString();
    QTest::newRow("--sn") << QStringList{QStringLiteral("--sn"), QStringLiteral("sn2")} << QStringLiteral("2");
    // The MAC leaves 1 and 3, and the date then takes away 3. Joined with "or" instead of "and",
    // the options would list more.
    QTest::newRow("--mac and --until") << QStringList{QStringLiteral("--mac"), QStringLiteral("00A1B2C3D4E5"),
                                                      QStringLiteral("--until"), QStringLiteral("2026-03-05")}
                                       << QStringLiteral("1");
}

void TestMorvaneDb::listResultsFilters()
{
    QFETCH(QStringList, options);
    QFETCH(QString, ids);
    QVERIFY(CreateDatabase());
    // MAC2 is left empty because no filter looks at it. The first and the third result share a MAC
    // and differ in their serial numbers.
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E5"), QString(), QStringLiteral("A1"), QStringLiteral("SN1")},
                        kPassedWords));
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E6"), QString(), QStringLiteral("A2"), QStringLiteral("SN2")},
                        kPassedWords));
    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E5"), QString(), QStringLiteral("A3"), QStringLiteral("SN3")},
                        kPassedWords));
    {
        // Works on the file through a connection of its own, as the backend offers no call for
        // changing a time. The database and query objects live in this inner block because Qt
        // wants them gone before removeDatabase is called for the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("times"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The times are written as texts in the same form, in UTC with milliseconds. Such texts
        // sort in the order of time.
        QVERIFY(query.exec(QStringLiteral("UPDATE test_result SET tested_at = '2026-03-01T10:00:00.000Z' WHERE id = 1")));
        QVERIFY(query.exec(QStringLiteral("UPDATE test_result SET tested_at = '2026-03-02T23:59:59.500Z' WHERE id = 2")));
        // The query is finished and the file closed before the tool opens it, so that no lock of
        // the test stands in its way.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("times"));

    const CToolRun run = Tool(QStringList{QStringLiteral("list-results")} + options);
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> rows = ReadCsv(run.out);
    QStringList got;
    // Starts at 1 to pass over the header. The id is the first column.
    for (qsizetype i = 1; i < rows.size(); ++i)
        got.append(rows[i].value(0));
    // Compares which results are listed and in what order. Where none is expected, the joined text
    // is empty and equals the null string of the row, as QString treats the two as equal.
    QCOMPARE(got.join(u' '), ids);
}

// A file that fails part way through the query: standard output stays empty.
// The password status listed with a result is the phone's as SQLite's
// NOCASE collation finds it (ASCII letters folded, nothing else), whether the
// whole table is listed or one phone's results.
void TestMorvaneDb::listResultsPasswordOfEachPhone_data()
{
    // One MAC goes into a stored result, the other into a password report. The expected text is
    // what password_set shows for the result: yes when the report is found to be the same phone's,
    // empty when it is not.
    QTest::addColumn<QString>("resultMac");
    QTest::addColumn<QString>("passwordMac");
    QTest::addColumn<QString>("expected");

    QTest::newRow("hex, same case") << QStringLiteral("00A1B2C3D4E5") << QStringLiteral("00A1B2C3D4E5")
                                    << QStringLiteral("yes");
    QTest::newRow("hex, other case") << QStringLiteral("00a1b2c3d4e5") << QStringLiteral("00A1B2C3D4E5")
                                     << QStringLiteral("yes");
    QTest::newRow("hex, another phone") << QStringLiteral("00A1B2C3D4E5") << QStringLiteral("00A1B2C3D4E6")
                                        << QString();
    // G is no hex digit. A comparison that turns MACs into numbers cannot be used for this text,
    // and the case still has to be ignored.
    QTest::newRow("twelve characters, not all hex") << QStringLiteral("00A1B2C3D4EG")
                                                    << QStringLiteral("00a1b2c3d4eg") << QStringLiteral("yes");
    // The texts differ in their last character alone. Were the G read as a digit of value 0, this
    // result would get another phone's password status.
    QTest::newRow("not hex against its hex look-alike") << QStringLiteral("00A1B2C3D4EG")
                                                        << QStringLiteral("00A1B2C3D4E0") << QString();
    QTest::newRow("eleven hex digits") << QStringLiteral("0A1B2C3D4E5") << QStringLiteral("0a1b2c3d4e5")
                                       << QStringLiteral("yes");
    // As numbers the two would be equal, since only a leading zero is missing. As texts they are
    // different phones, and the zero must not be filled in.
    QTest::newRow("eleven against twelve") << QStringLiteral("0A1B2C3D4E5") << QStringLiteral("00A1B2C3D4E5")
                                           << QString();
    QTest::newRow("other text, other case") << QStringLiteral("phone-a") << QStringLiteral("PHONE-A")
                                            << QStringLiteral("yes");
    // SQLite's NOCASE leaves letters outside ASCII as they are, so the two spellings do not match
    // here. A comparison made with QString's own case folding would say yes.
    QTest::newRow("non-ASCII letters keep their case") << QStringLiteral(u"ŽILINA") << QStringLiteral(u"žilina")
                                                       << QString();
    // An empty MAC equals an empty MAC, so the report is found like any other.
    QTest::newRow("empty") << QString() << QString() << QStringLiteral("yes");
}

void TestMorvaneDb::listResultsPasswordOfEachPhone()
{
    QFETCH(QString, resultMac);
    QFETCH(QString, passwordMac);
    QFETCH(QString, expected);

    QVERIFY(CreateDatabase());
    // Identity checks failed: no phone record, so nothing else touches the password state.
    const QList<int> failedWords{0, 0, 0, 0, 1, 0, 1, 0};
    // The first result belongs to a phone whose MAC differs in the last digit from the one that
    // gets a report further down. Its own password status has to stay unknown.
    QVERIFY(StoreResult(m_db, {QStringLiteral("0700000000AA"), QStringLiteral("M2"), QStringLiteral("A0"),
                               QStringLiteral("S0")},
                        failedWords));
    QVERIFY(StoreResult(m_db, {resultMac, QStringLiteral("M2"), QStringLiteral("A1"), QStringLiteral("S1")},
                        failedWords));
    CSqliteBackend backend(m_db);
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strMAC"), CDbParameter::VarWChar, CDbParameter::Input, 12, passwordMac});
    p.append({QStringLiteral("@bIsPwdSet"), CDbParameter::Integer, CDbParameter::Input, 4, 1});
    p.append({QStringLiteral("@strRunID"), CDbParameter::VarWChar, CDbParameter::Input, 36, QString()});
    CDbError error;
    QVERIFY2(backend.Run(QStringLiteral("sp_SetPasswordStatus"), p, error), qPrintable(error.description));
    // Another phone's state, so that the table is never empty.
    p[2].value = QStringLiteral("0700000000AB");
    // The list is used a second time. Behind the two entries of Head, index 2 is the MAC and index
    // 3 the flag. The flag 0 reports a password that was not set, for a phone that has no result.
    p[3].value = 0;
    QVERIFY2(backend.Run(QStringLiteral("sp_SetPasswordStatus"), p, error), qPrintable(error.description));

    CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    QList<QStringList> rows = ReadCsv(run.out);
    QCOMPARE(rows.size(), 3);
    // Nothing was reported for the MAC ending in AA. Showing "no" here would mean that the report
    // of the one ending in AB had been taken for it.
    QCOMPARE(rows[1][Col(QStringLiteral("password_set"))], QString());
    QCOMPARE(rows[2][Col(QStringLiteral("mac"))], resultMac);
    QCOMPARE(rows[2][Col(QStringLiteral("password_set"))], expected);

    // The same result, now listed alone. A filtered listing may find the password status by
    // another way than the full one, and both have to agree for every row of the table.
    run = Tool({QStringLiteral("list-results"), QStringLiteral("--sn"), QStringLiteral("S1")});
    QCOMPARE(run.exitCode, 0);
    rows = ReadCsv(run.out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1][Col(QStringLiteral("password_set"))], expected);
}

void TestMorvaneDb::listResultsWritesNothingOnFailure()
{
    QVERIFY(CreateDatabase());
    // Three results with ids 1 to 3 and different MACs. The first two stay readable, so that the
    // failure comes after rows have already been delivered.
    for (int i = 0; i < 3; ++i)
        QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E%1").arg(i), QString(), QStringLiteral("A1"),
                                   QStringLiteral("SN1")},
                            kPassedWords));
    {
        // The third row cannot be read: its time overflows when it is computed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("break"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The table gets another name and a view takes its place. The tool's query stays the same
        // and goes through the view without knowing it.
        QVERIFY(query.exec(QStringLiteral("ALTER TABLE test_result RENAME TO stored")));
        // For id 3 the view computes abs of the smallest 64-bit integer, whose positive
        // counterpart does not fit, and SQLite ends the query with an error. This happens while
        // the rows are fetched, not when the query is prepared.
        QVERIFY(query.exec(QStringLiteral(
            "CREATE VIEW test_result AS SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1)"
            " ELSE tested_at END AS tested_at, mac, mac2, asn, sn, keys, leds, audio, display,"
            " mac1_ok, mac2_ok, sn_ok, asn_ok, run_id FROM stored")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("break"));
    // Both formats are tried. Output written row by row would leave a partial CSV or an unclosed
    // JSON array here, which a script might take for the complete list.
    for (const QString& format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        const CToolRun run = Tool({QStringLiteral("list-results"), QStringLiteral("--format"), format});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Cannot read the test results")), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
}

void TestMorvaneDb::listResultsNeedsDatabase()
{
    // init writes the settings but makes no database, so the file named in them does not exist. A
    // command that reads must not create it, and opening an SQLite file in the usual way would.
    const CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("There is no station database at ") + m_db), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(m_db));
}

void TestMorvaneDb::notADatabase_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("create") << QStringList{QStringLiteral("create")};
    QTest::newRow("add-envelope")
        << QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h")};
    QTest::newRow("import-envelopes") << QStringList{QStringLiteral("import-envelopes"), QStringLiteral("e.csv")};
    QTest::newRow("list-results") << QStringList{QStringLiteral("list-results")};
    // The readers say it in the same words as the rest.
    QTest::newRow("report") << QStringList{QStringLiteral("report")};
    QTest::newRow("phone") << QStringList{QStringLiteral("phone"), QStringLiteral("00A1B2C3D4E5")};
}

void TestMorvaneDb::notADatabase()
{
    QFETCH(QStringList, arguments);
    // The CSV is a valid one, so that import-envelopes gets as far as the database and does not
    // stop at its own file.
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("e.csv")), "A1,h1\n"));
    // init leaves this folder to be made by others, and WriteFile makes none.
    QVERIFY(QDir().mkpath(QFileInfo(m_db).absolutePath()));
    const QByteArray text = "These are not the results you are looking for.\n";
    QVERIFY(WriteFile(m_db, text));
    const CToolRun run = Tool(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(m_db + QStringLiteral(" is not a Morvane station database")), qPrintable(run.err));
    // create is among the commands here. It must neither treat the file as a place for a new
    // database nor change it, as the text could be something the user still needs.
    QCOMPARE(Bytes(m_db), text);
}

// Every command through the station's own ODBC settings on PostgreSQL, on a
// database of the test's own, empty at first.
void TestMorvaneDb::serverCommands()
{
    REQUIRE_SERVER();
    // Six hex digits with leading zeros, from 24 random bits: 0x1A2B gives morvane_db_001a2b. Runs
    // on the same server thus get in each other's way as good as never.
    const QString database = QStringLiteral("morvane_db_%1").arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16,
                                                                  QLatin1Char('0'));
    // template0 is given because PostgreSQL lets a new database have an encoding other than the
    // template's only when it is copied from template0.
    QVERIFY(Psql(QStringLiteral("CREATE DATABASE :\"d\" TEMPLATE template0 ENCODING 'UTF8';\n"),
                 {QStringLiteral("d=") + database}));
    // A failed QVERIFY returns from the function at once, and the guard drops the database on that
    // way out as well. It is set up once the database exists. FORCE ends connections that are
    // still open, and a failure to drop is just a warning, so it does not hide the result of the
    // test.
    const auto drop = qScopeGuard([&] {
        if (!Psql(QStringLiteral("DROP DATABASE IF EXISTS :\"d\" WITH (FORCE);\n"), {QStringLiteral("d=") + database}))
            qWarning("could not drop %s", qPrintable(database));
    });
    // From here on Tool works on the new database. The calls before it did not need the settings.
    QVERIFY(UseServer(QString(), database));
    // 48 random bits as 12 hex digits, filled up with zeros on the left, since a small number
    // would otherwise give a shorter text.
    const QString mac = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16)
                            .rightJustified(12, u'0')
                            .toUpper();
    // T and ten digits make 11 characters. With the B that is appended below, the second envelope
    // has exactly the 12 that are allowed.
    const QString asn = QStringLiteral("T") + mac.right(10);
    // Nothing is there before create; create runs again over what is there.
    CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("There is no station database in database %1 on").arg(database)),
             qPrintable(run.err));
    QCOMPARE(run.out, QString());
    for (int i = 0; i < 2; ++i) {
        // The second turn runs the same scripts over the objects of the first. It has to succeed
        // with the same message, so the scripts must cope with what is already there.
        run = Tool({QStringLiteral("create")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Ran postgresql/schema.sql, postgresql/functions.sql, "
                                                 "postgresql/grants.sql on database %1 on %2,%3 (PostgreSQL)")
                                      .arg(database, m_strHost, m_strPort)),
                 qPrintable(run.out + run.err));
    }
    // Dividing by zero is an error in PostgreSQL, so SELECT 1 / n fails when n is 0, and Psql
    // returns false. This is how the server tests check a condition without reading any output.
    // Here a count of zero, for the functions or for the role, ends the script.
    QVERIFY(Psql(QStringLiteral("SELECT 1 / (SELECT count(*) FROM pg_proc WHERE proname LIKE 'sp\\_%' AND prosecdef)::int"
                                " / 4;\nSELECT 1 / (SELECT count(*) FROM pg_roles WHERE rolname = 'morvane_station')::int;\n"),
                 {}, database));

    // The hash goes in by standard input and has a semicolon, both kinds of quotes and a brace.
    // These have a meaning in SQL or in ODBC texts and have to reach the table as plain
    // characters.
    run = Tool({QStringLiteral("add-envelope"), asn, QStringLiteral("-")}, true, "$6$srv$;'\"}h\n");
    QCOMPARE(run.exitCode, 0);
    run = Tool({QStringLiteral("add-envelope"), asn.toLower(), QStringLiteral("other")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("already on record")), qPrintable(run.err));

    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("e.csv")),
                      "asn;hash\r" + asn.toLower().toUtf8() + ";$6$new\r" + asn.toUtf8() + "B;$6$b\r"));
    run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("e.csv")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("line 2: envelope %1 is already on record").arg(asn.toLower())),
             qPrintable(run.err));
    // With --replace the same file is acceptable, and --dry-run keeps it from being written. The
    // next check makes sure of that on the server.
    run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("e.csv"), QStringLiteral("--replace"),
                QStringLiteral("--dry-run")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("1 new, 1 to replace. Nothing was written.")), qPrintable(run.out));
    // The first query needs the old hash to be there still; inside the SQL text its apostrophe is
    // doubled. The second turns the condition round: 1 - count is 1 while the new envelope is
    // missing and 0 as soon as it exists, which makes the division fail.
    QVERIFY(Psql(QStringLiteral("SELECT 1 / (SELECT count(*) FROM envelopes WHERE pwd_hash = '$6$srv$;''\"}h' AND asn = "
                                ":'asn')::int;\nSELECT 1 / (1 - (SELECT count(*) FROM envelopes WHERE asn = :'b')::int);\n"),
                 {QStringLiteral("asn=") + asn, QStringLiteral("b=") + asn + u'B'}, database));
    // The real import follows last, with the counts that the dry run announced.
    run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("e.csv"), QStringLiteral("--replace")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("(1 new, 1 replaced)")), qPrintable(run.out));

    // A result and a password report as a station leaves them.
    QVERIFY(Psql(QStringLiteral("SELECT * FROM sp_storetestresults(:'mac', '=M2', :'asn', 'SN-1', 1073741823, 54, 11, 7,"
                                " 1, 1, 1, 1);\nSELECT * FROM sp_setpasswordstatus(lower(:'mac'), 1);\n"),
                 {QStringLiteral("mac=") + mac, QStringLiteral("asn=") + asn}, database));
    // The result was stored with the MAC in capitals and the password report was made with
    // lower(). Asking in small letters shows that the server compares without regard to case in
    // both places.
    run = Tool({QStringLiteral("list-results"), QStringLiteral("--mac"), mac.toLower()});
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> rows = ReadCsv(run.out);
    QCOMPARE(rows.size(), 2);
    const QStringList& row = rows[1];
    QCOMPARE(row[Col(QStringLiteral("mac"))], mac);
    QCOMPARE(row[Col(QStringLiteral("mac2"))], QStringLiteral("'=M2"));
    // The mid(1) takes the apostrophe off, so the expected text is SN-1. A minus inside the label
    // is harmless, as only the first character decides about the apostrophe that mac2 gets.
    QCOMPARE(row[Col(QStringLiteral("sn"))], QStringLiteral("'SN-1").mid(1));
    QCOMPARE(row[Col(QStringLiteral("verdict"))], QStringLiteral("failed")); // audio 11: no phone mic
    QCOMPARE(row[Col(QStringLiteral("phone_mic"))], QStringLiteral("no"));
    QCOMPARE(row[Col(QStringLiteral("phone_speaker"))], QStringLiteral("yes"));
    QCOMPARE(row[Col(QStringLiteral("password_set"))], QStringLiteral("yes"));
    QVERIFY2(QDateTime::fromString(row[Col(QStringLiteral("tested_at"))], Qt::ISODateWithMs).isValid(),
             qPrintable(row.join(u'|')));
    // No result can be that new. The answer is the header alone with code 0, as for an empty
    // database.
    run = Tool({QStringLiteral("list-results"), QStringLiteral("--mac"), mac, QStringLiteral("--since"),
                QStringLiteral("2999-01-01")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(ReadCsv(run.out).size(), 1);
}

// A database made by the scripts of the version before run identifiers, in
// use by its stations, then create of this version: the records stay as they
// were, the two writing calls have their new signature and no other, and a
// call sent twice for a run stores once; a station of the earlier version
// goes on working meanwhile.
void TestMorvaneDb::serverUpgrade()
{
    REQUIRE_SERVER();
    // The prefix differs from that of serverCommands, so a database left over on the server shows
    // which test it came from.
    const QString database = QStringLiteral("morvane_up_%1").arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16,
                                                                  QLatin1Char('0'));
    QVERIFY(Psql(QStringLiteral("CREATE DATABASE :\"d\" TEMPLATE template0 ENCODING 'UTF8';\n"),
                 {QStringLiteral("d=") + database}));
    const auto drop = qScopeGuard([&] {
        if (!Psql(QStringLiteral("DROP DATABASE IF EXISTS :\"d\" WITH (FORCE);\n"), {QStringLiteral("d=") + database}))
            qWarning("could not drop %s", qPrintable(database));
    });
    // Tables first, then the functions that work on them, then the rights, the same order that
    // create reports for its own scripts. A failure names the script.
    for (const char* script : {"schema.sql", "functions.sql", "grants.sql"}) {
        QFile file(QStringLiteral(MORVANE_TEST_DATA "/postgresql-without-run-ids/") + QString::fromLatin1(script));
        QVERIFY2(file.open(QIODevice::ReadOnly), script);
        QVERIFY2(Psql(QString::fromUtf8(file.readAll()), {}, database), script);
    }
    // What the stations of that version stored: two phones' tests, a password
    // report, a new envelope's setting back.
    const QStringList vars{QStringLiteral("mac=0A0000000001"), QStringLiteral("mac2=0A0000000002"),
                           QStringLiteral("asn=UPG000000001"), QStringLiteral("asn2=UPG000000002")};
    // Plain SQL with the calls as stations without run identifiers make them, 12 arguments for a
    // result. The outcome is three results: two of the first phone, with different envelopes, and
    // one of the second phone that failed its MAC2 check.
    QVERIFY(Psql(QStringLiteral(
                     "INSERT INTO envelopes (asn, pwd_hash) VALUES (:'asn', '$6$up$one'), (:'asn2', '$6$up$two');\n"
                     "SELECT * FROM sp_storetestresults(:'mac', 'M2', :'asn', 'SN1', 1073741823, 54, 15, 7, 1, 1, 1, 1);\n"
                     "SELECT * FROM sp_setpasswordstatus(:'mac', 1);\n"
                     "SELECT * FROM sp_storetestresults(:'mac2', 'M2', :'asn', 'SN2', 0, 0, 0, 0, 1, 0, 1, 1);\n"
                     "SELECT * FROM sp_storetestresults(:'mac', 'M2', :'asn2', 'SN1', 1073741823, 54, 15, 7, 1, 1, 1, 1);\n"),
                 vars, database));
    QVERIFY(UseServer(QString(), database));
    // Listed before the upgrade too, without run identifiers.
    CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    // Kept as text to be compared with the listing after the upgrade. Four rows are the header and
    // the three results.
    const QString listedBefore = run.out;
    QCOMPARE(ReadCsv(listedBefore).size(), 4);
    // Turns each of three tables into one long text, ordered by its key, so that equal content
    // gives equal texts. The columns are named one by one, without run_id: the query has to run
    // before the upgrade, when that column does not exist, and to give the same afterwards.
    const QString kept = QStringLiteral(
        "SELECT string_agg(concat_ws('|', id, mac, mac2, asn, sn, keys, leds, audio, display, is_mac1_ok, is_mac2_ok,"
        " is_sn_ok, is_asn_ok, tested_at), ';' ORDER BY id) FROM test_results\n"
        "UNION ALL SELECT string_agg(concat_ws('|', mac, mac2, asn, sn, pwd_set, pwd_set_at), ';' ORDER BY mac) FROM phones\n"
        "UNION ALL SELECT string_agg(concat_ws('|', id, mac, pwd_set, set_at), ';' ORDER BY id) FROM password_history");
    // The texts are kept in a table of the same database. They can then be compared there, and the
    // test does not have to read any output of psql.
    QVERIFY(Psql(QStringLiteral("CREATE TABLE kept_before AS ") + kept + u';', {}, database));

    run = Tool({QStringLiteral("create")});
    QCOMPARE(run.exitCode, 0);
    // Notices from the scripts that run over existing objects must not reach the user as if they
    // were errors.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // Everything stored before is there as it was, and has no run.
    QVERIFY(Psql(QStringLiteral("CREATE TABLE kept_after AS ") + kept + u';', {}, database));
    // EXCEPT ALL in both directions finds a row missing on either side. string_agg over an empty
    // table gives NULL, so the second check makes sure that three real texts were compared.
    // count(run_id) skips NULL, and 0 means that no old record was given a run. The password
    // history has two entries, one from the report and one from the first phone's test with a new
    // envelope.
    QVERIFY(Psql(QStringLiteral(
                     "SELECT 1 / (NOT EXISTS (SELECT * FROM kept_before EXCEPT ALL SELECT * FROM kept_after)"
                     " AND NOT EXISTS (SELECT * FROM kept_after EXCEPT ALL SELECT * FROM kept_before))::int;\n"
                     "SELECT 1 / ((SELECT count(*) FROM kept_after WHERE string_agg IS NOT NULL) = 3)::int;\n"
                     "SELECT 1 / (SELECT count(*) = 3 AND count(run_id) = 0 FROM test_results)::int;\n"
                     "SELECT 1 / (SELECT count(*) = 2 AND count(run_id) = 0 FROM password_history)::int;\n"),
                 {}, database));
    run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    // The tool already listed an empty run_id for the old database, so the whole text has to be
    // the same as before.
    QCOMPARE(run.out, listedBefore);
    // One function each, of the new signature, for the station's role only.
    QVERIFY(Psql(QStringLiteral(
                     "SELECT 1 / (SELECT count(*) = 1 AND bool_and(pronargs = 13 AND pronargdefaults = 1) FROM pg_proc"
                     " WHERE proname = 'sp_storetestresults')::int;\n"
                     "SELECT 1 / (SELECT count(*) = 1 AND bool_and(pronargs = 3 AND pronargdefaults = 1) FROM pg_proc"
                     " WHERE proname = 'sp_setpasswordstatus')::int;\n"
                     "SELECT 1 / (SELECT bool_and(has_function_privilege('morvane_station', oid, 'EXECUTE')"
                     " AND NOT has_function_privilege('public', oid, 'EXECUTE')) FROM pg_proc"
                     " WHERE proname LIKE 'sp\\_%')::int;\n"),
                 {}, database));

    // A run's calls, each sent twice, as when the first answer was lost; a
    // station of the earlier version, which gives no run, once more.
    const QString runId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    // The result is sent twice with one run and both answers give the same hash, but one row is
    // added; the password report behaves likewise. The call without a run adds a row of its own.
    // Hence 3 + 1 + 1 = 5 results, one of them with a run, and 2 + 1 = 3 entries of history. The
    // output columns are quoted because PostgreSQL turns unquoted names into small letters.
    QVERIFY(Psql(QStringLiteral(
                     "CREATE TABLE answers AS SELECT * FROM sp_storetestresults(:'mac', 'M2', :'asn2', 'SN1', 1073741823,"
                     " 54, 15, 7, 1, 1, 1, 1, :'run');\n"
                     "INSERT INTO answers SELECT * FROM sp_storetestresults(:'mac', 'M2', :'asn2', 'SN1', 1073741823,"
                     " 54, 15, 7, 1, 1, 1, 1, :'run');\n"
                     "SELECT 1 / (SELECT count(*) = 2 AND bool_and(\"nError\" = 0 AND \"strPwdHash\" = '$6$up$two')"
                     " FROM answers)::int;\n"
                     "SELECT 1 / (SELECT \"nError\" = 0 FROM sp_setpasswordstatus(:'mac', 1, :'run'))::int;\n"
                     "SELECT 1 / (SELECT \"nError\" = 0 FROM sp_setpasswordstatus(:'mac', 1, :'run'))::int;\n"
                     "SELECT 1 / (SELECT \"nError\" = 0 FROM sp_storetestresults(:'mac2', 'M2', :'asn', 'SN2',"
                     " 0, 0, 0, 0, 1, 0, 1, 1))::int;\n"
                     "SELECT 1 / (SELECT count(*) = 5 AND count(run_id) = 1 FROM test_results)::int;\n"
                     "SELECT 1 / (SELECT count(*) = 1 FROM test_results WHERE run_id = :'run')::int;\n"
                     "SELECT 1 / (SELECT count(*) = 3 AND count(run_id) = 1 FROM password_history)::int;\n"),
                 vars + QStringList{QStringLiteral("run=") + runId}, database));
    run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> rows = ReadCsv(run.out);
    QCOMPARE(rows.size(), 6);
    QStringList runs;
    for (qsizetype i = 1; i < rows.size(); ++i)
        runs.append(rows[i].value(Col(QStringLiteral("run_id"))));
    // In the order of storing: three results from before the upgrade, the one of the run, and the
    // one that the station without runs sent last.
    QCOMPARE(runs, (QStringList{QString(), QString(), QString(), runId, QString()}));
    // The listing of before is where it was, the new rows after it.
    QVERIFY2(run.out.startsWith(listedBefore.section(u'\n', 0, 0)), qPrintable(run.out));
    // Compared row by row and only up to the column before password_set. The columns from there on
    // tell the present state of the phone's password, which the calls after the upgrade have
    // touched, and not something stored with the result.
    const QList<QStringList> old = ReadCsv(listedBefore);
    for (qsizetype i = 1; i < old.size(); ++i)
        QCOMPARE(rows[i].mid(0, Col(QStringLiteral("password_set"))), old[i].mid(0, Col(QStringLiteral("password_set"))));
}

void TestMorvaneDb::serverUnreachable()
{
    REQUIRE_SERVER();
    // Everything else in the settings is right, so the refused connection is the one thing the
    // commands can complain about.
    QVERIFY(UseServer(QStringLiteral("1"))); // nothing listens on port 1 of the loopback
    // One command that creates, one that reads and one that writes, since each of them has to pass
    // on the failure to connect.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("create")}, QStringList{QStringLiteral("list-results")},
          QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h")}}) {
        const CToolRun run = Tool(arguments);
        QCOMPARE(run.exitCode, 1);
        // The first letter is left out, so that the text matches whether the driver writes
        // "Connection" or "connection".
        QVERIFY2(run.err.contains(QStringLiteral("onnection refused")), qPrintable(run.err));
        // The settings hold the password, and with it the data the driver is given to connect. The
        // message may say what was tried but must not repeat the password, as it ends up in
        // terminals and logs.
        QVERIFY2(!run.err.contains(m_strPassword), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
}

// Makes a main with a QCoreApplication, so the tests need no display. The class with Q_OBJECT is
// declared in a .cpp file, and the output of moc therefore has to be included at the end of that
// same file.
QTEST_GUILESS_MAIN(TestMorvaneDb)
#include "tst_morvanedb.moc"
