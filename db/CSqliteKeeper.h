#pragma once

#include <QString>

// Keeps the embedded file in write-ahead-log mode between calls. Each call
// still opens and closes a connection of its own; the keeper's stays open
// while the process uses the file, so a call's commit syncs the log once
// (where the rollback journal syncs the journal, its header, the file and the
// journal again), and a call's open finds the log's shared index ready
// instead of rebuilding it, and its close is not the last one (which would
// copy the log back into the file while the phone waits).
//
// The keeper's own thread copies the log back into the file (a passive
// checkpoint) a moment after each write, so the file alone holds every stored
// result soon after it was confirmed: a copy of the file made then misses
// nothing. Release (and the end of the process) closes it; when no other
// connection has the file open, the file goes back to the rollback journal
// (the log copied back and removed), so that at rest it reads as before,
// also where the reader cannot write.
//
// A few files at a time (the one used longest ago is let go first). Files on
// a network file system stay in rollback-journal mode (Local): the log's index
// is memory that every process opening the file must share.
class CSqliteKeeper
{
public:
    // Whether the file (or, while it does not exist, its folder) is on a
    // local file system.
    static bool Local(const QString& path);

    // Called by a call whose connection has the file in log mode, before it
    // closes: opens the keeping connection unless one is open on this very
    // file (the same file, however named; a file replaced under its name is
    // another one).
    static void Keep(const QString& path);

    // A call wrote to the file: if kept, checkpoint after a short quiet.
    static void Written(const QString& path);

    // Closes the kept connections; a file no other connection has open gets
    // its log copied back and removed, and is in rollback mode again.
    static void Release();

    // Whether the file is kept (tests).
    static bool Kept(const QString& path);
};
