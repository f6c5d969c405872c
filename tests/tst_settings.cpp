// The station's settings file: where it is looked for, how its INI values
// read back (the [DB] entries with their awkward characters above all), that
// reading it writes nothing, and that an edit is seen by the next read.

#include "CSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Puts hand-made INI bytes on disk and checks what CSettings::GetProfileString returns for them.
// Before each test, init() points XDG_CONFIG_HOME at a new temporary folder and clears the path
// given to CSettings::SetFile, so reads go to Brenic.ini in that folder unless the test redirects
// them. The environment variable and the SetFile path outlive a single test, so both are reset
// around each one, and the variable's value from before the run is restored at the end. The tests
// for edited and replaced files read before and after the change in one process, so a stale value
// would show.
const char kConfigHome[] = "XDG_CONFIG_HOME";

// Truncate drops the old content, so a shorter second version leaves no tail of the first. The
// file is closed when the QFile goes out of scope, so the bytes are out of its buffer before the
// caller reads the path by other means. An empty array still creates a file of zero bytes and
// returns true.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A file that can't be opened and an empty file both give an empty array, so compare the result
// with content that isn't empty.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A modification time well in the past, so that any rewrite would show.
bool SetModified(const QString& path, const QDateTime& when)
{
    // setFileTime needs an open file, and ReadWrite opens it without truncating, so the content
    // stays. Call this after WriteFile: a later write would move the time to now.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QDateTime Modified(const QString& path)
{
    // A new QFileInfo for each call, so the time comes from the disk and not from an earlier look.
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named like a test with
// _data added supplies that test's rows, and init() and cleanup() run around each row, not just
// around each test.
class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void configLocationFollowsEnvironment();
    void readsUserFile();
    void setFileOverridesUserFile();
    void missingFile_data();
    void missingFile();
    void defaults_data();
    void defaults();
    void dbValues_data();
    void dbValues();
    void readingLeavesFileAlone();
    void changedFileSeenByNextRead_data();
    void changedFileSeenByNextRead();
    void replacedFileSeenByNextRead();

private:
    // Built from m_home and not from the environment, so it still names the first folder after a
    // test points the variable elsewhere. It needs m_home set, which holds only between init() and
    // cleanup().
    QString UserFile() const { return m_home->path() + QStringLiteral("/Brenic.ini"); }

    QByteArray m_savedConfigHome;
    // qgetenv gives an empty array both for an unset variable and for one set to nothing; this
    // flag keeps the two apart for cleanupTestCase().
    bool m_hadConfigHome = false;
    std::unique_ptr<QTemporaryDir> m_home; // this test's $XDG_CONFIG_HOME
};

void TstSettings::initTestCase()
{
    m_hadConfigHome = qEnvironmentVariableIsSet(kConfigHome);
    m_savedConfigHome = qgetenv(kConfigHome);
}

void TstSettings::cleanupTestCase()
{
    if (m_hadConfigHome)
        qputenv(kConfigHome, m_savedConfigHome);
    else
        qunsetenv(kConfigHome);
}

void TstSettings::init()
{
    // A fresh per-user folder for every test, so no file carries over.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // The environment holds bytes, so the path goes through the encoding Qt uses for file names.
    QVERIFY(qputenv(kConfigHome, QFile::encodeName(m_home->path())));
    // A path left from an earlier test would take precedence over the user's file; an empty one
    // brings the lookup back to XDG_CONFIG_HOME.
    CSettings::SetFile(QString());
}

void TstSettings::cleanup()
{
    // Forget the given path before its folder is deleted by the reset below.
    CSettings::SetFile(QString());
    m_home.reset();
}

void TstSettings::configLocationFollowsEnvironment()
{
    // Everything below relies on this: the location is looked up again at
    // every call, not fixed at the first one.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), m_home->path());
    // The variable is left pointing at a folder that is removed on return; the next init() sets it
    // again.
    QVERIFY(qputenv(kConfigHome, QFile::encodeName(other.path())));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), other.path());
}

void TstSettings::readsUserFile()
{
    QVERIFY(WriteFile(UserFile(), "[DB]\nServer=first.local\n"));
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("none")),
             QStringLiteral("first.local"));

    // Another user's folder: its file is the one read from now on.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QVERIFY(WriteFile(other.path() + QStringLiteral("/Brenic.ini"), "[DB]\nServer=second.local\n"));
    QVERIFY(qputenv(kConfigHome, QFile::encodeName(other.path())));
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("none")),
             QStringLiteral("second.local"));
}

void TstSettings::setFileOverridesUserFile()
{
    QVERIFY(WriteFile(UserFile(), "[DB]\nServer=user.local\nName=UserOnly\n"));
    const QString given = m_home->path() + QStringLiteral("/given.ini");
    QVERIFY(WriteFile(given, "[DB]\nServer=given.local\n"));
    // A lambda, so that the same lookup is repeated after each SetFile call.
    const auto server = [] {
        return CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("none"));
    };

    CSettings::SetFile(given);
    QCOMPARE(server(), QStringLiteral("given.local"));
    // The given file replaces the user's; an entry only the user's has is not looked up there.
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Name"), QStringLiteral("none")),
             QStringLiteral("none"));

    // A given file that doesn't exist still hides the user's file: the answer is the default, not
    // user.local.
    CSettings::SetFile(m_home->path() + QStringLiteral("/absent.ini"));
    QCOMPARE(server(), QStringLiteral("none"));

    CSettings::SetFile(QString());
    QCOMPARE(server(), QStringLiteral("user.local"));
}

void TstSettings::missingFile_data()
{
    QTest::addColumn<bool>("givenFile");
    QTest::addColumn<bool>("folderExists");

    QTest::newRow("user's file, folder exists") << false << true;
    QTest::newRow("user's file, no folder") << false << false;
    QTest::newRow("given file, folder exists") << true << true;
    QTest::newRow("given file, no folder") << true << false;
}

void TstSettings::missingFile()
{
    QFETCH(bool, givenFile);
    QFETCH(bool, folderExists);

    // The folder "not-there" is only named, not created, so a reader that made its folder on the
    // way would be caught below.
    const QString folder = folderExists ? m_home->path() : m_home->path() + QStringLiteral("/not-there");
    const QString path = folder + (givenFile ? QStringLiteral("/station.ini") : QStringLiteral("/Brenic.ini"));
    // With a given file the variable keeps pointing at m_home, which holds no Brenic.ini either,
    // so the default is the only possible answer in all four rows.
    if (givenFile)
        CSettings::SetFile(path);
    else
        QVERIFY(qputenv(kConfigHome, QFile::encodeName(folder)));

    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("fallback")),
             QStringLiteral("fallback"));
    // Without a default the result is empty. QCOMPARE treats a null and an empty QString as equal,
    // so this doesn't tell which of them comes back.
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server")), QString());

    QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(QFileInfo::exists(folder), folderExists);
    // Hidden entries are listed too, so a lock or temporary file whose name starts with a dot
    // would also fail the test. The folder has to be empty in all rows, as the test itself writes
    // nothing.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TstSettings::defaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");

    // One content shared by most rows. Password and Name are present but empty, User stands only
    // in a comment, and Driver is only in [Other], so asking [DB] for it must give the default.
    const QByteArray db = "[DB]\nServer=db.local\nPassword=\nName=\"\"\n; User=commented out\n[Other]\nDriver=QODBC\n";
    QTest::newRow("missing section") << db << QStringLiteral("Station") << QStringLiteral("Server")
                                     << QStringLiteral("fallback");
    QTest::newRow("missing entry") << db << QStringLiteral("DB") << QStringLiteral("Driver")
                                   << QStringLiteral("fallback");
    QTest::newRow("entry of another section") << db << QStringLiteral("Other") << QStringLiteral("Server")
                                              << QStringLiteral("fallback");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("DB") << QStringLiteral("Server")
                                << QStringLiteral("fallback");
    // An entry that is there but empty counts as set: the result is the empty string and not
    // "fallback".
    QTest::newRow("set but empty") << db << QStringLiteral("DB") << QStringLiteral("Password") << QString();
    QTest::newRow("set to empty quotes") << db << QStringLiteral("DB") << QStringLiteral("Name") << QString();
    QTest::newRow("commented out") << db << QStringLiteral("DB") << QStringLiteral("User") << QStringLiteral("fallback");
    // Section and entry names match without regard to case: "db" and "SERVER" find Server under
    // [DB].
    QTest::newRow("name in another case") << db << QStringLiteral("db") << QStringLiteral("SERVER")
                                          << QStringLiteral("db.local");
}

void TstSettings::defaults()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, entry);
    QFETCH(QString, expected);

    QVERIFY(WriteFile(UserFile(), content));
    // The default is a visible word, so that an entry set to nothing can't be mistaken for one not
    // found.
    QCOMPARE(CSettings::GetProfileString(section, entry, QStringLiteral("fallback")), expected);
}

void TstSettings::dbValues_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("expected");

    // The value stays one string; the comma doesn't split it into a list.
    QTest::newRow("server with port") << QStringLiteral("Server") << QByteArray("db.local,1433")
                                      << QStringLiteral("db.local,1433");
    QTest::newRow("server with a named instance") << QStringLiteral("Server") << QByteArray(R"(db.local\PROD)")
                                                  << QStringLiteral("db.local\\PROD");
    // Quotes around the whole value are dropped, but the backslash inside them isn't an escape: \P
    // stays as two characters.
    QTest::newRow("server with a named instance, quoted") << QStringLiteral("Server")
                                                          << QByteArray(R"("db.local\PROD")")
                                                          << QStringLiteral("db.local\\PROD");
    QTest::newRow("name with a comma and blank") << QStringLiteral("Name") << QByteArray("Smith, John")
                                                 << QStringLiteral("Smith, John");
    QTest::newRow("name") << QStringLiteral("Name") << QByteArray("Production") << QStringLiteral("Production");
    // The file's bytes are UTF-8: c3 bd reads back as ý. A hex escape takes in all hex digits that
    // follow it, so when changing this text make sure the next letter isn't one of a to f.
    QTest::newRow("name, non-ASCII") << QStringLiteral("Name") << QByteArray("V\xc3\xbdroba \xc4\x8d\xc5\xa1\xc5\xbe")
                                     << QStringLiteral(u"Výroba čšž");
    QTest::newRow("user") << QStringLiteral("User") << QByteArray("station") << QStringLiteral("station");
    QTest::newRow("password, quoted semicolon") << QStringLiteral("Password") << QByteArray(R"("a;b")")
                                                << QStringLiteral("a;b");
    // After the first equals sign the rest of the line is the value, so the semicolon, hash,
    // second equals sign and inner quote are kept. The bytes are two joined literals because hex
    // escapes aren't processed in a raw one.
    QTest::newRow("password, every awkward character")
        << QStringLiteral("Password") << QByteArray(R"(p;w,d=x#y"q\z )" "\xc4\x8d\xc5\xa1\xc5\xbe")
        << QStringLiteral(u"p;w,d=x#y\"q\\z čšž");
    // Only the outer pair of quotes is removed: ""quoted"" on the line gives "quoted" with one
    // pair left.
    QTest::newRow("password in quotes that are its own")
        << QStringLiteral("Password") << QByteArray(R"(""quoted"")") << QStringLiteral("\"quoted\"");
    QTest::newRow("password, quoted blanks kept") << QStringLiteral("Password") << QByteArray(R"("  pw  ")")
                                                  << QStringLiteral("  pw  ");
    QTest::newRow("password, unquoted semicolon") << QStringLiteral("Password") << QByteArray("a;b")
                                                  << QStringLiteral("a;b");
    // Compare the quoted row above: blanks at the ends survive only inside quotes.
    QTest::newRow("password, blanks around it dropped") << QStringLiteral("Password") << QByteArray("  pw  ")
                                                        << QStringLiteral("pw");
    QTest::newRow("driver with blanks") << QStringLiteral("Driver") << QByteArray("ODBC Driver 18 for SQL Server")
                                        << QStringLiteral("ODBC Driver 18 for SQL Server");
}

void TstSettings::dbValues()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, written);
    QFETCH(QString, expected);

    // The entry between neighbours, so that a value running into the next line would show.
    const QByteArray content = "; station settings\n[DB]\nBefore=1\n" + entry.toLatin1() + '=' + written
        + "\nAfter=2\n[Next]\nOther=3\n";
    // For the first row the file holds Before=1, Server=db.local,1433 and After=2 under [DB], then
    // [Next] with Other=3.
    QVERIFY(WriteFile(UserFile(), content));

    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), entry, QStringLiteral("fallback")), expected);
    // If the value had swallowed the line break, After would be missing and this would be empty.
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("After")), QStringLiteral("2"));
    QCOMPARE(CSettings::GetProfileString(QStringLiteral("Next"), QStringLiteral("Other")), QStringLiteral("3"));
}

void TstSettings::readingLeavesFileAlone()
{
    const QByteArray content = "; hand-written\n[DB]\nServer=db.local,1433\nPassword=\"a;b\"\n\n[Other]\nX = 1\n";
    QVERIFY(WriteFile(UserFile(), content));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-30);
    QVERIFY(SetModified(UserFile(), old));
    // Read back from the disk instead of using old, since the file system may store the time less
    // finely than QDateTime holds it.
    const QDateTime before = Modified(UserFile());
    const QStringList entries = QDir(m_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Covers entries that are found, a missing entry and a missing section, as a reader might
    // write defaults back for the missing ones. The values returned don't matter here.
    const std::pair<const char*, const char*> reads[] = {
        {"DB", "Server"}, {"DB", "Password"}, {"DB", "Missing"}, {"Missing", "Server"}, {"Other", "X"}};
    for (const auto& [section, entry] : reads)
        CSettings::GetProfileString(QString::fromLatin1(section), QString::fromLatin1(entry), QStringLiteral("d"));

    // Three separate checks: the same bytes, no rewrite with the same bytes, and no extra file
    // beside it.
    QCOMPARE(ReadFile(UserFile()), content);
    QCOMPARE(Modified(UserFile()), before);
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

void TstSettings::changedFileSeenByNextRead_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("expectedFirst");
    QTest::addColumn<QString>("expectedSecond");
    QTest::addColumn<int>("secondsLater"); // the edit's modification time

    QTest::newRow("value changed") << QByteArray("[DB]\nServer=old.local\n") << QByteArray("[DB]\nServer=new.db.local\n")
                                   << QStringLiteral("old.local") << QStringLiteral("new.db.local") << 60;
    QTest::newRow("same length") << QByteArray("[DB]\nServer=aaaa\n") << QByteArray("[DB]\nServer=bbbb\n")
                                 << QStringLiteral("aaaa") << QStringLiteral("bbbb") << 60;
    // Same size and modification time (a copy that keeps the time): nothing
    // but the bytes tells the edit apart.
    QTest::newRow("same length and time") << QByteArray("[DB]\nServer=aaaa\n") << QByteArray("[DB]\nServer=bbbb\n")
                                          << QStringLiteral("aaaa") << QStringLiteral("bbbb") << 0;
    QTest::newRow("entry added") << QByteArray("[DB]\n") << QByteArray("[DB]\nServer=added\n")
                                 << QStringLiteral("fallback") << QStringLiteral("added") << 60;
    QTest::newRow("entry removed") << QByteArray("[DB]\nServer=gone\n") << QByteArray("[DB]\n")
                                   << QStringLiteral("gone") << QStringLiteral("fallback") << 60;
    QTest::newRow("file created") << QByteArray() << QByteArray("[DB]\nServer=created\n")
                                  << QStringLiteral("fallback") << QStringLiteral("created") << 60;
}

void TstSettings::changedFileSeenByNextRead()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, expectedFirst);
    QFETCH(QString, expectedSecond);
    QFETCH(int, secondsLater);

    const auto server = [] {
        return CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("fallback"));
    };
    // An hour back, so that the edit's time, 60 seconds later at most, is still in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Empty first content means no file at all, not an empty one; the "file created" row depends
    // on it.
    if (!first.isEmpty()) {
        QVERIFY(WriteFile(UserFile(), first));
        QVERIFY(SetModified(UserFile(), start));
    }
    // This read has to come before the edit: it gives CSettings the chance to hold on to the old
    // content.
    QCOMPARE(server(), expectedFirst);

    // An operator's edit.
    QVERIFY(WriteFile(UserFile(), second));
    QVERIFY(SetModified(UserFile(), start.addSecs(secondsLater)));
    // Makes sure the row's condition really holds on disk. With 0 seconds the time equals the one
    // before the edit, so the last check can't pass merely because the time moved.
    QCOMPARE(Modified(UserFile()), start.addSecs(secondsLater));
    QCOMPARE(server(), expectedSecond);
}

// A file put in place of the other (as editors and deployment tools save),
// of the same size and with the same modification time: only that it is
// another file tells it apart.
void TstSettings::replacedFileSeenByNextRead()
{
    const auto server = [] {
        return CSettings::GetProfileString(QStringLiteral("DB"), QStringLiteral("Server"), QStringLiteral("fallback"));
    };
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QVERIFY(WriteFile(UserFile(), "[DB]\nServer=aaaa\n"));
    QVERIFY(SetModified(UserFile(), when));
    QCOMPARE(server(), QStringLiteral("aaaa"));

    const QString next = UserFile() + QStringLiteral(".new");
    QVERIFY(WriteFile(next, "[DB]\nServer=bbbb\n"));
    // Both files get the same time, and the contents differ only in four letters, aaaa and bbbb,
    // so size and time match.
    QVERIFY(SetModified(next, when));
    // std::rename replaces an existing target on POSIX systems, where QFile::rename would refuse.
    // The new file lies in the same folder, so it is a plain rename that keeps its modification
    // time, as the next line confirms.
    QVERIFY(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(UserFile()).constData()) == 0);
    QCOMPARE(Modified(UserFile()), when);
    QCOMPARE(server(), QStringLiteral("bbbb"));

    // Once the file is gone, the value read from it a moment ago must not be returned any more.
    QVERIFY(QFile::remove(UserFile()));
    QCOMPARE(server(), QStringLiteral("fallback"));
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstSettings)
#include "tst_settings.moc"
