#pragma once

#include <QString>

// The database client libraries (SQLite's and the ODBC driver manager),
// loaded when a call first needs one instead of with the program: the station
// starts, and waits for phones, without either, and uses only the one its
// settings choose. The backends call the libraries' functions by their own
// names as ever; this program defines those names (CClientLibrary.cpp), each
// handing the call to the library's function, found once.
class CClientLibrary
{
public:
    enum Kind { Sqlite, Odbc };

    // Loads the library, once; false with the reason when it cannot be loaded.
    static bool Load(Kind kind, QString& error);
    // Whether the library is in the process, loaded by anyone.
    static bool IsInProcess(Kind kind);
    // The file it is loaded from: the library's name as the linker gives it.
    static QString FileName(Kind kind);

    // The library's function of this name, loading the library first. A
    // library or function that cannot be had ends the program with the
    // reason: the program's callers load the library first and report it.
    static void* Function(Kind kind, const char* name);

    // Tests: the next loads use this file instead (empty: the library's own).
    // A library already loaded stays loaded.
    static void SetFileForTests(Kind kind, const QString& file);
};
