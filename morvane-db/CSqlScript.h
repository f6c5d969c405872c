#pragma once

#include <QStringList>

// A shipped SQL script cut into what a client sends one at a time, the way
// psql and sqlcmd cut it: PostgreSQL statements at their top-level ";",
// SQL Server batches at "GO" lines. Comments outside statement bodies are
// left out, so that no "?" in them is taken for a parameter marker.
class CSqlScript
{
public:
    enum Dialect { PostgreSql, SqlServer };

    static QStringList Split(const QString& text, Dialect dialect);
};
