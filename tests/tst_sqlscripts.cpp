// The database scripts in db/sql. The station binds the four procedures'
// parameters by position only, so a parameter that is missing, extra, moved,
// retyped or of the wrong direction breaks it at run time; the declarations in
// both dialects are therefore checked against one table written from what the
// station binds. When a PostgreSQL server is named in the environment (as
// tools/start-postgres.sh prints it), the functions' behaviour is checked on
// it through psql as well.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// ---------------------------------------------------------------------------
// What the station binds: position 0 is the return value, then these.

enum class Dir { In, Out };
// Integer covers the flags too: bIsPwdSet is Kind::Integer, so a bit or boolean declaration counts
// as a difference.
enum class Kind { Integer, Text };

// One row of the binding table. ExpectedTSql and ExpectedPg turn it into the text their dialect's
// parser produces, so the comparison is between strings and a row must be written with the
// parameter's exact spelling.
struct Param {
    QString name; // without "@"
    Dir dir;
    Kind kind;
    // Integers carry 0 here, which neither of the two renderers reads.
    int size; // characters, for texts
    // The value a caller that leaves the parameter off gets; empty: none, it
    // must be given. Only the run identifier has one, for callers from
    // before it existed.
    QString defaultValue = {};
};

// The order of params is the contract itself: index i stands for position i + 1, as the return
// value at position 0 is not listed. ExpectedPg puts that one in front where the dialect declares
// it.
struct Procedure {
    QString name;
    QList<Param> params; // from position 1 ("@nError") on
};

// Changing a row here changes what both scripts must declare, and also which rows the data
// functions built on this list produce.
const QList<Procedure>& Procedures()
{
    // Built once, on the first call, and kept until the program ends. The references and pointers
    // handed out, those of FindProcedure included, therefore stay valid throughout the run.
    static const QList<Procedure> procedures = {
        {u"sp_GetPhoneInfo"_s,
         {{u"nError"_s, Dir::Out, Kind::Integer, 0},
          {u"strMAC2"_s, Dir::Out, Kind::Text, 12},
          {u"strASN"_s, Dir::Out, Kind::Text, 12},
          {u"strSN"_s, Dir::Out, Kind::Text, 12},
          {u"strMAC"_s, Dir::In, Kind::Text, 12}}},
        {u"sp_GetHash"_s,
         {{u"nError"_s, Dir::Out, Kind::Integer, 0},
          {u"strPwdHash"_s, Dir::Out, Kind::Text, 255},
          {u"strASN"_s, Dir::In, Kind::Text, 12}}},
        {u"sp_StoreTestResults"_s,
         {{u"nError"_s, Dir::Out, Kind::Integer, 0},
          {u"strPwdHash"_s, Dir::Out, Kind::Text, 255},
          {u"strMAC"_s, Dir::In, Kind::Text, 12},
          {u"strMAC2"_s, Dir::In, Kind::Text, 12},
          {u"strASN"_s, Dir::In, Kind::Text, 12},
          {u"strSN"_s, Dir::In, Kind::Text, 12},
          {u"nKeys"_s, Dir::In, Kind::Integer, 0},
          {u"nLeds"_s, Dir::In, Kind::Integer, 0},
          {u"nAudio"_s, Dir::In, Kind::Integer, 0},
          {u"nDisplay"_s, Dir::In, Kind::Integer, 0},
          {u"nIsMAC1OK"_s, Dir::In, Kind::Integer, 0},
          {u"nIsMAC2OK"_s, Dir::In, Kind::Integer, 0},
          {u"nIsSNOK"_s, Dir::In, Kind::Integer, 0},
          {u"nIsASNOK"_s, Dir::In, Kind::Integer, 0},
          {u"strRunID"_s, Dir::In, Kind::Text, 36, u"NULL"_s}}},
        {u"sp_SetPasswordStatus"_s,
         {{u"nError"_s, Dir::Out, Kind::Integer, 0},
          {u"strMAC"_s, Dir::In, Kind::Text, 12},
          {u"bIsPwdSet"_s, Dir::In, Kind::Integer, 0},
          {u"strRunID"_s, Dir::In, Kind::Text, 36, u"NULL"_s}}},
    };
    return procedures;
}

// The name must be spelt as in the table, since the comparison is exact; the lower-case PostgreSQL
// name is not found. The tests dereference the result straight away, so they pass names that come
// from the table.
const Procedure* FindProcedure(const QString& name)
{
    for (const Procedure& p : Procedures()) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// The declarations as the parsers below write them.
QStringList ExpectedTSql(const Procedure& procedure)
{
    // The pieces follow the order in which ParseTSql meets them: name, type, default, direction.
    // strMAC2 becomes "@strMAC2 nvarchar(12) OUTPUT" and strRunID "@strRunID nvarchar(36) = NULL";
    // an input has no word for its direction.
    QStringList list;
    for (const Param& p : procedure.params) {
        const QString type = p.kind == Kind::Integer ? u"int"_s : u"nvarchar(%1)"_s.arg(p.size);
        list.append(u'@' + p.name + u' ' + type + (p.defaultValue.isEmpty() ? QString() : u" = "_s + p.defaultValue)
                    + (p.dir == Dir::Out ? u" OUTPUT"_s : QString()));
    }
    return list;
}

// psqlODBC hands the "?=" marker the first OUT parameter, so that comes first.
// The catalog keeps no text sizes, and its arguments' list no defaults:
// asCatalog leaves both out.
QStringList ExpectedPg(const Procedure& procedure, bool asScript)
{
    // With this entry the list is one longer than procedure.params and starts at position 0, which
    // is why callers pass 0 as Differences' firstPosition for PostgreSQL and 1 for T-SQL.
    QStringList list{u"OUT RETURN_VALUE integer"_s};
    for (const Param& p : procedure.params) {
        QString type = u"integer"_s;
        if (p.kind == Kind::Text)
            type = asScript ? u"varchar(%1)"_s.arg(p.size) : u"varchar"_s;
        // The default goes behind the type because ParsePg writes it there, whether the script
        // says DEFAULT or "=": "IN strRunID varchar(36) DEFAULT NULL".
        if (asScript && !p.defaultValue.isEmpty())
            type += u" DEFAULT "_s + p.defaultValue;
        list.append((p.dir == Dir::Out ? u"OUT "_s : u"IN "_s) + p.name + u' ' + type);
    }
    return list;
}

// firstPosition: the station's position of the first parameter listed.
QString Differences(const QStringList& actual, const QStringList& expected, int firstPosition)
{
    // An empty result means the lists are equal; the callers and their tests rely on that as the
    // sign of success.
    if (actual == expected)
        return {};
    QString text;
    // Running to the longer list's end makes a parameter missing or extra at the end show up. With
    // four declared, five expected and firstPosition 1, index 4 is reported as position 5,
    // declared "(none)".
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const QString a = i < actual.size() ? actual.at(i) : u"(none)"_s;
        const QString e = i < expected.size() ? expected.at(i) : u"(none)"_s;
        if (a != e) {
            // The two texts are filled in by one arg call, so a "%" followed by a digit inside the
            // first is not taken for the second's marker.
            text = u"position %1: declared \"%2\", expected \"%3\""_s.arg(i + firstPosition).arg(a, e);
            break;
        }
    }
    return text + u"\n  declared: "_s + actual.join(u", "_s) + u"\n  expected: "_s + expected.join(u", "_s);
}

// ---------------------------------------------------------------------------
// Tokens of either dialect: comments dropped, strings and quoted names whole,
// a PL/pgSQL body ($$...$$) one token.

enum class Dialect { TSql, PgSql };

// The line is the one the token starts on. Tokens of a PL/pgSQL body are made by a second Tokenize
// over the body's text, so their lines count from 1 within that body.
struct Token {
    // Word and Quoted are kept apart for two reasons: a quoted name is never a keyword, and
    // PostgreSQL folds the case of an unquoted one only.
    enum Kind { Word, Quoted, Variable, String, Number, Symbol, Body };
    Kind kind;
    QString text; // quoted names and strings without their quotes
    int line;

    // Keywords are matched in any case, but only as a Word: the string 'create' or the name
    // "create" does not start a declaration.
    bool Is(const QString& word) const { return kind == Word && text.compare(word, Qt::CaseInsensitive) == 0; }
    bool IsSymbol(const QString& symbol) const { return kind == Symbol && text == symbol; }
};

// "#" may start a word so that a T-SQL temporary name such as #t stays one token. Digits are left
// out, as they begin a Number.
bool IsWordStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'#';
}

// "@" belongs here for the sake of T-SQL variables; the branch for plain words in Tokenize stops
// at it again.
bool IsWordPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'#' || c == u'$' || c == u'@';
}

// One pass from left to right. The order of the branches matters: comments come before symbols and
// N'...' before words, or their first character would be taken alone. On failure nullopt is
// returned and *error holds the line and the reason; on success *error is not touched.
std::optional<QList<Token>> Tokenize(const QString& text, Dialect dialect, QString* error)
{
    QList<Token> tokens;
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // The message uses the value of line at the time of the call. Branches that have already moved
    // past line ends set it back first, so that an unterminated run is reported where it opens
    // rather than at the end of the script.
    auto fail = [&](const QString& what) {
        *error = u"line %1: %2"_s.arg(line).arg(what);
        return std::nullopt;
    };
    // Counts the line ends in the half-open range from..to, for runs that are stepped over in one
    // go instead of passing the newline branch of the main loop.
    auto countLines = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k)
            line += text.at(k) == u'\n' ? 1 : 0;
    };
    // A run quoted by `close`, the quote doubled inside it standing for itself.
    auto quoted = [&](QChar close, QString* out) {
        // On entry i stands on the opening quote, on success just behind the closing one.
        // 'O''Neil' gives O'Neil: the first quote of the pair sees another behind it, one is kept
        // and both are stepped over. Without a closing quote i ends at n and the result is false.
        const qsizetype start = i;
        ++i;
        out->clear();
        while (i < n) {
            if (text.at(i) == close) {
                if (i + 1 < n && text.at(i + 1) == close) {
                    out->append(close);
                    i += 2;
                    continue;
                }
                ++i;
                // Lines are counted only now, over the whole run, because the loop above copies
                // characters without looking for line ends.
                countLines(start, i);
                return true;
            }
            out->append(text.at(i++));
        }
        return false;
    };

    // Each branch either moves i on by at least one character or returns, so the loop ends on
    // whatever text it is given.
    while (i < n) {
        const QChar c = text.at(i);
        // Behind the last character this is a null QChar, which matches none of the two-character
        // openings tested below, so no branch needs a length check of its own for it.
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && next == u'-') {
            // The line end itself is left in place, so that the newline branch counts it.
            while (i < n && text.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            // Both dialects nest block comments.
            const int startLine = line;
            int depth = 0;
            do {
                if (text.at(i) == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
                    ++depth;
                    i += 2;
                } else if (text.at(i) == u'*' && i + 1 < n && text.at(i + 1) == u'/') {
                    --depth;
                    i += 2;
                } else {
                    line += text.at(i) == u'\n' ? 1 : 0;
                    ++i;
                }
            } while (depth > 0 && i < n);
            if (depth > 0) {
                line = startLine;
                return fail(u"unterminated comment"_s);
            }
        } else if (c == u'\'' || (dialect == Dialect::TSql && (c == u'N' || c == u'n') && next == u'\'')) {
            const int startLine = line;
            // The N of N'...' is stepped over, since quoted expects to start on the quote. The
            // token is then the same as for a plain '...' string.
            if (c != u'\'')
                ++i;
            QString value;
            if (!quoted(u'\'', &value)) {
                line = startLine;
                return fail(u"unterminated string"_s);
            }
            tokens.append({Token::String, value, startLine});
        } else if (c == u'"' || (dialect == Dialect::TSql && c == u'[')) {
            // A bracketed name closes with "]", and "]]" inside it stands for one. The start line
            // is saved because quoted moves line to the end of the name.
            const int startLine = line;
            QString value;
            if (!quoted(c == u'[' ? u']' : u'"', &value)) {
                line = startLine;
                return fail(u"unterminated quoted name"_s);
            }
            tokens.append({Token::Quoted, value, startLine});
        } else if (dialect == Dialect::TSql && c == u'@') {
            // The token keeps its "@", as the expected parameter texts have it. Further "@" are
            // word parts, so a name like @@ROWCOUNT stays in one piece.
            const qsizetype start = i++;
            while (i < n && IsWordPart(text.at(i)))
                ++i;
            tokens.append({Token::Variable, text.mid(start, i - start), line});
        } else if (dialect == Dialect::PgSql && c == u'$' && !next.isDigit()) {
            // $tag$ ... $tag$, the tag possibly empty.
            qsizetype end = i + 1;
            while (end < n && (text.at(end).isLetterOrNumber() || text.at(end) == u'_'))
                ++end;
            if (end >= n || text.at(end) != u'$')
                return fail(u"stray $"_s);
            // The tag includes both dollars, so the same text is searched for as the end. For
            // "$$ab$$" from position 0, end is 1, the tag "$$" and close 4; the body is the 2
            // characters from position 2, and i goes on at 6.
            const QString tag = text.mid(i, end - i + 1);
            const qsizetype close = text.indexOf(tag, end + 1);
            if (close < 0)
                return fail(u"unterminated %1 body"_s.arg(tag));
            tokens.append({Token::Body, text.mid(end + 1, close - end - 1), line});
            // Must come before i is moved, as the range starts at i. The token above was appended
            // first and so has the line the body opens on.
            countLines(i, close + tag.size());
            i = close + tag.size();
        } else if (IsWordStart(c)) {
            const qsizetype start = i++;
            while (i < n && IsWordPart(text.at(i)) && text.at(i) != u'@')
                ++i;
            tokens.append({Token::Word, text.mid(start, i - start), line});
        } else if (c.isDigit()) {
            // A sign is not part of the number: -1 gives the symbol "-" and then the number 1.
            const qsizetype start = i++;
            while (i < n && (text.at(i).isDigit() || text.at(i) == u'.'))
                ++i;
            tokens.append({Token::Number, text.mid(start, i - start), line});
        } else {
            // Two-character operators are tried before single ones. The parsers and checks depend
            // on ":=" being one token: split into ":" and "=", no PL/pgSQL assignment would be
            // recognised.
            static const QStringList pairs{u":="_s, u"::"_s, u"<>"_s, u"!="_s, u"<="_s, u">="_s};
            const QString two = text.mid(i, 2);
            if (pairs.contains(two)) {
                tokens.append({Token::Symbol, two, line});
                i += 2;
            } else {
                tokens.append({Token::Symbol, QString(c), line});
                ++i;
            }
        }
    }
    return tokens;
}

// Reads a script as UTF-8 and puts its path before Tokenize's message, so a failing test names
// both the script and the line. A file that cannot be opened is reported through the same error
// text.
std::optional<QList<Token>> ReadTokens(const QString& path, Dialect dialect, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read "_s + path;
        return std::nullopt;
    }
    QString problem;
    auto tokens = Tokenize(QString::fromUtf8(file.readAll()), dialect, &problem);
    if (!tokens)
        *error = path + u": "_s + problem;
    return tokens;
}

// MORVANE_SQL_DIR has to be a string literal defined at build time, as QStringLiteral takes
// nothing else; the scripts are thus found whatever directory the test is started in.
QString ScriptPath(const QString& relative)
{
    return QStringLiteral(MORVANE_SQL_DIR) + u'/' + relative;
}

// An unreadable file gives empty text, without a message. The declaration test checks for that
// before it parses, so the cause is not reported as a missing procedure.
QString ReadScript(const QString& relative)
{
    QFile file(ScriptPath(relative));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A name as the server keeps it: PostgreSQL folds unquoted names to lower
// case, SQL Server keeps them as written.
QString Identifier(const Token& t, Dialect dialect)
{
    // sp_GetHash unquoted becomes sp_gethash for PostgreSQL, while the quoted "RETURN_VALUE" keeps
    // its capitals. T-SQL names come back as written, and the callers decide how strictly to
    // compare case.
    return t.kind == Token::Word && dialect == Dialect::PgSql ? t.text.toLower() : t.text;
}

// Keywords are Words as well and pass this test, so a parser must deal with the keywords possible
// at a place before it reads a name there.
bool IsIdentifier(const Token& t)
{
    return t.kind == Token::Word || t.kind == Token::Quoted;
}

// One CREATE PROCEDURE or CREATE FUNCTION of a script.
struct Declaration {
    QString name; // the last part of the name, as the server keeps it
    QStringList params; // canonical text of each parameter
    // T-SQL tokens keep the script's line numbers, PL/pgSQL ones count from the start of the body.
    // The list is empty if ParsePg met no quoted text after AS, which the body tests refuse.
    QList<Token> body;
    // Where CREATE stands, for messages such as the one about a procedure declared twice.
    int line = 0;
};

// "a.b.c" from position i on; returns the last part and moves past it.
std::optional<QString> ReadName(const QList<Token>& t, qsizetype& i, Dialect dialect)
{
    // i is left alone when there is no name, so the caller can still report the place.
    if (i >= t.size() || !IsIdentifier(t.at(i)))
        return std::nullopt;
    QString name = Identifier(t.at(i++), dialect);
    // A dot is consumed only with a name behind it. For [dbo].[sp_GetHash] the name starts as dbo,
    // is replaced by sp_GetHash, and i has moved on by three tokens; the schema is dropped.
    while (i + 1 < t.size() && t.at(i).IsSymbol(u"."_s) && IsIdentifier(t.at(i + 1))) {
        name = Identifier(t.at(i + 1), dialect);
        i += 2;
    }
    return name;
}

// "(12)", "(max)", "(10, 2)" after a type.
QString ReadTypeArguments(const QList<Token>& t, qsizetype& i)
{
    // A type without arguments gives empty text and leaves i where it is, so this can be called
    // after any type name.
    if (i >= t.size() || !t.at(i).IsSymbol(u"("_s))
        return {};
    // Rebuilding the list without blanks and in lower case makes spellings equal: "( 255 )" gives
    // "(255)", "(10, 2)" gives "(10,2)" and "(MAX)" gives "(max)".
    QStringList args;
    ++i;
    while (i < t.size() && !t.at(i).IsSymbol(u")"_s)) {
        if (!t.at(i).IsSymbol(u","_s))
            args.append(t.at(i).text.toLower());
        ++i;
    }
    // Steps over the closing parenthesis. If there was none, i ends one beyond the list's size, so
    // callers must test with "less than size", never for equality with it.
    ++i;
    return u'(' + args.join(u',') + u')';
}

// T-SQL: CREATE [OR ALTER] PROC[EDURE] name [(] @p [AS] type [(n)] [VARYING]
// [= default] [OUT[PUT]] [READONLY], ... [)] [WITH options] AS body, the body
// running to the batch's end (GO).
std::optional<QList<Declaration>> ParseTSql(const QList<Token>& t, QString* error)
{
    // Only procedures are collected; a script that declares none gives an empty list, not an
    // error. Text that does not fit the form fails the whole parse, so that a misread parameter
    // list cannot be compared as if it were complete.
    QList<Declaration> declarations;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!t.at(i).Is(u"CREATE"_s))
            continue;
        const int line = t.at(i).line;
        qsizetype k = i + 1;
        if (k + 1 < t.size() && t.at(k).Is(u"OR"_s) && t.at(k + 1).Is(u"ALTER"_s))
            k += 2;
        // Any other CREATE, such as one for a table or an index, is passed over, and the search
        // goes on with the token behind it.
        if (k >= t.size() || !(t.at(k).Is(u"PROC"_s) || t.at(k).Is(u"PROCEDURE"_s)))
            continue;
        ++k;
        Declaration d;
        d.line = line;
        const auto name = ReadName(t, k, Dialect::TSql);
        if (!name) {
            *error = u"line %1: no procedure name"_s.arg(line);
            return std::nullopt;
        }
        d.name = *name;
        // Remembered so that the closing parenthesis is demanded exactly when one was opened.
        const bool parenthesized = k < t.size() && t.at(k).IsSymbol(u"("_s);
        if (parenthesized)
            ++k;
        // A procedure without parameters makes no round here, since the next token is then WITH or
        // AS.
        while (k < t.size() && t.at(k).kind == Token::Variable) {
            QString text = t.at(k++).text;
            // This optional AS stands between the name and the type, so it is not the AS that
            // opens the body; it has to be skipped before ReadName, which would accept it as a
            // type.
            if (k < t.size() && t.at(k).Is(u"AS"_s))
                ++k;
            const auto type = ReadName(t, k, Dialect::TSql);
            if (!type) {
                *error = u"line %1: %2 has no type"_s.arg(t.at(k - 1).line).arg(text);
                return std::nullopt;
            }
            QString typeText = type->toLower();
            // INTEGER and int are the same type to the server and so must compare equal. Other
            // types keep their names: bit or varchar stays visible as a difference.
            if (typeText == u"integer"_s)
                typeText = u"int"_s;
            text += u' ' + typeText + ReadTypeArguments(t, k);
            // What may follow the type, appended in the order it is met and in one spelling. The
            // loop ends at the first token it does not know, which is then a comma, a closing
            // parenthesis or what follows the list.
            while (k < t.size()) {
                const Token& a = t.at(k);
                if (a.Is(u"VARYING"_s)) {
                    text += u" VARYING"_s;
                    ++k;
                } else if (a.IsSymbol(u"="_s)) {
                    QStringList value;
                    // The default runs up to whatever can follow it, and k stays on that token for
                    // the surrounding loop. Its tokens are joined by blanks, so "= NULL" becomes "
                    // = NULL", just as ExpectedTSql writes it.
                    for (++k; k < t.size() && !t.at(k).IsSymbol(u","_s) && !t.at(k).IsSymbol(u")"_s)
                         && !t.at(k).Is(u"OUT"_s) && !t.at(k).Is(u"OUTPUT"_s) && !t.at(k).Is(u"READONLY"_s)
                         && !t.at(k).Is(u"AS"_s) && !t.at(k).Is(u"WITH"_s);
                         ++k)
                        value.append(t.at(k).text);
                    text += u" = "_s + value.join(u' ');
                } else if (a.Is(u"OUT"_s) || a.Is(u"OUTPUT"_s)) {
                    // OUT and OUTPUT mean the same and are written as one word, so either spelling
                    // matches the expected text.
                    text += u" OUTPUT"_s;
                    ++k;
                } else if (a.Is(u"READONLY"_s)) {
                    text += u" READONLY"_s;
                    ++k;
                } else {
                    break;
                }
            }
            d.params.append(text);
            // Without a comma this was the last parameter. If another follows all the same, as in
            // "@nKeys int @nLeds int", the loop is left here and the check for AS below meets
            // @nLeds and reports it.
            if (k < t.size() && t.at(k).IsSymbol(u","_s))
                ++k;
            else
                break;
        }
        if (parenthesized) {
            if (k >= t.size() || !t.at(k).IsSymbol(u")"_s)) {
                *error = u"line %1: %2's parameters do not end in \")\""_s.arg(line).arg(d.name);
                return std::nullopt;
            }
            ++k;
        }
        // In WITH EXECUTE AS OWNER AS the first AS has EXECUTE before it and is passed over; the
        // second has OWNER before it and ends the options.
        if (k < t.size() && t.at(k).Is(u"WITH"_s)) {
            // WITH RECOMPILE, EXECUTE AS OWNER, ...: up to the AS that is not EXECUTE's.
            for (++k; k < t.size() && !(t.at(k).Is(u"AS"_s) && !t.at(k - 1).Is(u"EXECUTE"_s)
                                        && !t.at(k - 1).Is(u"EXEC"_s));
                 ++k) {
            }
        }
        // The parameter list counts as fully read only if AS comes next. This turns a missing
        // comma or an unknown option into an error, where otherwise the remaining parameters would
        // silently be dropped.
        if (k >= t.size() || !t.at(k).Is(u"AS"_s)) {
            const int at = k < t.size() ? t.at(k).line : line;
            *error = u"line %1: %2's parameters are not followed by AS (a missing comma?)"_s.arg(at).arg(d.name);
            return std::nullopt;
        }
        // The body is not parsed for BEGIN and END: it runs to the next GO or to the end of the
        // script.
        for (++k; k < t.size() && !t.at(k).Is(u"GO"_s); ++k)
            d.body.append(t.at(k));
        declarations.append(d);
        // The search continues behind the body, so a CREATE inside it is not taken for another
        // declaration.
        i = k;
    }
    return declarations;
}

// Types as PostgreSQL's own synonyms write them, so that "int4" and
// "character varying(12)" are taken for what they are.
QString CanonicalPgType(QStringList words, const QString& args)
{
    // The words come in already folded to lower case by Identifier. {pg_catalog, int4} gives
    // "integer", {character, varying} with "(12)" gives "varchar(12)", and bigint stays as it is
    // and so differs from integer. The server's own type names from catalogSignature go through
    // here too.
    if (!words.isEmpty() && words.first() == u"pg_catalog"_s)
        words.removeFirst();
    QString type = words.join(u' ');
    if (type == u"int"_s || type == u"int4"_s)
        type = u"integer"_s;
    else if (type == u"character varying"_s)
        type = u"varchar"_s;
    return type + args;
}

// PL/pgSQL: CREATE [OR REPLACE] FUNCTION name ( [mode] [name] type [DEFAULT
// ...], ... ) ... AS $$body$$ ... ;
std::optional<QList<Declaration>> ParsePg(const QList<Token>& t, QString* error)
{
    // Type names of more than one word, so that their first word is not
    // taken for a parameter's name.
    static const QStringList typeStarts{u"character"_s, u"double"_s, u"bit"_s, u"time"_s,
                                        u"timestamp"_s, u"national"_s, u"interval"_s};
    QList<Declaration> declarations;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!t.at(i).Is(u"CREATE"_s))
            continue;
        const int line = t.at(i).line;
        qsizetype k = i + 1;
        if (k + 1 < t.size() && t.at(k).Is(u"OR"_s) && t.at(k + 1).Is(u"REPLACE"_s))
            k += 2;
        // Both kinds are read, so that a procedure added to a PostgreSQL script would also be seen
        // by the check for unknown declarations in scriptsParse.
        if (k >= t.size() || !(t.at(k).Is(u"FUNCTION"_s) || t.at(k).Is(u"PROCEDURE"_s)))
            continue;
        ++k;
        Declaration d;
        d.line = line;
        const auto name = ReadName(t, k, Dialect::PgSql);
        // Unlike in T-SQL the parentheses are required here, even around an empty list.
        if (!name || k >= t.size() || !t.at(k).IsSymbol(u"("_s)) {
            *error = u"line %1: no function name and parameter list"_s.arg(line);
            return std::nullopt;
        }
        d.name = *name;
        // Split the list at its top-level commas.
        QList<QList<Token>> params(1);
        // Counts the parentheses opened inside the list, so that the comma in numeric(10, 2) does
        // not split a parameter. The ")" met while the depth is 0 closes the list itself and
        // leaves k on it.
        int depth = 0;
        for (++k; k < t.size(); ++k) {
            const Token& a = t.at(k);
            if (a.IsSymbol(u"("_s)) {
                ++depth;
            } else if (a.IsSymbol(u")"_s)) {
                if (depth-- == 0)
                    break;
            } else if (a.IsSymbol(u","_s) && depth == 0) {
                params.append(QList<Token>());
                continue;
            }
            params.last().append(a);
        }
        if (k >= t.size()) {
            *error = u"line %1: %2's parameter list does not end"_s.arg(line).arg(d.name);
            return std::nullopt;
        }
        // "f()" leaves one empty group, which means no parameters. An empty group beside others,
        // as after a stray comma, stays and is refused below for having no type.
        if (params.size() == 1 && params.first().isEmpty())
            params.clear();
        for (const QList<Token>& p : std::as_const(params)) {
            qsizetype j = 0;
            // IN is what PostgreSQL assumes without a mode. A given mode is written in capitals,
            // so "out" and "OUT" compare equal.
            QString mode = u"IN"_s;
            if (j < p.size() && (p.at(j).Is(u"IN"_s) || p.at(j).Is(u"OUT"_s) || p.at(j).Is(u"INOUT"_s)
                                 || p.at(j).Is(u"VARIADIC"_s)))
                mode = p.at(j++).text.toUpper();
            // The type ends where a default begins. Both DEFAULT and "=" are recognised, and both
            // are written as DEFAULT further down.
            qsizetype typeEnd = j;
            while (typeEnd < p.size() && !p.at(typeEnd).Is(u"DEFAULT"_s) && !p.at(typeEnd).IsSymbol(u"="_s))
                ++typeEnd;
            QString paramName;
            // The first word is a name only if more follows before the type's end and it does not
            // start a longer type. In "strMAC" character varying (12) it is the name; a lone
            // integer, or character varying by itself, leaves the parameter unnamed. A quoted word
            // is taken as a name even if a type is called the same.
            if (j + 1 < typeEnd && IsIdentifier(p.at(j))
                && !(p.at(j).kind == Token::Word && typeStarts.contains(p.at(j).text.toLower())))
                paramName = Identifier(p.at(j++), Dialect::PgSql);
            QStringList words;
            QString args;
            // Collects the type's words without the dots between them: pg_catalog.int4 gives the
            // two words CanonicalPgType expects.
            for (; j < typeEnd; ++j) {
                if (p.at(j).IsSymbol(u"("_s)) {
                    // Moves j behind the closing parenthesis; tokens still left before typeEnd are
                    // then caught by the check below.
                    args = ReadTypeArguments(p, j);
                    break;
                }
                if (!p.at(j).IsSymbol(u"."_s))
                    words.append(Identifier(p.at(j), Dialect::PgSql));
            }
            // Words behind the arguments, as in timestamp(3) with time zone, are refused instead
            // of being dropped, since dropping them would make two different types look equal.
            if (words.isEmpty() || j < typeEnd) {
                *error = u"line %1: a parameter of %2 has no type I can read"_s.arg(line).arg(d.name);
                return std::nullopt;
            }
            QString text = mode + u' ' + (paramName.isEmpty() ? u"(unnamed)"_s : paramName) + u' '
                + CanonicalPgType(words, args);
            if (typeEnd < p.size()) {
                QStringList value;
                for (qsizetype v = typeEnd + 1; v < p.size(); ++v)
                    value.append(p.at(v).text);
                text += u" DEFAULT "_s + value.join(u' ');
            }
            d.params.append(text);
        }
        // The body: the dollar-quoted text after AS, before the statement's end.
        for (++k; k < t.size() && !t.at(k).IsSymbol(u";"_s); ++k) {
            // The body may be dollar-quoted or a plain string. Either is a single token, so a
            // semicolon inside it does not end this loop early.
            if (t.at(k).Is(u"AS"_s) && k + 1 < t.size()
                && (t.at(k + 1).kind == Token::Body || t.at(k + 1).kind == Token::String)) {
                QString problem;
                // The body came as one piece of text and is split up here. Its errors carry lines
                // counted within the body, which is why the message names the function.
                auto body = Tokenize(t.at(k + 1).text, Dialect::PgSql, &problem);
                if (!body) {
                    *error = u"%1's body: %2"_s.arg(d.name, problem);
                    return std::nullopt;
                }
                d.body = *body;
            }
        }
        declarations.append(d);
        i = k;
    }
    return declarations;
}

// Works on text rather than on a path, so that checkerOnVariants can pass a script it has changed
// in memory only.
std::optional<QList<Declaration>> Parse(const QString& text, Dialect dialect, QString* error)
{
    const auto tokens = Tokenize(text, dialect, error);
    if (!tokens)
        return std::nullopt;
    return dialect == Dialect::TSql ? ParseTSql(*tokens, error) : ParsePg(*tokens, error);
}

QString ProcedureFile(Dialect dialect)
{
    return dialect == Dialect::TSql ? u"mssql/procedures.sql"_s : u"postgresql/functions.sql"_s;
}

QString DeclaredName(const Procedure& procedure, Dialect dialect)
{
    // psqlODBC passes the name unquoted, so the server looks for it in lower case.
    return dialect == Dialect::TSql ? procedure.name : procedure.name.toLower();
}

// What is wrong with the procedure's declaration in this script text; empty
// when it declares exactly what the station binds.
QString CheckDeclaration(const QString& text, Dialect dialect, const Procedure& procedure)
{
    QString error;
    const auto declarations = Parse(text, dialect, &error);
    if (!declarations)
        return u"cannot parse: "_s + error;
    const QString name = DeclaredName(procedure, dialect);
    const Declaration* found = nullptr;
    for (const Declaration& d : *declarations) {
        // T-SQL is searched in any case so that a wrongly spelt name is still found and can be
        // reported as such below. For PostgreSQL the names are already folded, and "sp_GetHash" in
        // quotes is a different function from sp_gethash, so the match is exact.
        if (d.name.compare(name, dialect == Dialect::TSql ? Qt::CaseInsensitive : Qt::CaseSensitive) != 0)
            continue;
        // A second declaration could not be told apart by comparing parameters alone, so it is a
        // failure whatever it declares. The pointer kept from the first stays valid, as the list
        // is not changed here.
        if (found)
            return u"%1 is declared twice (lines %2 and %3)"_s.arg(name).arg(found->line).arg(d.line);
        found = &d;
    }
    if (!found)
        return name + u" is not declared"_s;
    // Reached when only the case differs: dbo.SP_GETHASH is found above but is not what the table
    // says.
    if (dialect == Dialect::TSql && found->name != name)
        return u"%1 is declared as %2"_s.arg(name, found->name);
    // T-SQL lists no return value among its parameters, so its first one is position 1; PostgreSQL
    // lists it as the first OUT parameter, position 0.
    return dialect == Dialect::TSql ? Differences(found->params, ExpectedTSql(procedure), 1)
                                    : Differences(found->params, ExpectedPg(procedure, true), 0);
}

// The statements a body opens with that give outputs their values: T-SQL
// "SET @x = value;" (option SETs such as NOCOUNT between them), PL/pgSQL
// "x := value;". Returns each assigned name with its value.
QList<std::pair<QString, QString>> OpeningAssignments(const QList<Token>& body, Dialect dialect)
{
    QList<std::pair<QString, QString>> assignments;
    qsizetype i = 0;
    // What stands before BEGIN, such as declarations, is skipped and does not count as an
    // assignment. In a body without BEGIN, i ends beyond the list and the result is empty.
    while (i < body.size() && !body.at(i).Is(u"BEGIN"_s))
        ++i;
    ++i;
    // Goes from statement to statement and stops at the first that is not an assignment of the
    // expected form. Assignments after that one are left out on purpose: the callers ask what is
    // set before anything else happens.
    while (i < body.size()) {
        qsizetype k = i;
        QString name;
        if (dialect == Dialect::TSql) {
            if (!body.at(k).Is(u"SET"_s) || k + 1 >= body.size())
                break;
            ++k;
            // For "SET NOCOUNT ON;" no variable follows, so the name stays empty; the statement is
            // then read to its semicolon but not recorded, and the scan goes on.
            if (body.at(k).kind == Token::Variable && k + 1 < body.size() && body.at(k + 1).IsSymbol(u"="_s)) {
                name = body.at(k).text;
                k += 2;
            }
        } else if (IsIdentifier(body.at(k)) && k + 1 < body.size() && body.at(k + 1).IsSymbol(u":="_s)) {
            name = Identifier(body.at(k), Dialect::PgSql);
            k += 2;
        } else {
            break;
        }
        QStringList value;
        // Strings get their quotes back so that the text 'NULL' is not mistaken for the keyword
        // NULL, and an empty string reads as '' instead of nothing.
        for (; k < body.size() && !body.at(k).IsSymbol(u";"_s); ++k)
            value.append(body.at(k).kind == Token::String ? u'\'' + body.at(k).text + u'\'' : body.at(k).text);
        // An assignment counts only when a semicolon ends it. Without one there is no telling
        // where the value stops, and the scan ends with what it has.
        if (k >= body.size())
            break;
        if (!name.isEmpty())
            assignments.append({name, value.join(u' ')});
        i = k + 1;
    }
    return assignments;
}

// ---------------------------------------------------------------------------
// psql against the server the environment names.

struct PgResult {
    // False until Finish has seen psql end normally with exit code 0, so that each early return on
    // the way is a failure without further ado.
    bool ok = false;
    QString error;
    // Cells are the text psql prints: booleans come as "t" and "f", numbers in decimal, and NULL
    // as kNull. They mean something only while ok is true.
    QList<QStringList> rows;
};

// What psql prints for NULL. An empty text arrives as an empty string, so comparing a cell with
// QString() also shows that the function did not return NULL there.
const QString kNull = u"<NULL>"_s;

// Holds the connection settings and nothing else. Each Run starts its own psql and with it a new
// session, so transactions, locks and temporary objects do not carry over from one Run to the
// next.
class CPsql
{
public:
    // The port alone decides whether a server is named. The host, user and database have defaults,
    // and a missing password is passed on as empty.
    static std::optional<CPsql> FromEnvironment()
    {
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (env.value(u"MORVANE_TEST_PG_PORT"_s).isEmpty())
            return std::nullopt;
        CPsql psql;
        psql.m_host = env.value(u"MORVANE_TEST_PG_HOST"_s, u"127.0.0.1"_s);
        psql.m_port = env.value(u"MORVANE_TEST_PG_PORT"_s);
        psql.m_user = env.value(u"MORVANE_TEST_PG_USER"_s, u"morvane"_s);
        psql.m_password = env.value(u"MORVANE_TEST_PG_PASSWORD"_s);
        psql.m_database = env.value(u"MORVANE_TEST_PG_DATABASE"_s, u"morvane"_s);
        return psql;
    }

    // Starts psql on the script with each value as a psql variable, which
    // the script quotes itself (:'name'); false when it did not start.
    bool Start(QProcess& process, const QString& script, const QList<std::pair<QString, QString>>& vars = {}) const
    {
        // ON_ERROR_STOP makes a failed statement end psql with a non-zero code, which is how
        // Finish notices it. The script is read from standard input because psql fills in :'name'
        // there but not in a command given with -c. -X keeps the user's own psql settings from
        // changing the output, and the separators are control characters that the tests' texts do
        // not contain.
        QStringList args{u"-X"_s, u"-q"_s, u"-A"_s, u"-t"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s,
                         u"-F"_s, QString(QChar(0x1f)), u"-R"_s, QString(QChar(0x1e)),
                         u"-P"_s, u"null="_s + kNull,
                         u"-h"_s, m_host, u"-p"_s, m_port, u"-U"_s, m_user, u"-d"_s, m_database, u"-f"_s, u"-"_s};
        // Each value is one argument of the process and passes through no shell, so blanks, quotes
        // and semicolons in it reach psql unchanged.
        for (const auto& [name, value] : vars)
            args << u"-v"_s << name + u'=' + value;
        // The password goes through the environment and so stays out of the argument list. Notices
        // below warning level are switched off, and the fixed UTF-8 encoding matches toUtf8 below
        // and fromUtf8 in Finish, without which non-ASCII texts could come back changed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, m_password);
        env.insert(u"PGCONNECT_TIMEOUT"_s, u"10"_s);
        env.insert(u"PGOPTIONS"_s, u"-c client_min_messages=warning"_s);
        env.insert(u"PGCLIENTENCODING"_s, u"UTF8"_s);
        process.setProcessEnvironment(env);
        process.start(u"psql"_s, args);
        if (!process.waitForStarted(10000))
            return false;
        process.write(script.toUtf8());
        // Marks the end of the script. Without it psql would wait for more input, and Finish would
        // run into its time limit. The caller keeps the process alive, as the script may still be
        // running when Start returns.
        process.closeWriteChannel();
        return true;
    }

    // Runs the script (see Start); the last result's rows come back.
    PgResult Run(const QString& script, const QList<std::pair<QString, QString>>& vars = {}) const
    {
        PgResult result;
        QProcess process;
        if (!Start(process, script, vars)) {
            result.error = u"psql did not start: "_s + process.errorString();
            return result;
        }
        return Finish(process, script);
    }

    // The rows of a started script once it ends.
    static PgResult Finish(QProcess& process, const QString& script)
    {
        PgResult result;
        // After a minute psql is killed, and the second wait lets it end before the caller
        // destroys the QProcess. The script is passed in only for the error text.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            result.error = u"psql did not finish"_s;
            return result;
        }
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            // The error output and the script are put in by a single arg call, since both can
            // contain "%" signs, as the LIKE patterns used below do.
            result.error = u"psql failed (%1): %2\nscript: %3"_s.arg(process.exitCode())
                               .arg(QString::fromUtf8(process.readAllStandardError()).trimmed(), script);
            return result;
        }
        // Rows end in the record separator, each result in a newline; the
        // values used here hold neither.
        const QStringList records = out.split(QRegularExpression(u"[\\x{1e}\\n]"_s), Qt::SkipEmptyParts);
        // Cells are split with empty ones kept, so column numbers hold even when a text is empty.
        // Empty records are dropped, however, so a row whose only column is empty text does not
        // appear.
        for (const QString& record : records)
            result.rows.append(record.split(QChar(0x1f)));
        result.ok = true;
        return result;
    }

    // The same server and database, logged in as another role.
    CPsql As(const QString& user, const QString& password) const
    {
        // Works on a copy, so the test's own connection keeps its login.
        CPsql other = *this;
        other.m_user = user;
        other.m_password = password;
        return other;
    }

private:
    QString m_host, m_port, m_user, m_password, m_database;
};

// A value no earlier run can have left behind: 12 characters, upper case hex.
QString Unique(QChar first)
{
    QString text(first);
    // bounded(16) gives 0 to 15, which is one digit in base 16, so each round adds exactly one
    // character: the given letter and 11 digits. The result fills the 12 characters the table
    // gives MACs, envelopes and serials, and fresh values let the tests run without clearing the
    // tables.
    while (text.size() < 12)
        text += QString::number(QRandomGenerator::global()->bounded(16), 16).toUpper();
    return text;
}

// The order is that of the last check parameters: the serial comes before the envelope, while
// labels are passed with the envelope before the serial. A failed envelope is {1, 1, 1, 0}, a
// failed serial {1, 1, 0, 1}.
struct Checks {
    int mac1, mac2, sn, asn;
};

// In the order of nKeys, nLeds, nAudio and nDisplay. Store's defaults 1, 2, 3 and 4 differ from
// each other, so that two swapped values would not look alike in a stored row.
struct Words {
    int keys, leds, audio, display;
};

// Turns numbers into the form of psql's cells, so they can be compared with part of a row
// directly.
QStringList ToStrings(std::initializer_list<int> values)
{
    QStringList list;
    for (int v : values)
        list.append(QString::number(v));
    return list;
}

} // namespace

// The tests up to noDynamicSql read only the scripts; those from catalogSignature on need the
// server and are skipped without one. Each server test makes its own phone and envelope values, so
// none depends on rows another has left.
class TstSqlScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // QtTest pairs a test with its rows through the "_data" ending, so the two must be renamed
    // together.
    void scriptsParse_data();
    void scriptsParse();
    void declaration_data();
    void declaration();
    void checkerOnVariants_data();
    void checkerOnVariants();
    void outputsSetOnEveryPath_data();
    void outputsSetOnEveryPath();
    void rerunnable_data();
    void rerunnable();
    void noDynamicSql_data();
    void noDynamicSql();

    // On the server the environment names.
    void catalogSignature_data();
    void catalogSignature();
    void unknownPhone();
    void storeIdentity_data();
    void storeIdentity();
    void macCaseInsensitive();
    void getHash_data();
    void getHash();
    void storeReturnsHash_data();
    void storeReturnsHash();
    void everyStoreAddsResult();
    void textsStoredExactly_data();
    void textsStoredExactly();
    void failedStoreLeavesNothing_data();
    void failedStoreLeavesNothing();
    void passwordStatus_data();
    void passwordStatus();
    void newEnvelopeResetsPassword_data();
    void newEnvelopeResetsPassword();
    void failedPasswordReportIsRecorded();
    void runIdsAsGiven_data();
    void runIdsAsGiven();
    void repeatWhileTheFirstRuns_data();
    void repeatWhileTheFirstRuns();
    void functionsRunAsOwner_data();
    void functionsRunAsOwner();
    void stationRoleOnlyCalls();

private:
    // The helpers below reach the server through m_psql without testing it.
    PgResult Call(const QString& function, const QVariantList& args) const;
    PgResult Store(const QString& mac, const QStringList& labels, Checks checks, Words words = {1, 2, 3, 4}) const;
    // The call of a station that gives the run's identifier.
    PgResult StoreForRun(const QString& mac, const QStringList& labels, const QString& runId) const;
    // The row holds five cells: return value, nError, second MAC, envelope and serial. The last
    // three are in the order in which Store takes its labels.
    PgResult PhoneInfo(const QString& mac) const { return Call(u"sp_getphoneinfo"_s, {mac}); }
    PgResult AddEnvelope(const QString& asn, const QString& hash) const;
    PgResult ResultRows(const QString& mac) const;

    // Set once by initTestCase, and left empty when no server is named. A test that uses it or one
    // of the helpers must start with REQUIRE_SERVER.
    std::optional<CPsql> m_psql;
};

// A macro and not a function because QSKIP returns from the function it stands in; inside a helper
// it would leave only the helper and the test would go on. The same holds for QFAIL in PG_OK.
#define REQUIRE_SERVER()                                                                                       \
    do {                                                                                                       \
        if (!m_psql)                                                                                           \
            QSKIP("no PostgreSQL named: eval \"$(tools/start-postgres.sh)\" sets MORVANE_TEST_PG_*");           \
    } while (false)

// Fails the test when the psql run failed.
#define PG_OK(expression)                                                                                      \
    do {                                                                                                       \
        const PgResult pgOk_ = (expression);                                                                   \
        if (!pgOk_.ok)                                                                                         \
            QFAIL(qPrintable(pgOk_.error));                                                                    \
    } while (false)

// Three outcomes: without a server the later tests skip, or this one fails if the environment
// demands a server; with one named, psql and a first query must work. A failure here keeps QtTest
// from running the other tests.
void TstSqlScripts::initTestCase()
{
    QVERIFY2(QDir(QStringLiteral(MORVANE_SQL_DIR)).exists(), MORVANE_SQL_DIR);
    m_psql = CPsql::FromEnvironment();
    // For runs in which a skipped server test must not go unnoticed.
    if (!m_psql && !qEnvironmentVariableIsEmpty("MORVANE_TEST_PG_REQUIRED"))
        QFAIL("MORVANE_TEST_PG_REQUIRED is set but no PostgreSQL server was started for the test");
    if (!m_psql)
        return;
    // A server that is named but cannot be reached is a failure, not a skip.
    QVERIFY2(!QStandardPaths::findExecutable(u"psql"_s).isEmpty(), "MORVANE_TEST_PG_PORT is set but psql is missing");
    // Shows that the login works and also that Finish takes psql's output apart as expected: one
    // row with one cell.
    const PgResult probe = m_psql->Run(u"SELECT 1;"_s);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    QCOMPARE(probe.rows, QList<QStringList>{{u"1"_s}});
}

PgResult TstSqlScripts::Call(const QString& function, const QVariantList& args) const
{
    // Each argument becomes a psql variable a0, a1 and so on, written :'a0' in the statement.
    // Call("sp_gethash", {asn}) sends SELECT * FROM sp_gethash(:'a0'); and psql puts in the quoted
    // value. Numbers go as quoted literals too, which the server converts to the parameter's type.
    QStringList markers;
    QList<std::pair<QString, QString>> vars;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString name = u"a%1"_s.arg(i);
        markers.append(u":'"_s + name + u'\'');
        vars.append({name, args.at(i).toString()});
    }
    PgResult result = m_psql->Run(u"SELECT * FROM %1(%2);"_s.arg(function, markers.join(u", "_s)), vars);
    // These functions answer with exactly one row. Making anything else a failure here lets the
    // tests use rows.first() after PG_OK without a check of their own.
    if (result.ok && result.rows.size() != 1) {
        result.ok = false;
        result.error = u"%1 gave %2 rows"_s.arg(function).arg(result.rows.size());
    }
    return result;
}

// labels: second MAC, envelope, serial.
PgResult TstSqlScripts::Store(const QString& mac, const QStringList& labels, Checks checks, Words words) const
{
    // Passes twelve inputs and leaves strRunID to its default, as callers without a run identifier
    // do. The measured words come before the checks, and a label missing from the list is sent as
    // empty text.
    return Call(u"sp_storetestresults"_s,
                {mac, labels.value(0), labels.value(1), labels.value(2), words.keys, words.leds, words.audio,
                 words.display, checks.mac1, checks.mac2, checks.sn, checks.asn});
}

PgResult TstSqlScripts::StoreForRun(const QString& mac, const QStringList& labels, const QString& runId) const
{
    // The checks are fixed at 1 and the words at 1 to 4, since its tests are about the identifier,
    // the thirteenth input.
    return Call(u"sp_storetestresults"_s, {mac, labels.value(0), labels.value(1), labels.value(2), 1, 2, 3, 4, 1, 1, 1,
                                           1, runId});
}

PgResult TstSqlScripts::AddEnvelope(const QString& asn, const QString& hash) const
{
    // Writes to the table directly with the test's own login, not through one of the four
    // functions.
    return m_psql->Run(u"INSERT INTO envelopes (asn, pwd_hash) VALUES (:'asn', :'hash');"_s,
                       {{u"asn"_s, asn}, {u"hash"_s, hash}});
}

PgResult TstSqlScripts::ResultRows(const QString& mac) const
{
    // Thirteen cells: 0 to 3 the MAC and the labels, 4 to 7 the words, 8 to 11 the checks, 12
    // whether a time was stored. The MAC is compared with its case, so it has to be given as it
    // was stored.
    return m_psql->Run(u"SELECT mac, mac2, asn, sn, keys, leds, audio, display, is_mac1_ok, is_mac2_ok, is_sn_ok, "
                       "is_asn_ok, tested_at IS NOT NULL FROM test_results WHERE mac = :'mac' ORDER BY id;"_s,
                       {{u"mac"_s, mac}});
}

// ---------------------------------------------------------------------------

void TstSqlScripts::scriptsParse_data()
{
    // Three scripts for each dialect. rerunnable_data takes the same rows, so a script added here
    // is checked by both tests.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("dialect");
    QTest::newRow("mssql schema") << u"mssql/schema.sql"_s << int(Dialect::TSql);
    QTest::newRow("mssql procedures") << u"mssql/procedures.sql"_s << int(Dialect::TSql);
    QTest::newRow("postgresql schema") << u"postgresql/schema.sql"_s << int(Dialect::PgSql);
    QTest::newRow("postgresql functions") << u"postgresql/functions.sql"_s << int(Dialect::PgSql);
    QTest::newRow("mssql grants") << u"mssql/grants.sql"_s << int(Dialect::TSql);
    QTest::newRow("postgresql grants") << u"postgresql/grants.sql"_s << int(Dialect::PgSql);
}

void TstSqlScripts::scriptsParse()
{
    QFETCH(QString, file);
    QFETCH(int, dialect);
    QString error;
    const auto tokens = ReadTokens(ScriptPath(file), Dialect(dialect), &error);
    QVERIFY2(tokens, qPrintable(error));
    QVERIFY(!tokens->isEmpty());
    // A schema or grants script may well declare nothing: the list is then empty and the loop
    // below has nothing to object to.
    const auto declarations = Dialect(dialect) == Dialect::TSql ? ParseTSql(*tokens, &error) : ParsePg(*tokens, &error);
    QVERIFY2(declarations, qPrintable(error));
    // Only the four calls are declared, nothing the station does not bind.
    for (const Declaration& d : *declarations) {
        // The comparison is exact, so a procedure spelt in another case counts as unknown here
        // even though SQL Server might accept the call.
        bool known = false;
        for (const Procedure& p : Procedures())
            known = known || d.name == DeclaredName(p, Dialect(dialect));
        QVERIFY2(known, qPrintable(u"%1 declares %2 at line %3"_s.arg(file, d.name).arg(d.line)));
    }
}

void TstSqlScripts::declaration_data()
{
    // Eight rows, the four procedures in both dialects. outputsSetOnEveryPath uses them too.
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("procedure");
    for (const Procedure& p : Procedures()) {
        QTest::addRow("mssql %s", qPrintable(p.name)) << int(Dialect::TSql) << p.name;
        QTest::addRow("postgresql %s", qPrintable(p.name)) << int(Dialect::PgSql) << p.name;
    }
}

void TstSqlScripts::declaration()
{
    QFETCH(int, dialect);
    QFETCH(QString, procedure);
    const QString text = ReadScript(ProcedureFile(Dialect(dialect)));
    QVERIFY(!text.isEmpty());
    // Comparing with an empty string instead of testing for emptiness makes a failure print the
    // position and both lists.
    QCOMPARE(CheckDeclaration(text, Dialect(dialect), *FindProcedure(procedure)), QString());
}

// The checker itself, on the real scripts with one change each: what changes
// a position's meaning must be found, what the server takes as the same must not.
void TstSqlScripts::checkerOnVariants_data()
{
    // The text in "from" must occur in the script to the letter, blanks and line ends included,
    // and its first occurrence is replaced. Rows therefore carry a neighbouring line where the
    // same parameter exists in several procedures, so that the change lands in the one being
    // checked.
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("accepted");

    const int ms = int(Dialect::TSql);
    // With strSN gone, strMAC moves up: position 4 is declared "@strMAC nvarchar(12)" where
    // "@strSN nvarchar(12) OUTPUT" is expected.
    QTest::newRow("mssql missing") << ms << u"sp_GetPhoneInfo"_s << u"    @strSN nvarchar(12) OUTPUT,\n"_s
                                   << QString() << false;
    // The fifteen known positions still agree; only the comparison up to the longer list's end
    // finds position 16, declared "@nSpare int" and expected "(none)".
    QTest::newRow("mssql extra at the end")
        << ms << u"sp_StoreTestResults"_s << u"    @nIsASNOK int,\n    @strRunID nvarchar(36) = NULL\n"_s
        << u"    @nIsASNOK int,\n    @strRunID nvarchar(36) = NULL,\n    @nSpare int\n"_s << false;
    QTest::newRow("mssql run without its default")
        << ms << u"sp_StoreTestResults"_s << u"    @nIsASNOK int,\n    @strRunID nvarchar(36) = NULL\n"_s
        << u"    @nIsASNOK int,\n    @strRunID nvarchar(36)\n"_s << false;
    QTest::newRow("mssql run too short") << ms << u"sp_SetPasswordStatus"_s
                                         << u"    @bIsPwdSet int,\n    @strRunID nvarchar(36) = NULL\n"_s
                                         << u"    @bIsPwdSet int,\n    @strRunID nvarchar(32) = NULL\n"_s << false;
    QTest::newRow("mssql run before the password")
        << ms << u"sp_SetPasswordStatus"_s << u"    @bIsPwdSet int,\n    @strRunID nvarchar(36) = NULL\n"_s
        << u"    @strRunID nvarchar(36) = NULL,\n    @bIsPwdSet int\n"_s << false;
    QTest::newRow("mssql extra at the start")
        << ms << u"sp_GetHash"_s << u"sp_GetHash\n    @nError int OUTPUT,\n"_s
        << u"sp_GetHash\n    @nStatus int OUTPUT,\n    @nError int OUTPUT,\n"_s << false;
    // Both parameters have the same type, size and direction, so nothing but the names can reveal
    // the swap. The same goes for the integers in the next row.
    QTest::newRow("mssql texts swapped")
        << ms << u"sp_GetPhoneInfo"_s << u"    @strASN nvarchar(12) OUTPUT,\n    @strSN nvarchar(12) OUTPUT,\n"_s
        << u"    @strSN nvarchar(12) OUTPUT,\n    @strASN nvarchar(12) OUTPUT,\n"_s << false;
    QTest::newRow("mssql integers swapped")
        << ms << u"sp_StoreTestResults"_s << u"    @nLeds int,\n    @nAudio int,\n"_s
        << u"    @nAudio int,\n    @nLeds int,\n"_s << false;
    QTest::newRow("mssql varchar for nvarchar")
        << ms << u"sp_GetHash"_s << u"    @strASN nvarchar(12)\nAS"_s << u"    @strASN varchar(12)\nAS"_s << false;
    QTest::newRow("mssql size") << ms << u"sp_GetPhoneInfo"_s << u"@strMAC2 nvarchar(12) OUTPUT"_s
                                << u"@strMAC2 nvarchar(13) OUTPUT"_s << false;
    QTest::newRow("mssql bit for int") << ms << u"sp_SetPasswordStatus"_s << u"    @bIsPwdSet int,\n"_s
                                       << u"    @bIsPwdSet bit,\n"_s << false;
    QTest::newRow("mssql status not OUTPUT")
        << ms << u"sp_SetPasswordStatus"_s << u"sp_SetPasswordStatus\n    @nError int OUTPUT,"_s
        << u"sp_SetPasswordStatus\n    @nError int,"_s << false;
    QTest::newRow("mssql input made OUTPUT")
        << ms << u"sp_GetPhoneInfo"_s << u"    @strMAC nvarchar(12)\nAS"_s << u"    @strMAC nvarchar(12) OUTPUT\nAS"_s
        << false;
    QTest::newRow("mssql renamed") << ms << u"sp_StoreTestResults"_s << u"@nIsSNOK int"_s << u"@nIsSerialOK int"_s
                                   << false;
    QTest::newRow("mssql default") << ms << u"sp_StoreTestResults"_s << u"@nDisplay int,"_s
                                   << u"@nDisplay int = 0,"_s << false;
    // Fails in the parser, not in the comparison: without the comma the list ends after @nKeys,
    // and @nLeds stands where AS should be.
    QTest::newRow("mssql missing comma") << ms << u"sp_StoreTestResults"_s << u"    @nKeys int,\n"_s
                                         << u"    @nKeys int\n"_s << false;
    QTest::newRow("mssql procedure renamed") << ms << u"sp_GetHash"_s << u"dbo.sp_GetHash"_s
                                             << u"dbo.sp_GetPwdHash"_s << false;
    QTest::newRow("mssql declared twice")
        << ms << u"sp_GetHash"_s << u"CREATE OR ALTER PROCEDURE dbo.sp_StoreTestResults"_s
        << u"CREATE OR ALTER PROCEDURE dbo.sp_GetHash @nError int OUTPUT AS RETURN 0;\nGO\n"
           "CREATE OR ALTER PROCEDURE dbo.sp_StoreTestResults"_s
        << false;
    QTest::newRow("mssql spelt differently")
        << ms << u"sp_StoreTestResults"_s << u"    @nKeys int,\n    @nLeds int,\n"_s
        << u"    @nKeys INTEGER,\n    @nLeds [int] ,\n"_s << true;
    // Brackets, parentheses, OUT for OUTPUT, AS before a type, blanks in the size, a comment and
    // WITH RECOMPILE at once. "@strPwdHash AS NVARCHAR ( 255 ) OUTPUT" must still come out as
    // "@strPwdHash nvarchar(255) OUTPUT".
    QTest::newRow("mssql parenthesized list")
        << ms << u"sp_GetHash"_s << u"dbo.sp_GetHash\n    @nError int OUTPUT,\n    @strPwdHash nvarchar(255) OUTPUT,\n"
                                    "    @strASN nvarchar(12)\nAS"_s
        << u"[dbo].[sp_GetHash] (\n    @nError INT OUT, -- status\n    @strPwdHash AS NVARCHAR ( 255 ) OUTPUT,\n"
           "    @strASN nvarchar(12))\nWITH RECOMPILE\nAS"_s
        << true;

    const int pg = int(Dialect::PgSql);
    QTest::newRow("postgresql no return value")
        << pg << u"sp_GetHash"_s << u"sp_gethash(\n    OUT \"RETURN_VALUE\" integer,\n"_s << u"sp_gethash(\n"_s
        << false;
    QTest::newRow("postgresql missing")
        << pg << u"sp_StoreTestResults"_s << u"    IN \"nDisplay\" integer,\n"_s << QString() << false;
    // The end of sp_setpasswordstatus's list, closing parenthesis included, shared by the rows
    // that change it. bIsPwdSet makes it distinct from the end of sp_storetestresults's list,
    // which has a strRunID as well.
    const QString pgRun = u"    IN \"bIsPwdSet\" integer,\n    IN \"strRunID\" varchar(36) DEFAULT NULL)"_s;
    QTest::newRow("postgresql extra")
        << pg << u"sp_SetPasswordStatus"_s << pgRun
        << u"    IN \"bIsPwdSet\" integer,\n    IN \"strRunID\" varchar(36) DEFAULT NULL,\n    IN \"nSpare\" integer)"_s
        << false;
    QTest::newRow("postgresql run without its default")
        << pg << u"sp_SetPasswordStatus"_s << pgRun
        << u"    IN \"bIsPwdSet\" integer,\n    IN \"strRunID\" varchar(36))"_s << false;
    QTest::newRow("postgresql run missing")
        << pg << u"sp_SetPasswordStatus"_s << pgRun << u"    IN \"bIsPwdSet\" integer)"_s << false;
    QTest::newRow("postgresql run's default with =")
        << pg << u"sp_SetPasswordStatus"_s << pgRun
        << u"    IN \"bIsPwdSet\" integer,\n    IN \"strRunID\" varchar(36) = NULL)"_s << true;
    QTest::newRow("postgresql swapped") << pg << u"sp_StoreTestResults"_s
                                        << u"    IN \"nKeys\" integer,\n    IN \"nLeds\" integer,\n"_s
                                        << u"    IN \"nLeds\" integer,\n    IN \"nKeys\" integer,\n"_s << false;
    QTest::newRow("postgresql bigint") << pg << u"sp_StoreTestResults"_s << u"IN \"nAudio\" integer"_s
                                       << u"IN \"nAudio\" bigint"_s << false;
    QTest::newRow("postgresql size") << pg << u"sp_GetPhoneInfo"_s << u"OUT \"strSN\" varchar(12)"_s
                                     << u"OUT \"strSN\" varchar(13)"_s << false;
    QTest::newRow("postgresql output made input")
        << pg << u"sp_GetPhoneInfo"_s << u"OUT \"strASN\" varchar(12)"_s << u"IN \"strASN\" varchar(12)"_s << false;
    // The line with strMAC is included because sp_gethash also has a strPwdHash output; the pair
    // of lines picks out sp_storetestresults.
    QTest::newRow("postgresql INOUT")
        << pg << u"sp_StoreTestResults"_s << u"OUT \"strPwdHash\" varchar(255),\n    IN \"strMAC\""_s
        << u"INOUT \"strPwdHash\" varchar(255),\n    IN \"strMAC\""_s << false;
    // Unquoted, nError is kept by the server as nerror and no longer equals the table's name. The
    // parameter names in the PostgreSQL script therefore have to stay quoted.
    QTest::newRow("postgresql unquoted name folds")
        << pg << u"sp_GetHash"_s << u"sp_gethash(\n    OUT \"RETURN_VALUE\" integer,\n    OUT \"nError\" integer"_s
        << u"sp_gethash(\n    OUT \"RETURN_VALUE\" integer,\n    OUT nError integer"_s << false;
    // The reverse case: in quotes the function keeps its capitals, and a search for the lower-case
    // sp_gethash does not find it.
    QTest::newRow("postgresql function name quoted")
        << pg << u"sp_GetHash"_s << u"FUNCTION sp_gethash("_s << u"FUNCTION \"sp_GetHash\"("_s << false;
    QTest::newRow("postgresql default") << pg << u"sp_SetPasswordStatus"_s << u"IN \"bIsPwdSet\" integer,"_s
                                        << u"IN \"bIsPwdSet\" integer DEFAULT 0,"_s << false;
    // Without a mode the parameter counts as IN; "character varying (12)" is read as varchar(12)
    // and pg_catalog.int4 as integer, so the list equals the expected one.
    QTest::newRow("postgresql spelt differently")
        << pg << u"sp_SetPasswordStatus"_s
        << u"    IN \"strMAC\" varchar(12),\n    IN \"bIsPwdSet\" integer,"_s
        << u"    \"strMAC\" character varying (12), -- the phone\n    IN \"bIsPwdSet\" pg_catalog.int4,"_s << true;
    QTest::newRow("postgresql schema-qualified name")
        << pg << u"sp_GetHash"_s << u"FUNCTION sp_gethash("_s << u"FUNCTION public.SP_GETHASH ("_s << true;
}

void TstSqlScripts::checkerOnVariants()
{
    QFETCH(int, dialect);
    QFETCH(QString, procedure);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, accepted);
    QString text = ReadScript(ProcedureFile(Dialect(dialect)));
    const qsizetype at = text.indexOf(from);
    // When the script is reworded, a row whose text is no longer in it fails here instead of
    // checking a script without the intended change.
    QVERIFY2(at >= 0, qPrintable(u"the script no longer holds: "_s + from));
    text.replace(at, from.size(), to);
    const QString problem = CheckDeclaration(text, Dialect(dialect), *FindProcedure(procedure));
    if (accepted)
        QCOMPARE(problem, QString());
    else
        QVERIFY2(!problem.isEmpty(), "the changed declaration passed");
}

// Every output is given a value (never NULL) before anything else the body
// does, so whichever way it goes no output comes back NULL or unset.
void TstSqlScripts::outputsSetOnEveryPath_data()
{
    declaration_data();
}

void TstSqlScripts::outputsSetOnEveryPath()
{
    QFETCH(int, dialect);
    QFETCH(QString, procedure);
    const Procedure& p = *FindProcedure(procedure);
    QString error;
    const auto declarations = Parse(ReadScript(ProcedureFile(Dialect(dialect))), Dialect(dialect), &error);
    QVERIFY2(declarations, qPrintable(error));
    const Declaration* d = nullptr;
    // Keeps the match across the remaining rounds: d changes only when a name fits. It points into
    // declarations, which must therefore live as long as d is used.
    for (const Declaration& each : *declarations)
        d = each.name.compare(DeclaredName(p, Dialect(dialect)), Qt::CaseInsensitive) == 0 ? &each : d;
    QVERIFY(d);
    QVERIFY(!d->body.isEmpty());

    // T-SQL variables carry the "@" in their token, PL/pgSQL names do not; the expected names have
    // to look like the assigned ones.
    const QString prefix = Dialect(dialect) == Dialect::TSql ? u"@"_s : QString();
    QStringList outputs;
    // In PostgreSQL the return value is a variable to be assigned like the other outputs. T-SQL
    // has no parameter for it, so there is nothing to look for.
    if (Dialect(dialect) == Dialect::PgSql)
        outputs.append(u"RETURN_VALUE"_s);
    for (const Param& param : p.params) {
        if (param.dir == Dir::Out)
            outputs.append(prefix + param.name);
    }
    QStringList assigned;
    for (const auto& [name, value] : OpeningAssignments(d->body, Dialect(dialect))) {
        // Only a value that is the bare keyword is refused; the text 'NULL' comes with its quotes
        // and passes.
        QVERIFY2(value.compare(u"NULL"_s, Qt::CaseInsensitive) != 0, qPrintable(name + u" starts as NULL"_s));
        assigned.append(name);
        // The callers read a return value of 0 as a call that went through; failures are reported
        // in nError, as the server tests below expect.
        if (name == u"RETURN_VALUE"_s)
            QCOMPARE(value, u"0"_s);
    }
    for (const QString& output : std::as_const(outputs))
        QVERIFY2(assigned.contains(output), qPrintable(output + u" is not set at the start"_s));

    // Nor is any output set to NULL later on.
    const QList<Token>& b = d->body;
    const QString assign = Dialect(dialect) == Dialect::TSql ? u"="_s : u":="_s;
    // Looks at three tokens at a time for name, assignment and NULL, wherever they stand in the
    // body. It thus also sees "SELECT @x = NULL", not only SET, but not a NULL that comes out of
    // an expression or a query.
    for (qsizetype i = 0; i + 2 < b.size(); ++i) {
        const QString name = b.at(i).kind == Token::Variable ? b.at(i).text : Identifier(b.at(i), Dialect::PgSql);
        if (outputs.contains(name) && b.at(i + 1).IsSymbol(assign))
            QVERIFY2(!b.at(i + 2).Is(u"NULL"_s), qPrintable(u"%1 set to NULL"_s.arg(name)));
    }
}

// Each script runs again over its own result: objects are created only when
// missing, procedures and functions replaced.
void TstSqlScripts::rerunnable_data()
{
    scriptsParse_data();
}

void TstSqlScripts::rerunnable()
{
    QFETCH(QString, file);
    QFETCH(int, dialect);
    QString error;
    const auto tokens = ReadTokens(ScriptPath(file), Dialect(dialect), &error);
    QVERIFY2(tokens, qPrintable(error));
    const QList<Token>& t = *tokens;
    // Counted so that a script in which no CREATE was recognised fails at the end instead of
    // passing unchecked.
    int creates = 0;
    qsizetype batchStart = 0; // T-SQL: the first token after the last GO
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i).Is(u"GO"_s))
            batchStart = i + 1;
        if (!t.at(i).Is(u"CREATE"_s))
            continue;
        // The privilege of that name, in GRANT CREATE ON or REVOKE CREATE ON.
        if (i > 0 && (t.at(i - 1).Is(u"GRANT"_s) || t.at(i - 1).Is(u"REVOKE"_s) || t.at(i - 1).IsSymbol(u","_s)))
            continue;
        ++creates;
        const QString where = u"%1 line %2"_s.arg(file).arg(t.at(i).line);
        qsizetype k = i + 1;
        // OR ALTER belongs to T-SQL and OR REPLACE to PostgreSQL; either is stepped over here, and
        // the branches below demand the right one.
        const bool orAlter = k + 1 < t.size() && t.at(k).Is(u"OR"_s) && t.at(k + 1).Is(u"ALTER"_s);
        const bool orReplace = k + 1 < t.size() && t.at(k).Is(u"OR"_s) && t.at(k + 1).Is(u"REPLACE"_s);
        if (orAlter || orReplace)
            k += 2;
        // Index options stand between CREATE and the kind: for CREATE UNIQUE INDEX, k moves on to
        // INDEX.
        while (k < t.size() && (t.at(k).Is(u"UNIQUE"_s) || t.at(k).Is(u"CLUSTERED"_s) || t.at(k).Is(u"NONCLUSTERED"_s)))
            ++k;
        QVERIFY2(k < t.size(), qPrintable(where));
        const QString kind = t.at(k).text.toUpper();
        if (Dialect(dialect) == Dialect::TSql) {
            if (kind == u"TABLE"_s || kind == u"INDEX"_s || kind == u"ROLE"_s) {
                // T-SQL has no IF NOT EXISTS for these, so the batch has to open with an IF. Only
                // the batch's first token is looked at, not the condition.
                QVERIFY2(t.at(batchStart).Is(u"IF"_s), qPrintable(where + u": CREATE "_s + kind + u" without IF"_s));
            } else if (kind == u"PROC"_s || kind == u"PROCEDURE"_s || kind == u"FUNCTION"_s || kind == u"VIEW"_s) {
                QVERIFY2(orAlter, qPrintable(where + u": CREATE without OR ALTER"_s));
                // SQL Server accepts CREATE PROCEDURE only at the start of a batch, so a GO must
                // come right before it, or the script's beginning.
                QVERIFY2(batchStart == i, qPrintable(where + u": not the first statement of its batch"_s));
            } else {
                // A kind not listed fails instead of passing, so that whoever adds one has to
                // decide here what makes it repeatable. The PostgreSQL branch does the same.
                QFAIL(qPrintable(where + u": CREATE "_s + kind + u" is not known to run again"_s));
            }
        } else {
            if (kind == u"TABLE"_s || kind == u"INDEX"_s || kind == u"SEQUENCE"_s || kind == u"SCHEMA"_s) {
                // The three words must follow the kind directly, which is where PostgreSQL's
                // grammar has them.
                QVERIFY2(k + 3 < t.size() && t.at(k + 1).Is(u"IF"_s) && t.at(k + 2).Is(u"NOT"_s)
                             && t.at(k + 3).Is(u"EXISTS"_s),
                         qPrintable(where + u": CREATE "_s + kind + u" without IF NOT EXISTS"_s));
            } else if (kind == u"FUNCTION"_s || kind == u"PROCEDURE"_s || kind == u"VIEW"_s) {
                QVERIFY2(orReplace, qPrintable(where + u": CREATE without OR REPLACE"_s));
            } else {
                QFAIL(qPrintable(where + u": CREATE "_s + kind + u" is not known to run again"_s));
            }
        }
    }
    // The PostgreSQL grants script may have no CREATE that is visible here. Anything inside a $$
    // body is a single token and is neither checked nor counted.
    QVERIFY2(creates > 0 || file.endsWith(u"postgresql/grants.sql"_s), "the script creates nothing");
}

// Values are bound, never pasted into a statement that is then run.
void TstSqlScripts::noDynamicSql_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("procedure");
    for (const Procedure& p : Procedures()) {
        QTest::addRow("mssql %s", qPrintable(p.name)) << int(Dialect::TSql) << p.name;
        QTest::addRow("postgresql %s", qPrintable(p.name)) << int(Dialect::PgSql) << p.name;
    }
}

void TstSqlScripts::noDynamicSql()
{
    QFETCH(int, dialect);
    QFETCH(QString, procedure);
    // The words are compared with whole Word tokens, so one in a comment or a string does no harm.
    // In T-SQL this also rules out calling another procedure with EXEC from within the body.
    const QStringList forbidden = Dialect(dialect) == Dialect::TSql
        ? QStringList{u"EXEC"_s, u"EXECUTE"_s, u"sp_executesql"_s, u"OPENQUERY"_s, u"OPENROWSET"_s}
        : QStringList{u"EXECUTE"_s, u"format"_s, u"quote_literal"_s, u"quote_ident"_s, u"dblink"_s};
    QString error;
    const auto declarations = Parse(ReadScript(ProcedureFile(Dialect(dialect))), Dialect(dialect), &error);
    QVERIFY2(declarations, qPrintable(error));
    int bodies = 0;
    for (const Declaration& d : *declarations) {
        if (d.name.compare(DeclaredName(*FindProcedure(procedure), Dialect(dialect)), Qt::CaseInsensitive) != 0)
            continue;
        ++bodies;
        QVERIFY(!d.body.isEmpty());
        for (const Token& token : d.body) {
            for (const QString& word : forbidden)
                QVERIFY2(!token.Is(word),
                         qPrintable(u"%1 uses %2 (line %3 of its body)"_s.arg(d.name, word).arg(token.line)));
        }
    }
    // Without this count a misspelt or missing procedure would pass, as the loop would have had no
    // body to look at.
    QCOMPARE(bodies, 1);
}

// ---------------------------------------------------------------------------

void TstSqlScripts::catalogSignature_data()
{
    QTest::addColumn<QString>("procedure");
    for (const Procedure& p : Procedures())
        QTest::newRow(qPrintable(p.name)) << p.name;
}

// The functions as the server has them, not only as the file says.
void TstSqlScripts::catalogSignature()
{
    REQUIRE_SERVER();
    QFETCH(QString, procedure);
    const QString name = procedure.toLower();
    const PgResult count = m_psql->Run(u"SELECT count(*) FROM pg_proc WHERE proname = :'f';"_s, {{u"f"_s, name}});
    PG_OK(count);
    QCOMPARE(count.rows, QList<QStringList>{{u"1"_s}}); // no overload to pick the wrong one
    // The three catalog arrays are unnested side by side, and the ordinality keeps them in
    // declared order. Modes other than 'i' and 'o' come through as their letter and so differ from
    // the expected list; INOUT, for one, would show as "b".
    const PgResult args = m_psql->Run(
        u"SELECT CASE a.m WHEN 'o' THEN 'OUT' WHEN 'i' THEN 'IN' ELSE a.m::text END, a.n, format_type(a.t, NULL) "
        "FROM pg_proc p, unnest(p.proargmodes, p.proargnames, p.proallargtypes) WITH ORDINALITY AS a(m, n, t, i) "
        "WHERE p.proname = :'f' ORDER BY a.i;"_s,
        {{u"f"_s, name}});
    PG_OK(args);
    QStringList declared;
    for (const QStringList& row : args.rows) {
        QCOMPARE(row.size(), 3);
        // The server writes the type as "character varying", so it is split at blanks into the
        // words CanonicalPgType takes. "OUT", "strMAC2" and that type become "OUT strMAC2
        // varchar".
        declared.append(row.at(0) + u' ' + row.at(1) + u' '
                        + CanonicalPgType(row.at(2).split(u' '), QString()));
    }
    const QString problem = Differences(declared, ExpectedPg(*FindProcedure(procedure), false), 0);
    QCOMPARE(problem, QString());
    // The parameters a caller may leave off, the last ones: a caller that
    // knows no run identifier still finds the function.
    int defaults = 0;
    // One each for sp_StoreTestResults and sp_SetPasswordStatus, none for the other two.
    for (const Param& p : FindProcedure(procedure)->params)
        defaults += p.defaultValue.isEmpty() ? 0 : 1;
    const PgResult given = m_psql->Run(u"SELECT pronargdefaults FROM pg_proc WHERE proname = :'f';"_s, {{u"f"_s, name}});
    PG_OK(given);
    QCOMPARE(given.rows, QList<QStringList>{{QString::number(defaults)}});
}

void TstSqlScripts::unknownPhone()
{
    REQUIRE_SERVER();
    const PgResult info = PhoneInfo(Unique(u'U'));
    PG_OK(info);
    // An unknown phone is an answer, not a failed call: the return value stays 0, nError is -1 and
    // the three texts are empty, where a NULL would show as kNull.
    QCOMPARE(info.rows.first(), (QStringList{u"0"_s, u"-1"_s, QString(), QString(), QString()}));
}

void TstSqlScripts::storeIdentity_data()
{
    QTest::addColumn<bool>("onRecord");
    QTest::addColumn<int>("mac1");
    QTest::addColumn<int>("mac2");
    QTest::addColumn<int>("sn");
    QTest::addColumn<int>("asn");
    QTest::addColumn<bool>("takesLabels");

    QTest::newRow("new phone, all checks pass") << false << 1 << 1 << 1 << 1 << true;
    QTest::newRow("new phone, MAC1 fails") << false << 0 << 1 << 1 << 1 << false;
    QTest::newRow("new phone, MAC2 fails") << false << 1 << 0 << 1 << 1 << false;
    QTest::newRow("new phone, SN fails") << false << 1 << 1 << 0 << 1 << false;
    QTest::newRow("new phone, envelope fails") << false << 1 << 1 << 1 << 0 << false;
    // A check counts as passed only when it is exactly 1; 2 must not be taken for true.
    QTest::newRow("new phone, a check neither 0 nor 1") << false << 1 << 2 << 1 << 1 << false;
    QTest::newRow("phone on record, all checks pass") << true << 1 << 1 << 1 << 1 << true;
    QTest::newRow("phone on record, SN fails") << true << 1 << 1 << 0 << 1 << false;
    QTest::newRow("phone on record, envelope fails") << true << 1 << 1 << 1 << 0 << false;
}

void TstSqlScripts::storeIdentity()
{
    REQUIRE_SERVER();
    QFETCH(bool, onRecord);
    QFETCH(int, mac1);
    QFETCH(int, mac2);
    QFETCH(int, sn);
    QFETCH(int, asn);
    QFETCH(bool, takesLabels);

    const QString mac = Unique(u'A');
    const QStringList oldLabels{Unique(u'M'), Unique(u'E'), Unique(u'S')};
    const QStringList newLabels{Unique(u'M'), Unique(u'E'), Unique(u'S')};
    if (onRecord) {
        const PgResult first = Store(mac, oldLabels, {1, 1, 1, 1});
        PG_OK(first);
        QCOMPARE(first.rows.first().mid(0, 2), (QStringList{u"0"_s, u"0"_s}));
    }
    const PgResult stored = Store(mac, newLabels, {mac1, mac2, sn, asn});
    PG_OK(stored);
    // A failed check is not a failed store: nError is 0 for every row of this test. The hash is
    // empty because the envelope label is fresh and was never added to envelopes.
    QCOMPARE(stored.rows.first(), (QStringList{u"0"_s, u"0"_s, QString()})); // no envelope on record

    const PgResult info = PhoneInfo(mac);
    PG_OK(info);
    // New labels are taken over only when the four checks pass. Otherwise a phone on record keeps
    // its old ones, and a new phone is not recorded, which reads like an unknown one.
    if (takesLabels)
        QCOMPARE(info.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + newLabels);
    else if (onRecord)
        QCOMPARE(info.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + oldLabels);
    else
        QCOMPARE(info.rows.first(), (QStringList{u"0"_s, u"-1"_s, QString(), QString(), QString()}));

    const PgResult results = ResultRows(mac);
    PG_OK(results);
    // The result row is added whatever the checks say, also for a phone that was not recorded; the
    // last row must hold the four checks as given.
    QCOMPARE(results.rows.size(), onRecord ? 2 : 1);
    QCOMPARE(results.rows.last().mid(8, 4), ToStrings({mac1, mac2, sn, asn}));
}

void TstSqlScripts::macCaseInsensitive()
{
    REQUIRE_SERVER();
    // The letters "Ab" guarantee both cases even if the random part has digits only, so the
    // upper-case and lower-case forms used below both differ from what was stored. The length
    // stays at 12.
    const QString mac = u"Ab"_s + Unique(u'C').mid(2).toLower();
    const QStringList first{Unique(u'M'), Unique(u'E'), Unique(u'S')};
    PG_OK(Store(mac, first, {1, 1, 1, 1}));

    PgResult info = PhoneInfo(mac.toUpper());
    PG_OK(info);
    QCOMPARE(info.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + first);

    // The same phone read in the other case is updated, not added.
    const QStringList second{Unique(u'M'), Unique(u'E'), Unique(u'S')};
    PG_OK(Store(mac.toUpper(), second, {1, 1, 1, 1}));
    info = PhoneInfo(mac.toLower());
    PG_OK(info);
    QCOMPARE(info.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + second);
    // Counted regardless of case, so a second record under the other spelling would show as 2.
    const PgResult phones = m_psql->Run(u"SELECT count(*) FROM phones WHERE lower(mac) = lower(:'mac');"_s,
                                        {{u"mac"_s, mac}});
    PG_OK(phones);
    QCOMPARE(phones.rows, QList<QStringList>{{u"1"_s}});
}

void TstSqlScripts::getHash_data()
{
    QTest::addColumn<bool>("onRecord");
    QTest::addColumn<bool>("otherCase");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<int>("error");

    // Holds dollars, both kinds of quotes, a semicolon and braces, which any step that quotes or
    // splits text on the way would be likely to change.
    const QString crypt = u"$6$rounds=5000$Ab;c'd\"e}{$Zx/9.QwErTy"_s;
    QTest::newRow("on record") << true << false << crypt << 0;
    QTest::newRow("on record, asked in lower case") << true << true << crypt << 0;
    // The full size strPwdHash has in the table above; a hash cut short would not compare equal.
    QTest::newRow("on record, 255 characters") << true << false << QString(255, u'h') << 0;
    // A missing envelope is -2 here, where an unknown phone in sp_getphoneinfo is -1.
    QTest::newRow("not on record") << false << false << QString() << -2;
}

void TstSqlScripts::getHash()
{
    REQUIRE_SERVER();
    QFETCH(bool, onRecord);
    QFETCH(bool, otherCase);
    QFETCH(QString, hash);
    QFETCH(int, error);

    const QString asn = Unique(u'E');
    if (onRecord)
        PG_OK(AddEnvelope(asn, hash));
    const PgResult got = Call(u"sp_gethash"_s, {otherCase ? asn.toLower() : asn});
    PG_OK(got);
    QCOMPARE(got.rows.first(), (QStringList{u"0"_s, QString::number(error), hash}));
}

void TstSqlScripts::storeReturnsHash_data()
{
    QTest::addColumn<bool>("onRecord");
    QTest::addColumn<int>("snCheck");

    QTest::newRow("envelope on record") << true << 1;
    QTest::newRow("envelope on record, a check failing") << true << 0;
    QTest::newRow("no envelope") << false << 1;
}

void TstSqlScripts::storeReturnsHash()
{
    REQUIRE_SERVER();
    QFETCH(bool, onRecord);
    QFETCH(int, snCheck);

    const QString asn = Unique(u'E');
    const QString hash = onRecord ? u"hash;'"_s + Unique(u'H') : QString();
    if (onRecord)
        PG_OK(AddEnvelope(asn, hash));
    const PgResult stored = Store(Unique(u'B'), {Unique(u'M'), asn, Unique(u'S')}, {1, 1, snCheck, 1});
    PG_OK(stored);
    // Unlike sp_gethash, a store with no envelope on record succeeds with nError 0 and an empty
    // hash. A failed check does not hold the hash back either.
    QCOMPARE(stored.rows.first(), (QStringList{u"0"_s, u"0"_s, hash}));
}

void TstSqlScripts::everyStoreAddsResult()
{
    REQUIRE_SERVER();
    const QString mac = Unique(u'D');
    const QStringList labels{Unique(u'M'), Unique(u'E'), Unique(u'S')};
    // The second set differs from the first in each word and includes 0 and a negative number, so
    // that a row which repeats or overwrites the other one shows.
    const Words first{0x3fffffff, 0x36, 0xf, 0x7};
    const Words second{0x1, 0x2, 0x0, -1};
    PG_OK(Store(mac, labels, {1, 1, 1, 1}, first));
    PG_OK(Store(mac, labels, {1, 0, 1, 1}, second));

    const PgResult rows = ResultRows(mac);
    PG_OK(rows);
    QCOMPARE(rows.rows.size(), 2);
    const QStringList common = QStringList{mac} + labels;
    QCOMPARE(rows.rows.at(0),
             common + ToStrings({first.keys, first.leds, first.audio, first.display, 1, 1, 1, 1})
                 + QStringList{u"t"_s});
    // The second result keeps the labels as they were given, although its failed check means the
    // phone's own record does not take them over.
    QCOMPARE(rows.rows.at(1), common
                                  + ToStrings({second.keys, second.leds, second.audio, second.display, 1, 0, 1, 1})
                                  + QStringList{u"t"_s});
}

void TstSqlScripts::textsStoredExactly_data()
{
    // Each text has at most 12 characters, the size the table gives the labels; a longer row would
    // test the limit instead of the characters.
    QTest::addColumn<QString>("text");

    QTest::newRow("quotes") << u"O'Neil\"s ''"_s;
    QTest::newRow("semicolons") << u"a;b;c; --;"_s;
    QTest::newRow("blanks kept") << u"  A B  "_s;
    QTest::newRow("braces, backslash, wildcards") << u"{x}}\\%_*?"_s;
    // a0 is the very name under which Call passes the MAC. Were values expanded a second time, the
    // phone's MAC would turn up in the label.
    QTest::newRow("psql's own markers") << u":'a0' :\"x\""_s;
    QTest::newRow("non-ASCII") << u"Žltý kôň ß"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("twelve characters") << u"123456789012"_s;
}

void TstSqlScripts::textsStoredExactly()
{
    REQUIRE_SERVER();
    QFETCH(QString, text);

    const QString mac = Unique(u'F');
    // Different parts of the text in each label, so that a swap shows.
    const QStringList labels{text, text.left(6), text.mid(6)};
    // For "123456789012" the labels are the whole text, "123456" and "789012". A text of up to six
    // characters leaves the last label empty, which must come back empty and not as NULL.
    const PgResult stored = Store(mac, labels, {1, 1, 1, 1});
    PG_OK(stored);
    QCOMPARE(stored.rows.first().at(1), u"0"_s);

    const PgResult info = PhoneInfo(mac);
    PG_OK(info);
    QCOMPARE(info.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + labels);
    const PgResult rows = ResultRows(mac);
    PG_OK(rows);
    QCOMPARE(rows.rows.size(), 1);
    QCOMPARE(rows.rows.first().mid(0, 4), QStringList{mac} + labels);
}

void TstSqlScripts::failedStoreLeavesNothing_data()
{
    QTest::addColumn<QString>("table");
    // After the result row is written (the phone refused) and before it.
    QTest::newRow("phone refused") << u"phones"_s;
    QTest::newRow("result refused") << u"test_results"_s;
}

// A constraint refusing this one phone makes the store fail part way.
void TstSqlScripts::failedStoreLeavesNothing()
{
    REQUIRE_SERVER();
    QFETCH(QString, table);

    const QString mac = Unique(u'G');
    // Contains the phone's MAC, so it is unique for each run and can be looked for in the recorded
    // error text.
    const QString constraint = u"morvane_test_refuse_"_s + mac.toLower();
    const QString asn = Unique(u'E');
    PG_OK(AddEnvelope(asn, u"hash-of-"_s + asn));
    const QList<std::pair<QString, QString>> vars{{u"t"_s, table}, {u"c"_s, constraint}, {u"mac"_s, mac}};
    // NOT VALID leaves rows already in the table unchecked, so earlier ones cannot make this
    // statement fail. The condition refuses this one MAC only, so rows of other phones can still
    // be written.
    PG_OK(m_psql->Run(u"ALTER TABLE :\"t\" ADD CONSTRAINT :\"c\" CHECK (mac <> :'mac') NOT VALID;"_s, vars));
    // A failed check returns from the test early; without the guard the constraint would then stay
    // on the table for later runs.
    const auto dropConstraint = qScopeGuard([&] {
        const PgResult dropped = m_psql->Run(u"ALTER TABLE :\"t\" DROP CONSTRAINT IF EXISTS :\"c\";"_s, vars);
        if (!dropped.ok)
            qWarning("%s", qPrintable(dropped.error));
    });

    const PgResult stored = Store(mac, {Unique(u'M'), asn, Unique(u'S')}, {1, 1, 1, 1});
    PG_OK(stored);
    // The call itself succeeds and reports the failure in nError. The hash is empty although the
    // envelope is on record, so a caller gets no hash for a store that did not take place.
    QCOMPARE(stored.rows.first(), (QStringList{u"0"_s, u"-1"_s, QString()}));

    const PgResult results = ResultRows(mac);
    PG_OK(results);
    // With the phones table refusing, the result had already been written before the error, so
    // none being left shows that it was undone.
    QCOMPARE(results.rows.size(), 0);
    const PgResult info = PhoneInfo(mac);
    PG_OK(info);
    QCOMPARE(info.rows.first().at(1), u"-1"_s);

    // What stays for the administrator: the error, caught and undone.
    const PgResult logged = m_psql->Run(
        u"SELECT procedure_name, error_number, error_text LIKE '%' || :'c' || '%', logged_at > now() - interval '1 hour' "
        "FROM procedure_errors WHERE mac = :'mac' ORDER BY id;"_s,
        vars);
    PG_OK(logged);
    // 23514 is PostgreSQL's code for a violated check constraint, so the recorded error is the one
    // provoked here and not some other. The error's row must outlast the undoing of the store.
    QCOMPARE(logged.rows, (QList<QStringList>{{u"sp_storetestresults"_s, u"23514"_s, u"t"_s, u"t"_s}}));
}

void TstSqlScripts::failedPasswordReportIsRecorded()
{
    REQUIRE_SERVER();
    const QString mac = Unique(u'Q');
    const QString constraint = u"morvane_test_refuse_"_s + mac.toLower();
    const QList<std::pair<QString, QString>> vars{{u"c"_s, constraint}, {u"mac"_s, mac}};
    // The constraint sits on the history, because a password report writes there whether or not
    // the phone is on record; this phone is not.
    PG_OK(m_psql->Run(u"ALTER TABLE password_history ADD CONSTRAINT :\"c\" CHECK (mac <> :'mac') NOT VALID;"_s, vars));
    const auto dropConstraint = qScopeGuard([&] {
        const PgResult dropped =
            m_psql->Run(u"ALTER TABLE password_history DROP CONSTRAINT IF EXISTS :\"c\";"_s, vars);
        if (!dropped.ok)
            qWarning("%s", qPrintable(dropped.error));
    });
    const PgResult status = Call(u"sp_setpasswordstatus"_s, {mac, 1});
    PG_OK(status);
    QCOMPARE(status.rows.first(), (QStringList{u"0"_s, u"-1"_s}));
    const PgResult logged = m_psql->Run(
        u"SELECT procedure_name, error_number, error_text LIKE '%' || :'c' || '%' FROM procedure_errors "
        "WHERE mac = :'mac';"_s,
        vars);
    PG_OK(logged);
    QCOMPARE(logged.rows, (QList<QStringList>{{u"sp_setpasswordstatus"_s, u"23514"_s, u"t"_s}}));
}

// What a run identifier that is not a station's does: none (empty) stores
// every call as callers did before there were run identifiers; one longer
// than the column is refused with the store's own failure (-1, recorded),
// not an error of the call.
void TstSqlScripts::runIdsAsGiven_data()
{
    QTest::addColumn<bool>("password"); // sp_setpasswordstatus, else sp_storetestresults
    QTest::addColumn<QString>("runId");
    QTest::addColumn<QString>("nError"); // of each of two calls
    QTest::addColumn<int>("rows");       // the phone's results or password reports after both
    QTest::addColumn<bool>("logged");

    // 37 characters: three groups of ten digits with a dash each make 33, and four more digits
    // follow. That is one more than the 36 that fit.
    const QString tooLong = u"0123456789-0123456789-0123456789-0123"_s;
    // Two rows, because calls without an identifier are not recognised as repeats of each other.
    QTest::newRow("store, no run") << false << QString() << u"0"_s << 2 << false;
    QTest::newRow("store, run too long") << false << tooLong << u"-1"_s << 0 << true;
    QTest::newRow("password, no run") << true << QString() << u"0"_s << 2 << false;
    QTest::newRow("password, run too long") << true << tooLong << u"-1"_s << 0 << true;
}

void TstSqlScripts::runIdsAsGiven()
{
    REQUIRE_SERVER();
    QFETCH(bool, password);
    QFETCH(QString, runId);
    QFETCH(QString, nError);
    QFETCH(int, rows);
    QFETCH(bool, logged);

    const QString mac = Unique(u'V');
    // Both calls carry the same identifier. The store's labels are new each time, which does not
    // matter for how often the phone's row count grows.
    for (int i = 0; i < 2; ++i) {
        const PgResult got = password ? Call(u"sp_setpasswordstatus"_s, {mac, 1, runId})
                                      : StoreForRun(mac, {Unique(u'M'), Unique(u'E'), Unique(u'S')}, runId);
        PG_OK(got);
        QCOMPARE(got.rows.first().at(1), nError);
    }
    const QList<std::pair<QString, QString>> vars{{u"mac"_s, mac}};
    // count(run_id) leaves NULLs out. "2" and "0" therefore mean two rows, both without an
    // identifier; for the identifier that is too long both counts are 0.
    const PgResult kept = m_psql->Run(password ? u"SELECT count(*), count(run_id) FROM password_history WHERE mac = :'mac';"_s
                                               : u"SELECT count(*), count(run_id) FROM test_results WHERE mac = :'mac';"_s,
                                      vars);
    PG_OK(kept);
    // An empty identifier is stored as none.
    QCOMPARE(kept.rows, (QList<QStringList>{{QString::number(rows), u"0"_s}}));
    const PgResult errors = m_psql->Run(u"SELECT count(*) FROM procedure_errors WHERE mac = :'mac';"_s, vars);
    PG_OK(errors);
    // One recorded error for each of the two refused calls.
    QCOMPARE(errors.rows, (QList<QStringList>{{logged ? u"2"_s : u"0"_s}}));
}

// The run's second call comes while its first still runs (its connection
// was lost, not its transaction): it waits for the first to end, then finds
// the run on record and answers as the first did, storing nothing.
void TstSqlScripts::repeatWhileTheFirstRuns_data()
{
    QTest::addColumn<bool>("password");
    QTest::newRow("store") << false;
    QTest::newRow("password report") << true;
}

void TstSqlScripts::repeatWhileTheFirstRuns()
{
    REQUIRE_SERVER();
    QFETCH(bool, password);

    const QString mac = Unique(u'W');
    const QString asn = Unique(u'E');
    const QString hash = u"$6$wait$"_s + Unique(u'H');
    // Without its braces a UUID has 36 characters, exactly the size of strRunID.
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    PG_OK(AddEnvelope(asn, hash));
    const QString call = password ? u"SELECT * FROM sp_setpasswordstatus(:'mac', 1, :'run');"_s
                                  : u"SELECT * FROM sp_storetestresults(:'mac', 'M2', :'asn', 'SN', 1, 2, 3, 4,"
                                    " 1, 1, 1, 1, :'run');"_s;
    const QList<std::pair<QString, QString>> vars{{u"mac"_s, mac}, {u"asn"_s, asn}, {u"run"_s, runId}};
    // The first call, held open in its transaction for a while after it ran.
    const QString marker = u"morvane_first_"_s + mac.toLower();
    // Declared before the guard below, so that on an early return the guard stops the process
    // first and the QProcess is destroyed afterwards.
    QProcess first;
    // The call's transaction stays open through the three seconds of sleep and is committed after
    // them. The marker is put into the sleeping statement so that its text can be found among the
    // server's running queries.
    QVERIFY(m_psql->Start(first, u"BEGIN;\n"_s + call + u"\nSELECT pg_sleep(3), :'marker';\nCOMMIT;\n"_s,
                          vars + QList<std::pair<QString, QString>>{{u"marker"_s, marker}}));
    const auto stop = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    });
    // Until the first has run the call and sleeps.
    bool sleeping = false;
    for (int i = 0; i < 100 && !sleeping; ++i) {
        // The query holds the marker itself and would find its own entry, hence the test on the
        // process id. Only the active statement counts: seeing the marker there means the call
        // before it has already run.
        const PgResult seen = m_psql->Run(
            u"SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%' || :'marker' || '%'"
            " AND pid <> pg_backend_pid();"_s,
            {{u"marker"_s, marker}});
        PG_OK(seen);
        sleeping = seen.rows == QList<QStringList>{{u"1"_s}};
        // qWait runs the event loop while it waits, in which QProcess can pass the script on to
        // the first psql and take in its output. A hundred rounds make some five seconds plus the
        // time of the queries.
        if (!sleeping)
            QTest::qWait(50);
    }
    QVERIFY2(sleeping, "the first call was not seen running");
    // Started once the first is known to be asleep. If it is noticed 0.5 seconds into the sleep,
    // about 2.5 of the 3 seconds are left, so the limit of one second below allows for slow
    // polling.
    QElapsedTimer waited;
    waited.start();
    const PgResult second = m_psql->Run(call, vars);
    PG_OK(second);
    const PgResult firstResult = CPsql::Finish(first, call);
    PG_OK(firstResult);
    // The second waited for the first's commit, which came some seconds later.
    QVERIFY2(waited.elapsed() > 1000, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(second.rows.first(), password ? (QStringList{u"0"_s, u"0"_s}) : (QStringList{u"0"_s, u"0"_s, hash}));
    // The first script also prints a row for its sleep; the answer of the call comes before that
    // and is the first row.
    QCOMPARE(firstResult.rows.first(), second.rows.first());
    const PgResult kept = m_psql->Run(
        u"SELECT (SELECT count(*) FROM test_results WHERE mac = :'mac'),"
        " (SELECT count(*) FROM password_history WHERE mac = :'mac'),"
        " (SELECT count(*) FROM procedure_errors WHERE mac = :'mac');"_s,
        vars);
    PG_OK(kept);
    // One row in the table the call writes to, none in the other, and no recorded error: the
    // repeat was recognised and did not merely fail on a duplicate.
    QCOMPARE(kept.rows, (QList<QStringList>{password ? QStringList{u"0"_s, u"1"_s, u"0"_s}
                                                     : QStringList{u"1"_s, u"0"_s, u"0"_s}}));
}

void TstSqlScripts::passwordStatus_data()
{
    QTest::addColumn<bool>("onRecord");
    QTest::newRow("phone on record") << true;
    QTest::newRow("phone not on record") << false;
}

void TstSqlScripts::passwordStatus()
{
    REQUIRE_SERVER();
    QFETCH(bool, onRecord);

    const QString mac = Unique(u'P');
    if (onRecord)
        PG_OK(Store(mac, {Unique(u'M'), Unique(u'E'), Unique(u'S')}, {1, 1, 1, 1}));
    const QList<std::pair<QString, QString>> vars{{u"mac"_s, mac}};
    const QString phoneQuery = u"SELECT pwd_set, pwd_set_at IS NOT NULL FROM phones WHERE mac = :'mac';"_s;
    if (onRecord) {
        const PgResult before = m_psql->Run(phoneQuery, vars);
        PG_OK(before);
        // A phone just stored has its password marked as not set and no time for it.
        QCOMPARE(before.rows, (QList<QStringList>{{u"f"_s, u"f"_s}}));
    }

    QStringList history;
    // 5 stands for any other non-zero value: it counts as set, and is kept as true.
    for (int value : {1, 0, 5}) {
        const QString set = value != 0 ? u"t"_s : u"f"_s;
        // Sent in lower case while the phone was stored in upper case, so the report must find the
        // phone in either spelling.
        const PgResult status = Call(u"sp_setpasswordstatus"_s, {mac.toLower(), value});
        PG_OK(status);
        QCOMPARE(status.rows.first(), (QStringList{u"0"_s, u"0"_s}));
        const PgResult phone = m_psql->Run(phoneQuery, vars);
        PG_OK(phone);
        // The time stays filled in when the value is 0: after the second report the cells are "f"
        // and "t".
        if (onRecord)
            QCOMPARE(phone.rows, (QList<QStringList>{{set, u"t"_s}}));
        else
            QCOMPARE(phone.rows.size(), 0); // a report makes no phone record
        history.append(set);
    }
    const PgResult kept = m_psql->Run(
        u"SELECT pwd_set FROM password_history WHERE lower(mac) = lower(:'mac') ORDER BY id;"_s, vars);
    PG_OK(kept);
    QList<QStringList> expected;
    for (const QString& set : std::as_const(history))
        expected.append({set});
    // The three reports are kept in order as t, f, t, also for a phone without a record.
    QCOMPARE(kept.rows, expected);
}

void TstSqlScripts::newEnvelopeResetsPassword_data()
{
    QTest::addColumn<bool>("newEnvelope");
    QTest::addColumn<bool>("otherCase"); // the same envelope, scanned in the other case
    QTest::addColumn<int>("asnCheck");
    QTest::addColumn<QString>("isSet");

    // isSet is what the phone's record and its newest history entry must say after the second
    // store. A new envelope whose check failed leaves the password as set, since the phone keeps
    // its old envelope.
    QTest::newRow("same envelope") << false << false << 1 << u"t"_s;
    QTest::newRow("same envelope, other case") << false << true << 1 << u"t"_s;
    QTest::newRow("new envelope") << true << false << 1 << u"f"_s;
    QTest::newRow("new envelope, check failed") << true << false << 0 << u"t"_s;
}

void TstSqlScripts::newEnvelopeResetsPassword()
{
    REQUIRE_SERVER();
    QFETCH(bool, newEnvelope);
    QFETCH(bool, otherCase);
    QFETCH(int, asnCheck);
    QFETCH(QString, isSet);

    const QString mac = Unique(u'R');
    // The "b" makes sure that the lower-case form differs from the label, which has a capital "A"
    // as well.
    const QStringList labels{Unique(u'M'), u"Ab"_s + Unique(u'E').mid(2), Unique(u'S')};
    PG_OK(Store(mac, labels, {1, 1, 1, 1}));
    PG_OK(Call(u"sp_setpasswordstatus"_s, {mac, 1}));
    QStringList again = labels;
    if (newEnvelope)
        again[1] = Unique(u'E');
    else if (otherCase)
        again[1] = labels[1].toLower();
    PG_OK(Store(mac, again, {1, 1, 1, asnCheck}));

    const QList<std::pair<QString, QString>> vars{{u"mac"_s, mac}};
    // Three cells: whether the password is set, whether a time is stored, and what the newest
    // history entry says. After a new envelope all three are "f", so the reset clears the time and
    // is entered in the history too.
    const QString status =
        u"SELECT p.pwd_set, p.pwd_set_at IS NOT NULL, (SELECT h.pwd_set FROM password_history h "
        "WHERE lower(h.mac) = lower(p.mac) ORDER BY h.id DESC LIMIT 1) FROM phones p WHERE p.mac = :'mac';"_s;
    PgResult got = m_psql->Run(status, vars);
    PG_OK(got);
    QCOMPARE(got.rows, (QList<QStringList>{{isSet, isSet, isSet}}));

    // Only the phone's next report sets it again.
    PG_OK(Call(u"sp_setpasswordstatus"_s, {mac, 1}));
    got = m_psql->Run(status, vars);
    PG_OK(got);
    QCOMPARE(got.rows, (QList<QStringList>{{u"t"_s, u"t"_s, u"t"_s}}));
}

void TstSqlScripts::functionsRunAsOwner_data()
{
    catalogSignature_data();
}

// Owner's rights and a search path of their own; no role but the station's
// (and the owner) may run them.
void TstSqlScripts::functionsRunAsOwner()
{
    REQUIRE_SERVER();
    QFETCH(QString, procedure);
    const PgResult got = m_psql->Run(
        u"SELECT p.prosecdef, array_to_string(p.proconfig, '|'), has_function_privilege('public', p.oid, 'EXECUTE'), "
        "has_function_privilege('morvane_station', p.oid, 'EXECUTE') FROM pg_proc p WHERE p.proname = :'f';"_s,
        {{u"f"_s, procedure.toLower()}});
    PG_OK(got);
    // The fixed search path keeps a caller from redirecting the function to objects of its own,
    // with pg_temp named last for the same reason. A function without any setting would give NULL
    // and differ.
    QCOMPARE(got.rows, (QList<QStringList>{{u"t"_s, u"search_path=public, pg_temp"_s, u"f"_s, u"t"_s}}));
}

// A station's login, member of the role grants.sql makes, runs a whole test
// through the four functions and can read and change no table itself.
void TstSqlScripts::stationRoleOnlyCalls()
{
    REQUIRE_SERVER();
    // The script runs again over what start-postgres.sh loaded.
    PG_OK(m_psql->Run(ReadScript(u"postgresql/grants.sql"_s)));

    // In lower case, as role names are; :"login" quotes the name and so keeps whatever case it is
    // given.
    const QString login = u"station_"_s + Unique(u'L').toLower();
    const QString outsider = u"outsider_"_s + Unique(u'O').toLower();
    // Holds a semicolon and a quote, so the role can log in only if psql quoted the value
    // correctly.
    const QString password = u"pw;'"_s + Unique(u'P');
    const QList<std::pair<QString, QString>> roles{{u"login"_s, login}, {u"outsider"_s, outsider}, {u"pw"_s, password}};
    PG_OK(m_psql->Run(u"CREATE ROLE :\"login\" LOGIN PASSWORD :'pw' IN ROLE morvane_station;\n"
                      "CREATE ROLE :\"outsider\" LOGIN PASSWORD :'pw';"_s,
                      roles));
    // Roles belong to the whole server and not to one database, so they would outlive the test and
    // even its database.
    const auto dropRoles = qScopeGuard([&] {
        const PgResult dropped = m_psql->Run(u"DROP ROLE IF EXISTS :\"login\";\nDROP ROLE IF EXISTS :\"outsider\";"_s, roles);
        if (!dropped.ok)
            qWarning("%s", qPrintable(dropped.error));
    });
    // Logs in as the station for the calls under test, while rows such as the envelope are still
    // added through m_psql.
    const CPsql station = m_psql->As(login, password);

    const QString mac = Unique(u'S');
    const QString asn = Unique(u'E');
    const QString hash = u"$6$station$"_s + Unique(u'H');
    PG_OK(AddEnvelope(asn, hash));
    const QStringList labels{Unique(u'M'), asn, Unique(u'S')};
    // Does what Call does, but on the station's connection, as Call uses m_psql. It does not check
    // the number of rows.
    const auto call = [&](const QString& function, const QStringList& args) {
        QStringList markers;
        QList<std::pair<QString, QString>> vars;
        for (qsizetype i = 0; i < args.size(); ++i) {
            markers.append(u":'a%1'"_s.arg(i));
            vars.append({u"a%1"_s.arg(i), args.at(i)});
        }
        return station.Run(u"SELECT * FROM %1(%2);"_s.arg(function, markers.join(u", "_s)), vars);
    };
    PgResult got = call(u"sp_getphoneinfo"_s, {mac});
    PG_OK(got);
    QCOMPARE(got.rows.first().at(1), u"-1"_s);
    got = call(u"sp_gethash"_s, {asn});
    PG_OK(got);
    QCOMPARE(got.rows.first(), (QStringList{u"0"_s, u"0"_s, hash}));
    got = call(u"sp_storetestresults"_s, QStringList{mac} + labels
                                             + QStringList{u"1073741823"_s, u"54"_s, u"15"_s, u"7"_s, u"1"_s, u"1"_s,
                                                           u"1"_s, u"1"_s});
    PG_OK(got);
    QCOMPARE(got.rows.first(), (QStringList{u"0"_s, u"0"_s, hash}));
    got = call(u"sp_setpasswordstatus"_s, {mac, u"1"_s});
    PG_OK(got);
    QCOMPARE(got.rows.first(), (QStringList{u"0"_s, u"0"_s}));
    got = call(u"sp_getphoneinfo"_s, {mac});
    PG_OK(got);
    // The labels come back through the station's own call, which shows that its store took effect
    // although it has no access to the phones table.
    QCOMPARE(got.rows.first(), QStringList{u"0"_s} + QStringList{u"0"_s} + labels);

    // Straight at the tables, every statement is refused.
    const QStringList refused{u"SELECT pwd_hash FROM envelopes;"_s,
                              u"SELECT count(*) FROM test_results;"_s,
                              u"SELECT count(*) FROM procedure_errors;"_s,
                              u"UPDATE phones SET pwd_set = true;"_s,
                              u"INSERT INTO envelopes (asn, pwd_hash) VALUES ('X', 'Y');"_s,
                              u"DELETE FROM password_history;"_s,
                              u"CREATE TABLE public.envelopes_shadow (asn text);"_s};
    for (const QString& sql : refused) {
        const PgResult denied = station.Run(sql);
        QVERIFY2(!denied.ok, qPrintable(sql + u" was allowed"_s));
        // The reason is checked too: a missing table or a failed login would also give an error,
        // but would not show that the rights are what refuses.
        QVERIFY2(denied.error.contains(u"permission denied"_s), qPrintable(denied.error));
    }
    // A login outside the role cannot even call.
    const PgResult outside = m_psql->As(outsider, password).Run(u"SELECT * FROM sp_gethash(:'a');"_s, {{u"a"_s, asn}});
    QVERIFY(!outside.ok);
    // The message names the function, so the refusal comes from the right to execute it and not
    // from a table used inside.
    QVERIFY2(outside.error.contains(u"permission denied for function sp_gethash"_s), qPrintable(outside.error));
}

// Runs on a QCoreApplication, so no display is needed, and there is still an event loop for
// QTest::qWait and QProcess.
QTEST_GUILESS_MAIN(TstSqlScripts)
#include "tst_sqlscripts.moc"
