#include "setup/model/SqlRollbackOnlyFiles.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace {

// A file of the layer: the underlying layer's file follows it in the same
// allocation and does all the work.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool mainDb;
};

sqlite3_vfs* underlying = nullptr;
sqlite3_vfs layer;
std::atomic<std::uint64_t> walSightings{0};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->real;
}

int Close(sqlite3_file* file)
{
    return Real(file)->pMethods->xClose(Real(file));
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    const int rc = Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
    // Bytes 18 and 19 of the header are the write and read versions: 2 is WAL.
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (rc == SQLITE_OK && reinterpret_cast<File*>(file)->mainDb && offset == 0 && amount >= 20 &&
        (bytes[18] == 2 || bytes[19] == 2))
        ++walSightings;
    return rc;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags)
{
    return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return Real(file)->pMethods->xFileSize(Real(file), size);
}

int Lock(sqlite3_file* file, int level)
{
    return Real(file)->pMethods->xLock(Real(file), level);
}

int Unlock(sqlite3_file* file, int level)
{
    return Real(file)->pMethods->xUnlock(Real(file), level);
}

int CheckReservedLock(sqlite3_file* file, int* reserved)
{
    return Real(file)->pMethods->xCheckReservedLock(Real(file), reserved);
}

int FileControl(sqlite3_file* file, int op, void* argument)
{
    return Real(file)->pMethods->xFileControl(Real(file), op, argument);
}

int SectorSize(sqlite3_file* file)
{
    return Real(file)->pMethods->xSectorSize(Real(file));
}

int DeviceCharacteristics(sqlite3_file* file)
{
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Version 1: no xShmMap, xShmLock, xShmBarrier or xShmUnmap (and no memory
// mapping of the file), which is what keeps SQLite out of WAL mode.
const sqlite3_io_methods kMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr,  // xShmMap
    nullptr,  // xShmLock
    nullptr,  // xShmBarrier
    nullptr,  // xShmUnmap
    nullptr,  // xFetch
    nullptr,  // xUnfetch
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    File* own = reinterpret_cast<File*>(file);
    own->base.pMethods = nullptr;
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = underlying->xOpen(underlying, name, own->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open.
    if (own->real->pMethods != nullptr)
        own->base.pMethods = &kMethods;
    return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* result)
{
    const int rc = underlying->xAccess(underlying, name, flags, result);
    const std::size_t length = std::strlen(name);
    if (rc == SQLITE_OK && flags == SQLITE_ACCESS_EXISTS && *result != 0 && length >= 4 &&
        std::strcmp(name + length - 4, "-wal") == 0)
        ++walSightings;
    return rc;
}

}  // namespace

bool UseRollbackOnlyFiles()
{
    if (underlying == nullptr) {
        sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
        if (found == nullptr)
            return false;
        // Everything else (names, deletion, time, randomness) is the
        // underlying layer's own, through the same application data.
        layer = *found;
        layer.zName = "unix-rollback-only";
        layer.szOsFile = static_cast<int>(sizeof(File)) + found->szOsFile;
        layer.pNext = nullptr;
        layer.xOpen = Open;
        layer.xAccess = Access;
        underlying = found;
    }
    return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
}

std::uint64_t RollbackOnlyWalSightings()
{
    return walSightings.load();
}
