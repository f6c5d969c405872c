// The manual pages are written by hand; this keeps them true to the programs.
// Each program's --help is read back as it prints it: every option it lists is
// described in the page's OPTIONS and every command in COMMANDS, the page
// describes none the program does not have, a default the help gives is the
// default the page gives, and the page's header names the program's version.

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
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
};

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
