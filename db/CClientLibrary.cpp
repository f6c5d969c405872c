/*
 * Stands between the database backends and two shared libraries, SQLite and the ODBC driver
 * manager, so that neither has to be linked in. A backend's call lands in a forwarding function of
 * the same name defined here. At its first call that function asks CClientLibrary::Function for
 * the real address, which loads the library if needed, looks the name up, and ends the program if
 * either step fails. The address then stays in a function-local static, so later calls go straight
 * through. One record per library holds its handle and file under a mutex. Code that wants a
 * readable error instead of an abort has to call Load first.
 */
#include "CClientLibrary.h"

#include <QFile>
#include <QtGlobal>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <mutex>

namespace {

// One library's state for the life of the process. The mutex makes it neither copyable nor
// movable, so the array in Library builds its elements in place from brace lists; that form needs
// this two-argument constructor to stay non-explicit.
struct CLoaded {
    CLoaded(const char* what, const char* own) : name(what), file(own) {}
    const char* name; // what the library is, for the reason
    const char* file; // its own file
    QString testFile; // instead of it, in tests
    // Null until a load succeeds, and null again after SetFileForTests. Load takes a non-null
    // value to mean that nothing is left to do.
    void* handle = nullptr;
    // Guards handle and testFile. The name and file pointers are not written after construction,
    // so IsInProcess reads file without it. Each library has its own mutex, so loading one does
    // not hold up users of the other.
    std::mutex mutex;
};

// Gives the one record of a kind, by reference, so that every caller shares the same handle and
// mutex.
CLoaded& Library(CClientLibrary::Kind kind)
{
    // Built at the first call rather than at program start, and the language makes that first call
    // safe when several threads arrive together. The order matters: the index below counts on
    // SQLite being first.
    static CLoaded libraries[] = {{"The SQLite library", MORVANE_SQLITE3_LIBRARY},
                                  {"The ODBC driver manager", MORVANE_ODBC_LIBRARY}};
    // Sqlite gives index 0 and every other value index 1, so a third Kind would silently get the
    // ODBC record until this line is changed too.
    return libraries[kind == CClientLibrary::Sqlite ? 0 : 1];
}

// The caller must hold the record's mutex, because testFile can be replaced from another thread.
// Returns bytes in the file system's encoding, as dlopen takes them.
QByteArray FileOf(const CLoaded& library)
{
    return library.testFile.isEmpty() ? QByteArray(library.file) : QFile::encodeName(library.testFile);
}

// The library's function of this name, as the definition of that name
// declares it.
template <typename Function>
Function Real(CClientLibrary::Kind kind, Function, const char* name)
{
    // The unnamed parameter serves only to deduce the pointer type, so the cast always matches the
    // header's declaration. The address passed in is that of the forwarding function itself and is
    // never called here. The name is looked up through the library's own handle, which is why the
    // result is the real function and not the forwarder calling itself forever.
    return reinterpret_cast<Function>(CClientLibrary::Function(kind, name));
}

} // namespace

// Can be called any number of times and from several threads. The error text is written only on
// failure, and since the handle then stays null, the next call tries again.
bool CClientLibrary::Load(Kind kind, QString& error)
{
    CLoaded& library = Library(kind);
    // Held across dlopen, so a second thread that asks meanwhile waits and then finds the handle
    // set instead of loading again.
    const std::lock_guard lock(library.mutex);
    if (library.handle)
        return true;
    const QByteArray file = FileOf(library);
    // Global, as a linked library is: what the driver manager loads (the
    // ODBC drivers) finds it as it would have.
    library.handle = dlopen(file.constData(), RTLD_NOW | RTLD_GLOBAL);
    if (library.handle)
        return true;
    // dlerror describes this thread's latest failure, so it has to be read before any other dl
    // call. The three texts go in with a single arg call, so a percent sign in a file name is not
    // taken for a placeholder.
    error = QStringLiteral("%1 (%2) cannot be loaded: %3")
                .arg(QLatin1String(library.name), QFile::decodeName(file), QString::fromLocal8Bit(dlerror()));
    return false;
}

// Asks about the library's own file even while a test file is set, and leaves the record's handle
// alone. True therefore does not mean that Load has run here.
bool CClientLibrary::IsInProcess(Kind kind)
{
    // RTLD_NOLOAD gives a handle only when the library is already resident, so asking never loads
    // it. A success still adds a reference, which has to be given back.
    void* handle = dlopen(Library(kind).file, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // only the reference just taken
    // The handle is only compared with null after the close, never used.
    return handle != nullptr;
}

// Loads nothing. The name also fits a handle already held, because SetFileForTests clears the
// handle whenever it changes the file.
QString CClientLibrary::FileName(Kind kind)
{
    CLoaded& library = Library(kind);
    const std::lock_guard lock(library.mutex);
    return QFile::decodeName(FileOf(library));
}

void CClientLibrary::SetFileForTests(Kind kind, const QString& file)
{
    CLoaded& library = Library(kind);
    const std::lock_guard lock(library.mutex);
    library.testFile = file;
    // Forwarding functions that have already run keep the address they found, so a new file counts
    // only for names not yet called and for direct calls of Load or Function.
    library.handle = nullptr; // never closed: functions found in it stay in use
}

void* CClientLibrary::Function(Kind kind, const char* name)
{
    QString error;
    // Must come before the lock below: Load takes the same mutex, which is not recursive, and
    // would otherwise deadlock. qFatal does not return.
    if (!Load(kind, error))
        qFatal("%s", qPrintable(error));
    CLoaded& library = Library(kind);
    void* handle = nullptr;
    QByteArray file;
    {
        // Covers only the copying. The lookup can run unlocked because nothing here closes a
        // stored handle.
        const std::lock_guard lock(library.mutex);
        handle = library.handle;
        file = FileOf(library);
    }
    void* function = dlsym(handle, name);
    if (!function)
        qFatal("%s has no function %s: %s", file.constData(), name, dlerror());
    return function;
}

// The functions the backends call, by their own names. Each finds the
// library's function at its first call and keeps it. Weak: a definition of
// the same name elsewhere in a program comes first (a test records the
// statements the backend prepares through one of its own). Hidden: only this
// program's own code calls them, never a library that the program links or
// loads (the library's calls of its own functions, the ODBC drivers, a
// program that also links the library for other work).

// SQLite (CSqliteBackend).

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs)
{
    // Initialised once even when threads race to the first call; the others wait for the lookup. A
    // failed lookup ends the program, so no forwarder has an error code of its own to return.
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_open_v2, "sqlite3_open_v2");
    return real(filename, db, flags, vfs);
}

// The parameter types must match the header exactly: the definition takes its C linkage from that
// earlier declaration. With a different list it would be a separate C++ overload, and the
// backend's calls would not reach it.
[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_close_v2(sqlite3* db)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_close_v2, "sqlite3_close_v2");
    return real(db);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_wal_checkpoint_v2(sqlite3* db, const char* name, int mode, int* logFrames, int* copiedFrames)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_wal_checkpoint_v2, "sqlite3_wal_checkpoint_v2");
    return real(db, name, mode, logFrames, copiedFrames);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_extended_result_codes(sqlite3* db, int onoff)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_extended_result_codes, "sqlite3_extended_result_codes");
    return real(db, onoff);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_busy_handler(sqlite3* db, int (*handler)(void*, int), void* argument)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_busy_handler, "sqlite3_busy_handler");
    return real(db, handler, argument);
}

// Takes no connection, so nothing has to be open first; it can itself be the call that loads the
// library.
[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_sleep(int ms)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_sleep, "sqlite3_sleep");
    return real(ms);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_extended_errcode(sqlite3* db)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_extended_errcode, "sqlite3_extended_errcode");
    return real(db);
}

[[gnu::weak, gnu::visibility("hidden")]] const char* sqlite3_errmsg(sqlite3* db)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_errmsg, "sqlite3_errmsg");
    return real(db);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument,
                 char** errmsg)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_exec, "sqlite3_exec");
    return real(db, sql, callback, argument, errmsg);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_prepare_v2, "sqlite3_prepare_v2");
    return real(db, sql, bytes, statement, tail);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_finalize(sqlite3_stmt* statement)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_finalize, "sqlite3_finalize");
    return real(statement);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_bind_int64(sqlite3_stmt* statement, int index, sqlite3_int64 value)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_bind_int64, "sqlite3_bind_int64");
    return real(statement, index, value);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_bind_null(sqlite3_stmt* statement, int index)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_bind_null, "sqlite3_bind_null");
    return real(statement, index);
}

// The destructor goes through untouched and is never called here, since it may be one of SQLite's
// special marker values instead of a real function.
[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_bind_text(sqlite3_stmt* statement, int index, const char* text, int bytes, void (*destructor)(void*))
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_bind_text, "sqlite3_bind_text");
    return real(statement, index, text, bytes, destructor);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_step(sqlite3_stmt* statement)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_step, "sqlite3_step");
    return real(statement);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_column_type(sqlite3_stmt* statement, int column)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_column_type, "sqlite3_column_type");
    return real(statement, column);
}

[[gnu::weak, gnu::visibility("hidden")]] int sqlite3_column_bytes(sqlite3_stmt* statement, int column)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_column_bytes, "sqlite3_column_bytes");
    return real(statement, column);
}

[[gnu::weak, gnu::visibility("hidden")]] sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* statement, int column)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_column_int64, "sqlite3_column_int64");
    return real(statement, column);
}

[[gnu::weak, gnu::visibility("hidden")]] double sqlite3_column_double(sqlite3_stmt* statement, int column)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_column_double, "sqlite3_column_double");
    return real(statement, column);
}

[[gnu::weak, gnu::visibility("hidden")]] const unsigned char* sqlite3_column_text(sqlite3_stmt* statement, int column)
{
    static const auto real = Real(CClientLibrary::Sqlite, &sqlite3_column_text, "sqlite3_column_text");
    return real(statement, column);
}

// The ODBC driver manager (COdbcBackend).

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output)
{
    // From here on the kind is Odbc. It has to fit the name, because the lookup searches that
    // library: a SQL function asked of SQLite would end the program at its first call.
    static const auto real = Real(CClientLibrary::Odbc, &SQLAllocHandle, "SQLAllocHandle");
    return real(type, input, output);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLFreeHandle, "SQLFreeHandle");
    return real(type, handle);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLSetEnvAttr, "SQLSetEnvAttr");
    return real(environment, attribute, value, length);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                                    SQLINTEGER* written)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLGetConnectAttr, "SQLGetConnectAttr");
    return real(connection, attribute, value, length, written);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLDriverConnectW, "SQLDriverConnectW");
    return real(connection, window, in, inLength, out, outMax, outLength, completion);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLDisconnect, "SQLDisconnect");
    return real(connection);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLEndTran, "SQLEndTran");
    return real(type, handle, completion);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLPrepareW, "SQLPrepareW");
    return real(statement, text, length);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLExecDirectW, "SQLExecDirectW");
    return real(statement, text, length);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT cType,
                                   SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN bufferLength, SQLLEN* indicator)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLBindParameter, "SQLBindParameter");
    return real(statement, number, direction, cType, sqlType, size, digits, value, bufferLength, indicator);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLExecute(SQLHSTMT statement)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLExecute, "SQLExecute");
    return real(statement);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLFetch(SQLHSTMT statement)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLFetch, "SQLFetch");
    return real(statement);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                             SQLLEN bufferLength, SQLLEN* indicator)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLGetData, "SQLGetData");
    return real(statement, column, type, value, bufferLength, indicator);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLMoreResults, "SQLMoreResults");
    return real(statement);
}

[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLFreeStmt, "SQLFreeStmt");
    return real(statement, option);
}

// Results come back through the caller's pointers, which are handed on unchecked, as in the other
// forwarders; only the driver manager writes to them.
[[gnu::weak, gnu::visibility("hidden")]] SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                                 SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT messageMax,
                                 SQLSMALLINT* messageLength)
{
    static const auto real = Real(CClientLibrary::Odbc, &SQLGetDiagRecW, "SQLGetDiagRecW");
    return real(type, handle, record, state, native, message, messageMax, messageLength);
}
