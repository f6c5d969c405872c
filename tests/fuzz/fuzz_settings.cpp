// The settings file reader. A file written from entries chosen by the input,
// with the freedoms the format allows (any case, blanks around names and
// values, quotes, comments, CRLF, a byte-order mark, lines that are no entry),
// reads back the first value of every entry; any bytes at all read without harm.
#include "CFuzzInput.h"
#include "CSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace {

QTemporaryDir* g_dir = nullptr;
int g_file = 0;

// A fresh name each time, so that no input sees a file of an input before.
QString WriteFile(const QByteArray& bytes)
{
    const QString path = g_dir->filePath(QStringLiteral("s%1.ini").arg(++g_file));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

QString Blanks(CFuzzInput& in)
{
    static const QString kBlanks[] = {QString(), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("  \t ")};
    return kBlanks[in.Below(4)];
}

QString ChangeCase(CFuzzInput& in, const QString& name)
{
    switch (in.Below(3)) {
    case 0: return name;
    case 1: return name.toUpper();
    default: return name.toLower();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);
    g_dir = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    const bool raw = in.Bool();
    if (raw) {
        const QString path = WriteFile(in.Rest());
        CSettings::SetFile(path);
        for (const char* entry : {"Server", "Name", "User", "Password", "Driver"})
            (void)CSettings::GetProfileString(QStringLiteral("DB"), QString::fromLatin1(entry), QStringLiteral("d"));
        QFile::remove(path);
        return 0;
    }

    static const QString kSections[] = {QStringLiteral("DB"), QStringLiteral("Other"), QStringLiteral("db x")};
    static const QString kNames[] = {QStringLiteral("Server"), QStringLiteral("Name"), QStringLiteral("User"),
                                     QStringLiteral("Password"), QStringLiteral("Pass word")};
    // Values hold what a server name, a path or a password may: backslashes,
    // commas, semicolons, equals signs, brackets, quotes inside, non-ASCII.
    const QString alphabet = QStringLiteral("aZ0\\,;=#[]\" .{}\u00e1\u010d$");

    QString text;
    if (in.Bool())
        text += QChar(0xFEFF);
    const QString eol = in.Bool() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QMap<QString, QString> expected; // "section/name" in lower case: the first value given
    QString section;
    const unsigned lines = in.Below(24);
    for (unsigned i = 0; i < lines && !in.AtEnd(); ++i) {
        switch (in.Below(6)) {
        case 0:
            section = kSections[in.Below(3)];
            text += Blanks(in) + u'[' + Blanks(in) + ChangeCase(in, section) + Blanks(in) + u']' + Blanks(in);
            break;
        case 1:
            text += Blanks(in) + (in.Bool() ? u';' : u'#') + kNames[in.Below(5)] + QStringLiteral("=comment");
            break;
        case 2:
            text += Blanks(in) + in.Text(QStringLiteral("ab ]"), 6); // no entry: no '=', no section
            break;
        default: {
            const QString name = kNames[in.Below(5)];
            QString value = in.Text(alphabet, 16);
            // Blanks at either end are the value's own only inside quotes.
            QString written;
            if (in.Bool()) {
                value = Blanks(in) + value + Blanks(in);
                written = u'"' + value + u'"';
            } else {
                // Quotes only inside: an unquoted value with them at both ends would be a quoted one.
                value = value.trimmed();
                while (value.startsWith(u'"') || value.endsWith(u'"'))
                    value = (value.startsWith(u'"') ? value.mid(1) : value.chopped(1)).trimmed();
                written = value;
            }
            text += Blanks(in) + ChangeCase(in, name) + Blanks(in) + u'=' + Blanks(in) + written + Blanks(in);
            const QString key = (section + u'/' + name).toLower();
            if (!section.isEmpty() && !expected.contains(key))
                expected.insert(key, value);
            break;
        }
        }
        text += eol;
    }
    const QString path = WriteFile(text.toUtf8());
    CSettings::SetFile(path);
    for (const QString& s : kSections) {
        for (const QString& n : kNames) {
            const QString key = (s + u'/' + n).toLower();
            const QString got = CSettings::GetProfileString(ChangeCase(in, s), ChangeCase(in, n), QStringLiteral("<none>"));
            const QString want = expected.value(key, QStringLiteral("<none>"));
            FUZZ_CHECK(got == want, "[%s] %s: read '%s', written '%s'\n--- file:\n%s", qPrintable(s), qPrintable(n),
                       qPrintable(got), qPrintable(want), qPrintable(text));
        }
    }
    CSettings::SetFile(QString());
    QFile::remove(path);
    return 0;
}
