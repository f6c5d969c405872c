// The morvane-db command, run as its own process with a settings file and
// XDG folders of the test's own; what it stored is read back through the
// station's backend, and "nothing changed" means the database file's bytes.

#include "CSqliteBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kWait = 30000; // generous: the tool may run under sanitizers

struct CToolRun {
    int exitCode = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<CDbParameter> Head()
{
    return {{QStringLiteral("@RETURN_VALUE"), CDbParameter::Integer, CDbParameter::ReturnValue, 4, QStringLiteral("0")},
            {QStringLiteral("@nError"), CDbParameter::Integer, CDbParameter::Output, 0, QStringLiteral("0")}};
}

// The hash on record for the envelope, or "(none)" / "(failed: ...)".
QString HashOf(const QString& file, const QString& asn)
{
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, CDbParameter::Output, 255, QStringLiteral("")});
    p.append({QStringLiteral("@strASN"), CDbParameter::VarWChar, CDbParameter::Input, 12, asn});
    CSqliteBackend backend(file);
    CDbError error;
    if (!backend.Run(QStringLiteral("sp_GetHash"), p, error))
        return QStringLiteral("(failed: %1)").arg(error.description);
    return p[1].value.toInt() == 0 ? p[2].value.toString() : QStringLiteral("(none)");
}

bool StoreResult(const QString& file, const QStringList& labels, const QList<int>& numbers)
{
    QList<CDbParameter> p = Head();
    p.append({QStringLiteral("@strPwdHash"), CDbParameter::VarWChar, CDbParameter::Output, 255, QStringLiteral("")});
    const char* const textNames[] = {"@strMAC", "@strMAC2", "@strASN", "@strSN"};
    for (int i = 0; i < 4; ++i)
        p.append({QString::fromLatin1(textNames[i]), CDbParameter::VarWChar, CDbParameter::Input, 12, labels.value(i)});
    const char* const numberNames[] = {"@nKeys",    "@nLeds",    "@nAudio", "@nDisplay",
                                       "@nIsMAC1OK", "@nIsMAC2OK", "@nIsSNOK", "@nIsASNOK"};
    for (int i = 0; i < 8; ++i)
        p.append(
            {QString::fromLatin1(numberNames[i]), CDbParameter::Integer, CDbParameter::Input, 4, numbers.value(i)});
    CSqliteBackend backend(file);
    CDbError error;
    return backend.Run(QStringLiteral("sp_StoreTestResults"), p, error) && p[1].value.toInt() == 0;
}

} // namespace

class TestMorvaneDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helpAndVersion_data();
    void helpAndVersion();
    void badCommandLine_data();
    void badCommandLine();
    void create();
    void fileFromSettings_data();
    void fileFromSettings();
    void serverRefused_data();
    void serverRefused();
    void addEnvelope();
    void badEnvelope_data();
    void badEnvelope();
    void importEnvelopes();
    void importReplaces();
    void importBadCsv_data();
    void importBadCsv();
    void listResults();
    void listResultsNeedsDatabase();
    void notADatabase_data();
    void notADatabase();

private:
    CToolRun Tool(const QStringList& arguments, bool withSettings = true) const;
    bool CreateDatabase() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings; // names m_db
    QString m_db;
    QString m_defaultDb; // the default file under the test's XDG_DATA_HOME
};

void TestMorvaneDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = m_dir->filePath(QStringLiteral("data/station.sqlite"));
    m_settings = m_dir->filePath(QStringLiteral("station.ini"));
    m_defaultDb = m_dir->filePath(QStringLiteral("xdg-data/Morvane/station.sqlite"));
    QVERIFY(WriteFile(m_settings, "[DB]\nName=" + m_db.toUtf8() + '\n'));
}

void TestMorvaneDb::cleanup()
{
    m_dir.reset();
}

CToolRun TestMorvaneDb::Tool(const QStringList& arguments, bool withSettings) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("xdg-config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("xdg-data")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    QStringList all = withSettings ? QStringList{QStringLiteral("--settings"), m_settings} : QStringList();
    all += arguments;
    process.start(QStringLiteral(MORVANEDB_PATH), all);
    CToolRun run;
    if (!process.waitForFinished(kWait)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("(did not finish)");
        return run;
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

bool TestMorvaneDb::CreateDatabase() const
{
    bool created = false;
    CDbError error;
    CSqliteBackend backend(m_db);
    CSqliteBackend::CImportResult result;
    return backend.CreateIfMissing(created, error)
        && backend.AddEnvelope(QStringLiteral("A0"), QStringLiteral("hash-zero"), false, result, error);
}

void TestMorvaneDb::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("shown");
    const QStringList help{QStringLiteral("create"), QStringLiteral("add-envelope ASN HASH [--replace]"),
                           QStringLiteral("import-envelopes FILE.csv [--replace]"), QStringLiteral("list-results"),
                           QStringLiteral("--settings FILE")};
    QTest::newRow("--help") << QStringLiteral("--help") << help;
    QTest::newRow("-h") << QStringLiteral("-h") << help;
    QTest::newRow("--version") << QStringLiteral("--version")
                               << QStringList{QStringLiteral("morvane-db ") + QStringLiteral(MORVANE_VERSION)};
}

void TestMorvaneDb::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, shown);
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

    QTest::newRow("no command") << QStringList() << QStringLiteral("No command given.");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("drop")} << QStringLiteral("Unknown command 'drop'");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--force"), QStringLiteral("create")}
                                    << QStringLiteral("Unknown option 'force'");
    QTest::newRow("argument missing") << QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1")}
                                      << QStringLiteral("add-envelope takes 2 argument(s): add-envelope ASN HASH");
    QTest::newRow("argument too many") << QStringList{QStringLiteral("create"), QStringLiteral("now")}
                                       << QStringLiteral("create takes 0 argument(s)");
    QTest::newRow("--replace out of place") << QStringList{QStringLiteral("list-results"), QStringLiteral("--replace")}
                                            << QStringLiteral("--replace does not go with list-results");
    QTest::newRow("--settings without file") << QStringList{QStringLiteral("create"), QStringLiteral("--settings")}
                                             << QStringLiteral("Missing value after '--settings'");
}

void TestMorvaneDb::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CToolRun run = Tool(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("morvane-db --help")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(m_db));
    QVERIFY(!QFileInfo::exists(m_defaultDb));
}

void TestMorvaneDb::create()
{
    CToolRun run = Tool({QStringLiteral("create")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Created the station database ") + m_db), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
    const QByteArray before = Bytes(m_db);

    run = Tool({QStringLiteral("create")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("already holds the station database")), qPrintable(run.out));
    QCOMPARE(Bytes(m_db), before);
}

void TestMorvaneDb::fileFromSettings_data()
{
    QTest::addColumn<QByteArray>("settings");  // written to --settings FILE; null: no --settings
    QTest::addColumn<QByteArray>("userSettings"); // the user's Brenic.ini; null: none
    QTest::addColumn<QString>("file");          // relative to the temporary folder

    const QString defaultFile = QStringLiteral("xdg-data/Morvane/station.sqlite");
    QTest::newRow("no Name") << QByteArray("[DB]\nUser=station\n") << QByteArray() << defaultFile;
    QTest::newRow("empty Name") << QByteArray("[db]\nname=\n") << QByteArray() << defaultFile;
    QTest::newRow("no settings at all") << QByteArray() << QByteArray() << defaultFile;
    QTest::newRow("user's settings") << QByteArray() << QByteArray("[DB]\nName=mine/line 3.sqlite\n")
                                     << QStringLiteral("mine/line 3.sqlite");
}

void TestMorvaneDb::fileFromSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, userSettings);
    QFETCH(QString, file);
    if (!settings.isNull())
        QVERIFY(WriteFile(m_settings, settings));
    if (!userSettings.isNull()) {
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("xdg-config"))));
        QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("xdg-config/Brenic.ini")), userSettings));
    }
    const CToolRun run = Tool({QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h1")},
                              !settings.isNull());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(HashOf(m_dir->filePath(file), QStringLiteral("A1")), QStringLiteral("h1"));
    QVERIFY(!QFileInfo::exists(m_db));
}

void TestMorvaneDb::serverRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("create") << QStringList{QStringLiteral("create")};
    QTest::newRow("add-envelope")
        << QStringList{QStringLiteral("add-envelope"), QStringLiteral("A1"), QStringLiteral("h")};
    QTest::newRow("import-envelopes") << QStringList{QStringLiteral("import-envelopes"), QStringLiteral("e.csv")};
    QTest::newRow("list-results") << QStringList{QStringLiteral("list-results")};
}

void TestMorvaneDb::serverRefused()
{
    QFETCH(QStringList, arguments);
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("e.csv")), "A1,h1\n"));
    QVERIFY(WriteFile(m_settings, "[DB]\nServer=db.example.local\\LINE,1433\nName=" + m_db.toUtf8() + '\n'));
    const CToolRun run = Tool(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("names a database server")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(m_db));
    QVERIFY(!QFileInfo::exists(m_defaultDb));
}

void TestMorvaneDb::addEnvelope()
{
    // The longest of each.
    const QString asn = QStringLiteral("ASN000000001");
    const QString hash(CSqliteBackend::kHashSize, u'h');
    CToolRun run = Tool({QStringLiteral("add-envelope"), asn, hash});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Added envelope ASN000000001")), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, asn), hash);
    const QByteArray before = Bytes(m_db);

    run = Tool({QStringLiteral("add-envelope"), asn, QStringLiteral("other")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("already on record; --replace replaces its hash")), qPrintable(run.err));
    QCOMPARE(Bytes(m_db), before);

    run = Tool({QStringLiteral("add-envelope"), asn, QStringLiteral("other"), QStringLiteral("--replace")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Replaced the hash of envelope ASN000000001")), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, asn), QStringLiteral("other"));
}

void TestMorvaneDb::badEnvelope_data()
{
    QTest::addColumn<QString>("asn");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("message");

    QTest::newRow("ASN too long") << QStringLiteral("ASN0000000012") << QStringLiteral("h")
                                  << QStringLiteral("The envelope number is longer than 12 characters.");
    QTest::newRow("ASN empty") << QString() << QStringLiteral("h") << QStringLiteral("The envelope number is empty.");
    QTest::newRow("hash too long") << QStringLiteral("A1") << QString(256, u'h')
                                   << QStringLiteral("The hash is longer than 255 characters.");
    QTest::newRow("hash empty") << QStringLiteral("A1") << QString() << QStringLiteral("The hash is empty.");
    QTest::newRow("ASN with a blank") << QStringLiteral(" A1") << QStringLiteral("h")
                                      << QStringLiteral("The envelope number has blanks at its start or end.");
    QTest::newRow("hash with a tab") << QStringLiteral("A1") << QStringLiteral("h\th")
                                     << QStringLiteral("The hash holds a control character.");
}

void TestMorvaneDb::badEnvelope()
{
    QFETCH(QString, asn);
    QFETCH(QString, hash);
    QFETCH(QString, message);
    QVERIFY(CreateDatabase());
    const QByteArray before = Bytes(m_db);
    const CToolRun run = Tool({QStringLiteral("add-envelope"), asn, hash});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(Bytes(m_db), before);
}

void TestMorvaneDb::importEnvelopes()
{
    // Header, BOM, CRLF and LF, quoted commas and quotes, a blank line.
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")),
                      "\xEF\xBB\xBF" "ASN,Hash\r\n"
                      "A1,hash-one\r\n"
                      "\"A2\",\"$6$a,b$\"\"c\"\"\"\n"
                      "\n"
                      "A3,hash-three"));
    const CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Imported 3 envelopes")), qPrintable(run.out));
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("hash-one"));
    QCOMPARE(HashOf(m_db, QStringLiteral("A2")), QStringLiteral("$6$a,b$\"c\""));
    QCOMPARE(HashOf(m_db, QStringLiteral("A3")), QStringLiteral("hash-three"));
    QCOMPARE(HashOf(m_db, QStringLiteral("ASN")), QStringLiteral("(none)"));
}

void TestMorvaneDb::importReplaces()
{
    QVERIFY(CreateDatabase());
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), "A0,hash-new\nA1,hash-one\n"));
    const CToolRun run = Tool({QStringLiteral("--replace"), QStringLiteral("import-envelopes"),
                               QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("(1 new, 1 replaced)")), qPrintable(run.out));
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
    QTest::newRow("ASN given twice") << QByteArray("A1,h1\nA2,h2\nA1,h3\n")
                                     << QStringLiteral("line 3: envelope A1 was given on line 1 already");
    QTest::newRow("already on record") << QByteArray("A1,h1\nA0,h\n")
                                       << QStringLiteral("line 2: envelope A0 is already on record");
    QTest::newRow("not UTF-8") << QByteArray("A1,h\xff\n") << QStringLiteral("is not UTF-8 text");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("holds no envelopes");
    QTest::newRow("header only") << QByteArray("asn,hash\n") << QStringLiteral("holds no envelopes");
    QTest::newRow("no such file") << QByteArray() << QStringLiteral("Cannot read");
}

void TestMorvaneDb::importBadCsv()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, message);
    QVERIFY(CreateDatabase());
    if (!csv.isNull())
        QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("envelopes.csv")), csv));
    const QByteArray before = Bytes(m_db);

    const CToolRun run = Tool({QStringLiteral("import-envelopes"), QStringLiteral("envelopes.csv")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("envelopes.csv")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(Bytes(m_db), before);
    QCOMPARE(HashOf(m_db, QStringLiteral("A1")), QStringLiteral("(none)"));
}

void TestMorvaneDb::listResults()
{
    QVERIFY(CreateDatabase());
    const QString header =
        QStringLiteral("id,tested_at,mac,mac2,asn,sn,keys,leds,audio,display,mac1_ok,mac2_ok,sn_ok,asn_ok\r\n");
    CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, header);

    QVERIFY(StoreResult(m_db, {QStringLiteral("00A1B2C3D4E5"), QStringLiteral("00A1B2C3D4E6"), QStringLiteral("A\"1"),
                               QStringLiteral("SN,1")},
                        {1073741823, 54, 15, 7, 1, 1, 1, 1}));
    QVERIFY(StoreResult(m_db, {QStringLiteral("00a1b2c3d4e5"), QStringLiteral("two\nlines"), QStringLiteral("A2"),
                               QStringLiteral("Žilina")},
                        {0, 0, 0, 0, 1, 0, 1, 0}));
    run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith(header), qPrintable(run.out));
    QVERIFY2(run.out.endsWith(QStringLiteral("\r\n")), qPrintable(run.out));
    const QStringList rows = run.out.mid(header.size()).chopped(2).split(QStringLiteral("\r\n"));
    QCOMPARE(rows.size(), 2);
    // id, time, then the values as stored; the time holds no comma.
    const QStringList expected{
        QStringLiteral("00A1B2C3D4E5,00A1B2C3D4E6,\"A\"\"1\",\"SN,1\",1073741823,54,15,7,1,1,1,1"),
        QStringLiteral("00a1b2c3d4e5,\"two\nlines\",A2,Žilina,0,0,0,0,1,0,1,0")};
    for (int i = 0; i < 2; ++i) {
        const QStringList head = rows[i].section(u',', 0, 1).split(u',');
        QCOMPARE(head.value(0), QString::number(i + 1));
        QVERIFY2(QDateTime::fromString(head.value(1), Qt::ISODateWithMs).isValid(), qPrintable(rows[i]));
        QCOMPARE(rows[i].section(u',', 2), expected[i]);
    }
}

void TestMorvaneDb::listResultsNeedsDatabase()
{
    const CToolRun run = Tool({QStringLiteral("list-results")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("There is no station database at ") + m_db), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(m_db));
}

void TestMorvaneDb::notADatabase_data()
{
    serverRefused_data();
}

void TestMorvaneDb::notADatabase()
{
    QFETCH(QStringList, arguments);
    QVERIFY(WriteFile(m_dir->filePath(QStringLiteral("e.csv")), "A1,h1\n"));
    QVERIFY(QDir().mkpath(QFileInfo(m_db).absolutePath()));
    const QByteArray text = "These are not the results you are looking for.\n";
    QVERIFY(WriteFile(m_db, text));
    const CToolRun run = Tool(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(m_db + QStringLiteral(" is not a Morvane station database")), qPrintable(run.err));
    QCOMPARE(Bytes(m_db), text);
}

QTEST_GUILESS_MAIN(TestMorvaneDb)
#include "tst_morvanedb.moc"
