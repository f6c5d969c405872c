// The manual pages are written by hand; this keeps them true to the programs.
// Each program's --help is read back as it prints it: every option it lists is
// described in the page's OPTIONS and every command in COMMANDS, the page
// describes none the program does not have, a default the help gives is the
// default the page gives, and the page's header names the program's version.
// The settings file's page is held to the code that reads the file and to the
// shipped sample, and every page must render without a warning.

#include "CDbConnection.h"
#include "CSettings.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What a program's help or a manual page says about its command line.
struct CCommandLine {
    QSet<QString> options;            // every spelling: -h and --help
    QSet<QString> commands;           // the first word of each command
    QHash<QString, QString> texts;    // option -> its description, blanks squeezed
};

const QRegularExpression& OptionName()
{
    static const QRegularExpression re(QStringLiteral(R"((?<![\w-])(--?[A-Za-z][\w-]*))"));
    return re;
}

QString Squeezed(const QString& text)
{
    return text.simplified();
}

QSet<QString> OptionsIn(const QString& text)
{
    QSet<QString> names;
    for (const QRegularExpressionMatch& match : OptionName().globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

// Help in the two layouts the programs print: a heading such as "Options:" at
// the left margin, then entries indented by two blanks with the names, two or
// more blanks and the description, continued on lines indented further.
CCommandLine ParseHelp(const QString& help)
{
    CCommandLine result;
    QString section;
    QSet<QString> current;
    const auto addText = [&](const QString& text) {
        for (const QString& name : current)
            result.texts[name] = Squeezed(result.texts.value(name) + u' ' + text);
    };
    static const QRegularExpression entry(QStringLiteral(R"(^  (\S.*?)(?:\s{2,}(\S.*))?$)"));
    for (const QString& line : help.split(u'\n')) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            section = line.endsWith(u':') ? line.chopped(1).toLower() : QString();
            current.clear();
            continue;
        }
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch()) {
            const QString names = match.captured(1);
            current.clear();
            if (section == QStringLiteral("options")) {
                current = OptionsIn(names);
                result.options += current;
            } else if (section == QStringLiteral("commands")) {
                result.commands.insert(names.section(u' ', 0, 0));
            }
            addText(match.captured(2));
        } else if (line.startsWith(QStringLiteral("   "))) {
            addText(line);
        } else {
            current.clear();
        }
    }
    return result;
}

// The text of one line of the page, without its macro and font changes.
QString PlainTroff(QString line)
{
    static const QRegularExpression macro(QStringLiteral(R"(^\.(B|I|BR|RB|BI|IB|IR|RI)\s+)"));
    const bool alternating = line.startsWith(QStringLiteral(".BR")) || line.startsWith(QStringLiteral(".RB"))
        || line.startsWith(QStringLiteral(".BI")) || line.startsWith(QStringLiteral(".IB"))
        || line.startsWith(QStringLiteral(".IR")) || line.startsWith(QStringLiteral(".RI"));
    line.remove(macro);
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    line.remove(font);
    line.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    line.replace(QStringLiteral("\\(aq"), QStringLiteral("'"));
    line.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    // The alternating macros join their arguments without blanks; quotes
    // keep blanks inside one argument.
    if (alternating) {
        QString joined;
        bool quoted = false;
        for (const QChar c : line) {
            if (c == u'"')
                quoted = !quoted;
            else if (quoted || !c.isSpace())
                joined += c;
        }
        return joined;
    }
    line.remove(u'"');
    return line;
}

// A page's OPTIONS and COMMANDS: ".TP", the tag line with the names, then the
// description up to the next paragraph macro or section.
CCommandLine ParsePage(const QString& page, QString& header)
{
    CCommandLine result;
    QString section;
    bool tagNext = false;
    QSet<QString> current;
    for (const QString& line : page.split(u'\n')) {
        if (line.startsWith(QStringLiteral(".TH "))) {
            header = line;
            continue;
        }
        if (line.startsWith(QStringLiteral(".SH "))) {
            section = PlainTroff(line.mid(4)).trimmed().toLower();
            current.clear();
            continue;
        }
        if (section != QStringLiteral("options") && section != QStringLiteral("commands"))
            continue;
        if (line == QStringLiteral(".TP")) {
            tagNext = true;
            current.clear();
            continue;
        }
        if (line.startsWith(QStringLiteral(".PP")) || line.startsWith(QStringLiteral(".RS"))) {
            current.clear();
            continue;
        }
        const QString text = PlainTroff(line);
        if (tagNext) {
            tagNext = false;
            if (section == QStringLiteral("options")) {
                current = OptionsIn(text);
                result.options += current;
            } else {
                result.commands.insert(text.trimmed().section(u' ', 0, 0));
            }
            continue;
        }
        for (const QString& name : current)
            result.texts[name] = Squeezed(result.texts.value(name) + u' ' + text);
    }
    return result;
}

// The settings page's KEYS: ".TP", the key's name, then its description.
QHash<QString, QString> ParseKeys(const QString& page)
{
    QHash<QString, QString> keys;
    QString section;
    QString current;
    bool tagNext = false;
    for (const QString& line : page.split(u'\n')) {
        if (line.startsWith(QStringLiteral(".SH "))) {
            section = PlainTroff(line.mid(4)).trimmed().toLower();
            current.clear();
            continue;
        }
        if (section != QStringLiteral("keys"))
            continue;
        if (line == QStringLiteral(".TP")) {
            tagNext = true;
            current.clear();
            continue;
        }
        if (line.startsWith(QStringLiteral(".PP")) || line.startsWith(QStringLiteral(".RS"))) {
            current.clear();
            continue;
        }
        // Layout requests (.IP, .br, ...) carry no words of the description.
        static const QRegularExpression layout(QStringLiteral(R"(^\.(?!(B|I|BR|RB|BI|IB|IR|RI)\s))"));
        if (layout.match(line).hasMatch())
            continue;
        const QString text = PlainTroff(line).trimmed();
        if (tagNext) {
            tagNext = false;
            current = text;
            keys.insert(current, QString());
            continue;
        }
        if (!current.isEmpty())
            keys[current] = Squeezed(keys.value(current) + u' ' + text);
    }
    return keys;
}

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString SettingsPage()
{
    return ReadFile(QStringLiteral(MAN_DIR) + QStringLiteral("/Brenic.ini.5"));
}

// Where the station's calls would go with these settings, in one line, so
// that two outcomes can be compared and a difference shown.
QString Outcome(const CDbConnection& connection)
{
    return QStringList{connection.m_strNotChosen, connection.m_bEmbedded ? QStringLiteral("embedded") : QStringLiteral("server"),
                       connection.m_strEmbeddedFile, connection.m_strServer, connection.m_strDriver,
                       connection.m_strConnectionString, QString::number(connection.m_nTimeoutS)}
        .join(QStringLiteral(" | "));
}

// Settings of a server with every key set, and one line for each key in turn
// to stand in for its own.
const QStringList& ServerSettings()
{
    static const QStringList lines{QStringLiteral("Server=dbhost.example,5432"), QStringLiteral("Name=production"),
                                   QStringLiteral("User=station"), QStringLiteral("Password=secret"),
                                   QStringLiteral("Driver=PostgreSQL Unicode"), QStringLiteral("Timeout=9")};
    return lines;
}

QString Missing(const QSet<QString>& wanted, const QSet<QString>& there)
{
    QStringList missing = (wanted - there).values();
    missing.sort();
    return missing.join(QStringLiteral(", "));
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT

private slots:
    void pageFollowsHelp_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("page");
        const QString man = QStringLiteral(MAN_DIR);
        QTest::newRow("morvane") << QStringLiteral(MORVANE_PATH) << man + QStringLiteral("/morvane.1");
        QTest::newRow("morvane-db") << QStringLiteral(MORVANE_DB_PATH) << man + QStringLiteral("/morvane-db.1");
        QTest::newRow("phonesim") << QStringLiteral(PHONESIM_PATH) << man + QStringLiteral("/morvane-phonesim.1");
    }

    void pageFollowsHelp()
    {
        QFETCH(QString, program);
        QFETCH(QString, page);

        const auto ask = [&](const QString& option) {
            QProcess process;
            process.start(program, {option});
            if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
                || process.exitCode() != 0)
                return QString();
            return QString::fromUtf8(process.readAllStandardOutput());
        };
        const QString help = ask(QStringLiteral("--help"));
        const QString version = ask(QStringLiteral("--version")).trimmed();
        QVERIFY2(!help.isEmpty(), qPrintable(program + QStringLiteral(" --help printed nothing")));
        QVERIFY(!version.isEmpty());

        QFile file(page);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
        QString header;
        const CCommandLine documented = ParsePage(QString::fromUtf8(file.readAll()), header);
        const CCommandLine offered = ParseHelp(help);
        QVERIFY2(!offered.options.isEmpty(), "no options found in the help: has its layout changed?");

        QVERIFY2(documented.options == offered.options,
                 qPrintable(QStringLiteral("options in --help but not in %1: [%2]; in the page but not in --help: [%3]")
                                .arg(page, Missing(offered.options, documented.options),
                                     Missing(documented.options, offered.options))));
        QVERIFY2(documented.commands == offered.commands,
                 qPrintable(QStringLiteral("commands in --help but not in %1: [%2]; in the page but not in --help: [%3]")
                                .arg(page, Missing(offered.commands, documented.commands),
                                     Missing(documented.commands, offered.commands))));

        static const QRegularExpression defaultValue(QStringLiteral(R"(\(default ([^)]*)\))"));
        for (auto it = offered.texts.cbegin(); it != offered.texts.cend(); ++it) {
            const QRegularExpressionMatch match = defaultValue.match(it.value());
            if (!match.hasMatch())
                continue;
            const QString wanted = QStringLiteral("default ") + match.captured(1);
            QVERIFY2(documented.texts.value(it.key()).contains(wanted),
                     qPrintable(QStringLiteral("%1: the page does not say '%2' as --help does; it says: %3")
                                    .arg(it.key(), wanted, documented.texts.value(it.key()))));
        }

        // "morvane-db 1.0.0.1": the page's header carries the same number.
        const QString number = version.section(u' ', -1);
        QVERIFY2(header.contains(QStringLiteral("\"Morvane ") + number + u'"'),
                 qPrintable(QStringLiteral("%1 is version %2, the page says: %3").arg(program, number, header)));
    }

    // The keys the page describes are the keys of the shipped sample.
    void settingsPageMatchesSample()
    {
        const QString page = SettingsPage();
        QVERIFY2(!page.isEmpty(), "Brenic.ini.5 not found or empty");
        const QHash<QString, QString> keys = ParseKeys(page);
        QVERIFY2(!keys.isEmpty(), "no keys found in the page's KEYS: has its layout changed?");
        const QSet<QString> documented(keys.keyBegin(), keys.keyEnd());

        const QString sample = ReadFile(QStringLiteral(SAMPLE_SETTINGS));
        QVERIFY2(!sample.isEmpty(), SAMPLE_SETTINGS);
        // An entry of the sample, set or commented out as ";Name=...".
        static const QRegularExpression entry(QStringLiteral(R"(^;?([A-Za-z]\w*)=)"),
                                              QRegularExpression::MultilineOption);
        QSet<QString> offered;
        for (const QRegularExpressionMatch& match : entry.globalMatch(sample))
            offered.insert(match.captured(1));
        QVERIFY2(documented == offered,
                 qPrintable(QStringLiteral("keys in the sample but not in the page: [%1]; in the page but not in the "
                                           "sample: [%2]")
                                .arg(Missing(offered, documented), Missing(documented, offered))));

        QProcess station;
        station.start(QStringLiteral(MORVANE_PATH), {QStringLiteral("--version")});
        QVERIFY(station.waitForFinished(10000));
        const QString number = QString::fromUtf8(station.readAllStandardOutput()).trimmed().section(u' ', -1);
        QVERIFY(!number.isEmpty());
        QVERIFY2(page.section(u'\n', 0, 0).contains(QStringLiteral("\"Morvane ") + number + u'"'),
                 qPrintable(QStringLiteral("the station is version %1, the page says: %2")
                                .arg(number, page.section(u'\n', 0, 0))));
    }

    // Every key the page describes is one the station reads: set to another
    // value, it changes where the calls go or how long they may take.
    void settingsKeyIsRead_data()
    {
        QTest::addColumn<QString>("key");
        const QHash<QString, QString> keys = ParseKeys(SettingsPage());
        for (auto it = keys.keyBegin(); it != keys.keyEnd(); ++it)
            QTest::newRow(qPrintable(*it)) << *it;
    }

    void settingsKeyIsRead()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto outcome = [&](const QStringList& lines) {
            const QString path = dir.filePath(QStringLiteral("Brenic.ini"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return QStringLiteral("(settings not written)");
            file.write((QStringLiteral("[DB]\n") + lines.join(u'\n') + u'\n').toUtf8());
            file.close();
            CSettings::SetFile(path);
            const QString result = Outcome(CDbConnection::FromSettings());
            CSettings::SetFile(QString());
            return result;
        };
        QStringList changed;
        for (const QString& line : ServerSettings()) {
            if (line.section(u'=', 0, 0).compare(key, Qt::CaseInsensitive) != 0)
                changed << line;
        }
        // "7" is a valid value of every key, and none of the lines above.
        changed << key + QStringLiteral("=7");
        const QString before = outcome(ServerSettings());
        const QString after = outcome(changed);
        QVERIFY2(before != after,
                 qPrintable(QStringLiteral("the page describes %1, but setting it changes nothing: %2").arg(key, after)));
    }

    // A default the page gives is what the station takes when the key is
    // missing, and the bounds it gives for a number are the ones kept.
    void settingsDefaultsAndLimits()
    {
        const QHash<QString, QString> keys = ParseKeys(SettingsPage());
        QVERIFY(!keys.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto read = [&](const QString& text) {
            const QString path = dir.filePath(QStringLiteral("Brenic.ini"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                CDbConnection none;
                none.m_strNotChosen = QStringLiteral("(settings not written)");
                return none;
            }
            file.write(text.toUtf8());
            file.close();
            CSettings::SetFile(path);
            const CDbConnection connection = CDbConnection::FromSettings();
            CSettings::SetFile(QString());
            return connection;
        };
        // What the station takes for each key that has a default.
        const CDbConnection server = read(QStringLiteral("[DB]\nServer=dbhost\nName=production\n"));
        const QHash<QString, QString> taken{{QStringLiteral("Driver"), server.m_strDriver},
                                            {QStringLiteral("Timeout"), QString::number(server.m_nTimeoutS)}};
        static const QRegularExpression defaultValue(QStringLiteral(R"(\(default ([^)]*)\))"));
        static const QRegularExpression range(QStringLiteral(R"(from (\d+) to (\d+))"));
        int defaults = 0;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            const QRegularExpressionMatch match = defaultValue.match(it.value());
            if (match.hasMatch()) {
                ++defaults;
                QVERIFY2(taken.contains(it.key()),
                         qPrintable(QStringLiteral("the page gives %1 a default; this test does not know where the "
                                                   "station keeps it")
                                        .arg(it.key())));
                QCOMPARE(match.captured(1), taken.value(it.key()));
            }
            const QRegularExpressionMatch bounds = range.match(it.value());
            if (!bounds.hasMatch())
                continue;
            const int low = bounds.captured(1).toInt();
            const int high = bounds.captured(2).toInt();
            for (const int value : {low - 1, low, high, high + 1}) {
                const CDbConnection connection = read(QStringLiteral("[DB]\nName=station.sqlite\n%1=%2\n")
                                                          .arg(it.key())
                                                          .arg(value));
                const bool within = value >= low && value <= high;
                QVERIFY2(connection.IsChosen() == within,
                         qPrintable(QStringLiteral("%1=%2: the page says from %3 to %4; the station %5 it (%6)")
                                        .arg(it.key())
                                        .arg(value)
                                        .arg(low)
                                        .arg(high)
                                        .arg(connection.IsChosen() ? QStringLiteral("takes")
                                                                   : QStringLiteral("refuses"),
                                             connection.m_strNotChosen)));
                if (!within)
                    QVERIFY2(connection.m_strNotChosen.contains(it.key()), qPrintable(connection.m_strNotChosen));
            }
        }
        QVERIFY2(defaults > 0, "no default found in the page's KEYS: has its layout changed?");
    }

    // groff reads every page without a warning: a mistyped macro or escape
    // would otherwise show as stray text in man's output.
    void pageRenders_data()
    {
        QTest::addColumn<QString>("page");
        const QString man = QStringLiteral(MAN_DIR);
        for (const char* name : {"morvane.1", "morvane-db.1", "morvane-phonesim.1", "Brenic.ini.5"})
            QTest::newRow(name) << man + u'/' + QLatin1StringView(name);
    }

    void pageRenders()
    {
        QFETCH(QString, page);
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (groff.isEmpty())
            QSKIP("groff is not installed (Debian package groff-base)");
        QVERIFY2(QFile::exists(page), qPrintable(page));
        QProcess process;
        process.start(groff, {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                              QStringLiteral("-Tutf8"), page});
        QVERIFY(process.waitForFinished(30000));
        const QString warnings = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(warnings));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    }
};

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
