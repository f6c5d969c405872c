// The program's command line: --settings, help, version and the refusals,
// parsed in this process with what gets printed caught, and then the built
// program asked the same with no window system around.

#include "CStationApp.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Points one of the standard streams at a file for as long as it lives.
class CCaughtStream
{
public:
    // Redirects at the descriptor level, so output that bypasses stdio and writes straight to the
    // descriptor is caught as well. The file has to outlive this object.
    CCaughtStream(FILE* stream, QTemporaryFile& file)
        : m_stream(stream), m_fd(fileno(stream))
    {
        // Text already buffered belongs to the real stream; without the flush it would end up in
        // the file later.
        std::fflush(m_stream);
        m_saved = ::dup(m_fd);
        // The order matters: the old target is saved first, so the stream is never redirected
        // without a way back, and the file must be open before handle() gives a usable descriptor.
        // The first step that fails stops the rest.
        m_ok = m_saved >= 0 && file.open() && ::dup2(file.handle(), m_fd) >= 0;
    }
    // The flush comes before the switch back, so everything printed meanwhile lands in the file.
    // Then the saved duplicate is put back on the descriptor and closed. If saving failed, nothing
    // was redirected and nothing is undone.
    ~CCaughtStream()
    {
        std::fflush(m_stream);
        if (m_saved >= 0) {
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
        }
    }
    // Two copies would restore the stream twice and close the same saved descriptor twice.
    CCaughtStream(const CCaughtStream&) = delete;
    CCaughtStream& operator=(const CCaughtStream&) = delete;
    // To be asked before running anything whose output matters; when false, the output may still
    // go to the real stream.
    bool ok() const { return m_ok; }

private:
    FILE* m_stream;
    int m_fd;
    // A duplicate of the stream's original target, or -1 if there is none to put back.
    int m_saved = -1;
    bool m_ok = false;
};

// What one parse gave. The exit code starts at -1, which no row expects, so a parse that ends the
// program without setting a code fails the comparison.
struct Parsed {
    bool goOn = false;
    int exitCode = -1;
    QString settingsFile;
    QString out;
    QString err;
};

// The stream wrote through a descriptor that shares this file's position, so reading has to go
// back to the start. Call it only after the CCaughtStream is gone, since until then some text may
// still sit in the stdio buffer.
QString ReadBack(QTemporaryFile& file)
{
    file.seek(0);
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace

class TstCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void programWithoutWindowSystem_data();
    void programWithoutWindowSystem();

private:
    // False means only that the streams could not be caught, and parsed is then left as it was.
    // What the command line led to is in parsed.
    bool Parse(const QStringList& args, Parsed& parsed);
};

void TstCommandLine::initTestCase()
{
    // The program names itself before it parses; so does the test.
    QCoreApplication::setApplicationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
}

bool TstCommandLine::Parse(const QStringList& args, Parsed& parsed)
{
    // Declared outside the block below so that both files are still there after the streams are
    // released.
    QTemporaryFile out, err;
    CStationApp::Options options;
    // A value the parser has to replace. The row "nothing" expects an empty settings file, so a
    // parser that leaves the option untouched fails there.
    options.settingsFile = QStringLiteral("left over");
    {
        // Both catchers end with this block, which flushes the last output into the files before
        // they are read. The early return releases them the same way.
        CCaughtStream catchOut(stdout, out);
        CCaughtStream catchErr(stderr, err);
        if (!catchOut.ok() || !catchErr.ok())
            return false;
        // The program's name goes first, as in the argument list of a real process, so the
        // arguments under test start at index 1.
        parsed.goOn = CStationApp::ParseCommandLine(QStringList{QStringLiteral("morvane")} + args, options,
                                                    parsed.exitCode);
    }
    parsed.settingsFile = options.settingsFile;
    parsed.out = ReadBack(out);
    parsed.err = ReadBack(err);
    return true;
}

void TstCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<int>("exitCode"); // checked only when the program ends here
    QTest::addColumn<QString>("settingsFile");
    QTest::addColumn<QString>("out"); // what stdout contains
    QTest::addColumn<QString>("err"); // what stderr contains

    const QString usage = QStringLiteral("Usage: ");
    // The closing newline means more than text: parse() takes an expected output ending in one as
    // the whole of stdout, and any other as a part of it.
    const QString version = QStringLiteral("Morvane 1.0.0.1\n");
    // Returns the row by reference so that the values can be streamed into it.
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    // With no arguments the program goes on, prints nothing and has no settings file named.
    row("nothing") << QStringList() << true << 0 << QString() << QString() << QString();
    row("--settings FILE") << QStringList{QStringLiteral("--settings"), QStringLiteral("/etc/station.ini")} << true
                           << 0 << QStringLiteral("/etc/station.ini") << QString() << QString();
    row("--settings=FILE") << QStringList{QStringLiteral("--settings=/etc/station.ini")} << true << 0
                           << QStringLiteral("/etc/station.ini") << QString() << QString();
    // The path is one list element and no shell splits it, so it must arrive whole, with its blank
    // and its accented letters.
    row("--settings, blanks and non-ASCII")
        << QStringList{QStringLiteral("--settings"), QStringLiteral(u"/tmp/my dir/stanica čš.ini")} << true << 0
        << QStringLiteral(u"/tmp/my dir/stanica čš.ini") << QString() << QString();
    row("--settings given twice, last wins")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("a.ini"), QStringLiteral("--settings"),
                       QStringLiteral("b.ini")}
        << true << 0 << QStringLiteral("b.ini") << QString() << QString();

    row("--help") << QStringList{QStringLiteral("--help")} << false << 0 << QString() << usage << QString();
    row("-h") << QStringList{QStringLiteral("-h")} << false << 0 << QString() << usage << QString();
    row("--help-all") << QStringList{QStringLiteral("--help-all")} << false << 0 << QString() << usage << QString();
    // Help wins over an otherwise valid option: the program ends with 0 and prints the usage.
    row("--help with --settings") << QStringList{QStringLiteral("--settings"), QStringLiteral("a.ini"),
                                                 QStringLiteral("--help")}
                                  << false << 0 << QString() << usage << QString();
    row("--version") << QStringList{QStringLiteral("--version")} << false << 0 << QString() << version << QString();
    row("-v") << QStringList{QStringLiteral("-v")} << false << 0 << QString() << version << QString();

    // Every refusal ends with 2 and writes to stderr only, while help and version end with 0 and
    // write to stdout only.
    row("unknown long option") << QStringList{QStringLiteral("--bogus")} << false << 2 << QString() << QString()
                               << QStringLiteral("Unknown option 'bogus'");
    row("unknown short option") << QStringList{QStringLiteral("-x")} << false << 2 << QString() << QString()
                                << QStringLiteral("Unknown option 'x'");
    // Just the argument's own text is looked for, so the wording of the message around it is free
    // to change.
    row("stray argument") << QStringList{QStringLiteral("station.ini")} << false << 2 << QString() << QString()
                          << QStringLiteral("station.ini");
    // The file belongs to --settings, so the argument left over is "extra", and that is the one
    // the message has to name.
    row("stray after --settings FILE")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("a.ini"), QStringLiteral("extra")} << false << 2
        << QString() << QString() << QStringLiteral("extra");
    row("--settings without its file") << QStringList{QStringLiteral("--settings")} << false << 2 << QString()
                                       << QString() << QStringLiteral("Missing value after '--settings'");
    // --version takes no value, so giving one is refused and no version is printed.
    row("value given to --version") << QStringList{QStringLiteral("--version=2")} << false << 2 << QString()
                                    << QString() << QStringLiteral("version");
}

void TstCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(bool, goOn);
    QFETCH(int, exitCode);
    QFETCH(QString, settingsFile);
    QFETCH(QString, out);
    QFETCH(QString, err);

    Parsed parsed;
    // Fails if the streams could not be caught; nothing in parsed would mean anything then.
    QVERIFY(Parse(args, parsed));
    QCOMPARE(parsed.goOn, goOn);
    // The settings file counts only when the program goes on, the exit code only when it ends, so
    // each row is checked on the one that applies.
    if (goOn) {
        QCOMPARE(parsed.settingsFile, settingsFile);
    } else {
        QCOMPARE(parsed.exitCode, exitCode);
    }

    // Three cases: an empty expectation demands silence, one ending in a newline must equal the
    // output, and any other has to be found in it. So "Usage: " may have more text around it,
    // while a second line after the version fails.
    if (out.isEmpty())
        QCOMPARE(parsed.out, QString());
    else if (out.endsWith(u'\n'))
        QCOMPARE(parsed.out, out); // the version line is all there is
    else
        QVERIFY2(parsed.out.contains(out), qPrintable(parsed.out));

    // An empty expectation again demands silence, so a warning printed along with help or version
    // fails the row.
    if (err.isEmpty())
        QCOMPARE(parsed.err, QString());
    else
        QVERIFY2(parsed.err.contains(err), qPrintable(parsed.err));

    // Help names what can be given; a refusal says where to look.
    if (out.startsWith(QStringLiteral("Usage: "))) {
        // Applies to the help rows alone, the only ones whose expected output starts with "Usage:
        // ".
        QVERIFY2(parsed.out.contains(QStringLiteral("--settings <file>")), qPrintable(parsed.out));
        QVERIFY2(parsed.out.contains(QStringLiteral("--version")), qPrintable(parsed.out));
    }
    if (!err.isEmpty())
        QVERIFY2(parsed.err.contains(QStringLiteral("morvane --help")), qPrintable(parsed.err));
}

void TstCommandLine::programWithoutWindowSystem_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what stdout contains
    QTest::addColumn<QString>("err"); // what stderr contains

    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("Morvane 1.0.0.1\n")
                               << QString();
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << 0 << QStringLiteral("Morvane 1.0.0.1\n") << QString();
    // The help rows are the only ones with an expected output that is neither empty nor ends in a
    // newline. The test uses that to pick them for its check of the settings path.
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--settings <file>")
                            << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << QStringLiteral("--settings <file>") << QString();
    QTest::newRow("--help-all") << QStringList{QStringLiteral("--help-all")} << 0
                                << QStringLiteral("--settings <file>") << QString();
    QTest::newRow("--bogus") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                             << QStringLiteral("Unknown option 'bogus'");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("station.ini")} << 2 << QString()
                                    << QStringLiteral("station.ini");
    QTest::newRow("--settings without its file") << QStringList{QStringLiteral("--settings")} << 2 << QString()
                                                 << QStringLiteral("Missing value after '--settings'");
}

void TstCommandLine::programWithoutWindowSystem()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // The help names the user's settings file; a folder of our own shows it is that one.
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the platform choice and both display variables gone, the program has no window system
    // to connect to. One that set up its windows before reading the command line could not give
    // the expected answer.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // On Linux this variable decides where a user's settings are kept, so the path in the help
    // text can be foreseen.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());

    QProcess program;
    program.setProcessEnvironment(env);
    // The arguments go as a list, without a shell, and the program is the one at the path in the
    // MORVANE_PATH macro.
    program.start(QStringLiteral(MORVANE_PATH), args);
    QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
    // A program still running after a minute has taken the arguments as a normal start. It is
    // killed and waited for, so that it does not outlive the test.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
        QFAIL("the program did not end; it is running its window");
    }
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // Every failure message shows both streams, since the reason often stands in the other one.
    // The bytes are kept in a variable because constData() points into them.
    const QByteArray both = (QStringLiteral("stdout: ") + stdOut + QStringLiteral("\nstderr: ") + stdErr).toLocal8Bit();

    // Comes before the exit code, which means nothing after a crash.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, both.constData());
    QVERIFY2(program.exitCode() == exitCode, both.constData());
    // The version has to be the whole output and refusals leave stdout empty. Help must show the
    // option and also the settings file inside the temporary folder, which proves that the path is
    // worked out at run time.
    if (out.endsWith(u'\n'))
        QCOMPARE(stdOut, out);
    else if (out.isEmpty())
        QVERIFY2(stdOut.isEmpty(), both.constData());
    else
        QVERIFY2(stdOut.contains(out) && stdOut.contains(configHome.path() + QStringLiteral("/Brenic.ini")),
                 both.constData());
    // Silence is demanded of the successful rows, so even a library warning about the absent
    // display fails them.
    if (err.isEmpty())
        QVERIFY2(stdErr.isEmpty(), both.constData());
    else
        QVERIFY2(stdErr.contains(err), both.constData());
}

QTEST_MAIN(TstCommandLine)
#include "tst_commandline.moc"
