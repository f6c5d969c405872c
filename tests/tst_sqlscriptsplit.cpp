// The shipped scripts cut into what morvane-db create sends one at a time.
// The SQL Server path cannot run here, so the cutting is checked on its own:
// small texts with the traps of each dialect, then the real scripts.

#include "CSqlScript.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

// Feeds SQL text to CSqlScript::Split and checks the list of parts that comes back. Qt Test runs
// each test function once per row of its _data function, so column names and types must match the
// QFETCH lines. The first pair compares exact parts of small texts. The second reads script files
// below MORVANE_SQL_DIR and checks rules that each part must keep, not its full text.
class TestSqlScriptSplit : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void shippedScripts_data();
    void shippedScripts();
};

void TestSqlScriptSplit::split_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");

    // The dialect travels through the table as a plain int, and split() casts it back to the enum.
    const int pg = CSqlScript::PostgreSql;
    const int ms = CSqlScript::SqlServer;
    QTest::newRow("pg statements") << pg << QStringLiteral("SELECT 1;\nSELECT 2;\n")
                                   << QStringList{QStringLiteral("SELECT 1"), QStringLiteral("SELECT 2")};
    // Of the eight semicolons here only three cut; the others sit inside a dollar-quoted body, a
    // string or a quoted name.
    QTest::newRow("pg ; in a body, a string, a name")
        << pg << QStringLiteral("CREATE FUNCTION f() AS $$ BEGIN x; y; END $$;\nSELECT ';', \"a;b\";\n"
                                "DO $tag$ BEGIN z; END $tag$;")
        << QStringList{QStringLiteral("CREATE FUNCTION f() AS $$ BEGIN x; y; END $$"),
                       QStringLiteral("SELECT ';', \"a;b\""), QStringLiteral("DO $tag$ BEGIN z; END $tag$")};
    // The space before the closing semicolon goes too, and the trailing comment yields no empty
    // part.
    QTest::newRow("pg comments dropped, markers with them")
        << pg << QStringLiteral("-- call {? = f(?)};\nSELECT 1 /* a; ? */ ;\n-- last\n")
        << QStringList{QStringLiteral("SELECT 1")};
    QTest::newRow("pg quote doubled") << pg << QStringLiteral("SELECT 'it''s; fine';")
                                      << QStringList{QStringLiteral("SELECT 'it''s; fine'")};
    // SQL Server parts keep their semicolons, since only a GO line cuts; it may be lower case,
    // indented and end in CRLF.
    QTest::newRow("ms batches") << ms << QStringLiteral("SET NOCOUNT ON;\nGO\nCREATE PROCEDURE p AS SELECT 1;\n  go  \r\n")
                                << QStringList{QStringLiteral("SET NOCOUNT ON;"),
                                               QStringLiteral("CREATE PROCEDURE p AS SELECT 1;")};
    // The last GO has no newline after it and must still be taken as a separator.
    QTest::newRow("ms GO only on its own line")
        << ms << QStringLiteral("SELECT 'GO' AS x;\nGOTO done;\nGO")
        << QStringList{QStringLiteral("SELECT 'GO' AS x;\nGOTO done;")};
    // Two GO lines but one part: a batch left empty once its comments are gone is not returned.
    QTest::newRow("ms comment lines dropped")
        << ms << QStringLiteral("-- header ?\nSELECT 1;\n   -- note\nGO\n-- only a comment\nGO\n")
        << QStringList{QStringLiteral("SELECT 1;")};
}

void TestSqlScriptSplit::split()
{
    QFETCH(int, dialect);
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QCOMPARE(CSqlScript::Split(text, CSqlScript::Dialect(dialect)), parts);
}

void TestSqlScriptSplit::shippedScripts_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("start"); // what every procedure's part of the procedure scripts starts with
    QTest::addColumn<int>("count");     // parts expected so; 0: not counted
    QTest::addColumn<QString>("before"); // what the parts before the procedures start with
    QTest::addColumn<int>("beforeCount");

    QTest::newRow("pg schema") << int(CSqlScript::PostgreSql) << QStringLiteral("postgresql/schema.sql") << QString() << 0
                               << QString() << 0;
    // The two calls as an earlier version declared them go first.
    QTest::newRow("pg functions") << int(CSqlScript::PostgreSql) << QStringLiteral("postgresql/functions.sql")
                                  << QStringLiteral("CREATE OR REPLACE FUNCTION sp_") << 4
                                  << QStringLiteral("DROP FUNCTION IF EXISTS sp_") << 2;
    QTest::newRow("pg grants") << int(CSqlScript::PostgreSql) << QStringLiteral("postgresql/grants.sql") << QString() << 0
                               << QString() << 0;
    QTest::newRow("ms schema") << int(CSqlScript::SqlServer) << QStringLiteral("mssql/schema.sql") << QString() << 0
                               << QString() << 0;
    // The options the procedures are made with, in a batch of their own.
    QTest::newRow("ms procedures") << int(CSqlScript::SqlServer) << QStringLiteral("mssql/procedures.sql")
                                   << QStringLiteral("CREATE OR ALTER PROCEDURE dbo.sp_") << 4
                                   << QStringLiteral("SET ANSI_NULLS ON;") << 1;
    QTest::newRow("ms grants") << int(CSqlScript::SqlServer) << QStringLiteral("mssql/grants.sql") << QString() << 0
                               << QString() << 0;
}

void TestSqlScriptSplit::shippedScripts()
{
    QFETCH(int, dialect);
    QFETCH(QString, file);
    QFETCH(QString, start);
    QFETCH(int, count);
    QFETCH(QString, before);
    QFETCH(int, beforeCount);
    QFile script(QStringLiteral(MORVANE_SQL_DIR "/") + file);
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    const QStringList parts = CSqlScript::Split(text, CSqlScript::Dialect(dialect));
    QVERIFY(!parts.isEmpty());
    if (count > 0)
        QCOMPARE(parts.size(), beforeCount + count);
    static const QRegularExpression goLine(QStringLiteral(R"(^\s*GO\s*$)"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::MultilineOption);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (!start.isEmpty())
            QVERIFY2(part.startsWith(i < beforeCount ? before : start), qPrintable(part.left(80)));
        // Nothing a driver would take for a parameter marker, no batch separator left.
        QVERIFY2(!part.contains(u'?'), qPrintable(part.left(80)));
        QVERIFY2(!goLine.match(part).hasMatch(), qPrintable(part.left(80)));
    }
    // Each PostgreSQL function is whole: its body closes in the same part.
    if (dialect == CSqlScript::PostgreSql) {
        for (const QString& part : parts)
            QCOMPARE(part.count(QStringLiteral("$$")) % 2, 0);
    }
}

QTEST_GUILESS_MAIN(TestSqlScriptSplit)
#include "tst_sqlscriptsplit.moc"
