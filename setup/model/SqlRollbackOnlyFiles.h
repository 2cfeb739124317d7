#pragma once
// SQLite's file layer for a process that opens a database other users can
// write (the cache helper): the default unix layer with its POSIX locks as
// they are, so that other programs' connections to the same file still see
// this process's, but without shared memory. SQLite then never opens or maps
// a "-shm" file, and a database in WAL mode, or one with a "-wal" beside it,
// fails its first read (SQLITE_CANTOPEN, or an I/O error where SQLite would
// delete the -wal of an empty file) before anything of the -wal or the -shm
// is read. Such a file is not used; nothing turns it back to a rollback
// journal, which would not last while another user's -wal stays anyway.
#include <cstdint>

// Makes the layer the process's default for every connection opened from
// now on. False when it could not be (no default layer to build on): the
// caller must then open nothing.
bool UseRollbackOnlyFiles();

// Counts the databases the layer found wanting WAL mode: a "-wal" found
// beside one, or a first page whose header asks for WAL. A caller compares
// the count before and after an open to say why the open failed.
std::uint64_t RollbackOnlyWalSightings();
