#include "setup/model/PCDCacheHelper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "compat/UnprivilegedHelper.h"
#include "setup/model/PCD.h"
#include "setup/model/SqlRollbackOnlyFiles.h"

namespace {

// Fields: one byte, little-endian 32-bit numbers, texts as length and bytes.
class Writer {
public:
    void Byte(std::uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
    void Number(std::uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    void Text(const std::string& text)
    {
        Number(static_cast<std::uint32_t>(text.size()));
        bytes_ += text;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool Byte(std::uint8_t& b)
    {
        if (at_ + 1 > bytes_.size())
            return false;
        b = static_cast<std::uint8_t>(bytes_[at_++]);
        return true;
    }
    bool Number(std::uint32_t& n)
    {
        if (at_ + 4 > bytes_.size())
            return false;
        n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_++])) << (8 * i);
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint32_t length = 0;
        if (!Number(length) || length > bytes_.size() - at_)
            return false;
        text.assign(bytes_, at_, length);
        at_ += length;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// Helper side.

std::vector<std::string>* pendingWarnings = nullptr;

void KeepWarning(const std::string& line)
{
    if (pendingWarnings != nullptr && pendingWarnings->size() < kMaxCacheWarnings)
        pendingWarnings->push_back(line.substr(0, kMaxCacheTextBytes));
}

// Anyone may have written cache.db's schema: it cannot be made to alter
// itself, and nothing of it that the cache's own schema lacks (a trigger, a
// view, a foreign key's action) runs here even before the schema check.
int DistrustSchema(sqlite3* db, char**, const void*)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
    return SQLITE_OK;
}

bool SameName(const std::string& a, const char* b)
{
    return sqlite3_stricmp(a.c_str(), b) == 0;
}

std::string ColumnText(sqlite3_stmt* st, int column)
{
    const unsigned char* text = sqlite3_column_text(st, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// Why the last schema check refused cache.db.
std::string schemaFinding;

// Why cache.db's schema is not used: the first object of it that is not the
// cache's own and could run inside the cache's statements; empty when there
// is none. The cache's tables must have the very text its schema steps
// write, with only their primary-key indexes: a trigger, a view, an index, a
// CHECK, a DEFAULT or a generated column of anyone's would run on every
// write, and only the text shows a CHECK, a DEFAULT or a generated column.
// Beside them, ordinary tables of other programs, with their indexes, views
// and triggers, are left alone: nothing of the cache reads or writes them. A
// virtual table runs its module's code, and is refused. SQLite stores every
// ordinary table's text as "CREATE TABLE " and the rest of the statement
// from the table's name on, however the statement was spelt, so a table
// row whose text begins otherwise (a virtual table, re-spaced or not) is
// refused (a row of another type whose text makes a table is a schema
// SQLite itself calls malformed). That look connects no virtual table,
// where asking SQLite for its tables (PRAGMA table_list) would.
std::string ForeignCacheObject(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    std::string found;
    if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &st, nullptr) != SQLITE_OK) {
        found = std::string("its schema cannot be read (") + sqlite3_errmsg(db) + ")";
        sqlite3_finalize(st);
        return schemaFinding = found;
    }
    int rc = SQLITE_ROW;
    while (found.empty() && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        const std::string type = ColumnText(st, 0);
        const std::string name = ColumnText(st, 1);
        const std::string table = ColumnText(st, 2);
        const bool hasSql = sqlite3_column_type(st, 3) != SQLITE_NULL;
        const std::string sql = ColumnText(st, 3);
        const bool meta = SameName(table, "pcd_meta") || SameName(name, "pcd_meta");
        const bool data = SameName(table, "domain_data") || SameName(name, "domain_data");
        if (meta || data) {
            const std::string ours = meta ? "pcd_meta" : "domain_data";
            const char* text = meta ? kPCDMetaTableSql : kPCDDomainDataTableSql;
            if (type == "table" && name == ours && table == ours && sql == text)
                continue;
            if (type == "index" && !hasSql && name == "sqlite_autoindex_" + ours + "_1" && table == ours)
                continue;
        } else if (type == "index" || type == "view" || type == "trigger" ||
                   (type == "table" && sql.rfind("CREATE TABLE ", 0) == 0)) {
            continue;
        }
        found =
            "its schema is not the cache's: a " + type + " " + name + (table != name ? " on " + table : std::string());
    }
    if (found.empty() && rc != SQLITE_DONE)
        found = std::string("its schema cannot be read (") + sqlite3_errmsg(db) + ")";
    sqlite3_finalize(st);
    return schemaFinding = found;
}

// Every transaction of the helper begins under the write lock with the
// schema checked: nothing can change the schema until its commit. False,
// with the answer's code and reason, when it did not begin.
bool BeginChecked(SqlDatabase& db, CacheAnswer& answer)
{
    if (db.InTransaction())
        return true;
    answer.code = db.Execute("BEGIN IMMEDIATE");
    if (answer.code != kSqlOk)
        return false;
    const std::string found = ForeignCacheObject(db.Connection());
    if (found.empty())
        return true;
    db.Rollback();
    answer.code = kSqlIncompatibleSchema;
    answer.reason = found;
    return false;
}

// Whoever holds cache.db's lock may hold it for ever, or let go just before
// each wait would time out, or a little at a time: the helper's waits on
// cache.db's locks add up over its run (one run of Setup), each counted from
// its first refusal with its sleeps, and once the sum reaches the busy
// time-out every later wait answers busy at once. Setup then gives the cache
// up: another process's locks cost a run one time-out in all.
using BusyClock = std::chrono::steady_clock;
constexpr BusyClock::duration kBusyTimeout = std::chrono::milliseconds(2000);
constexpr BusyClock::duration kBusySleep = std::chrono::milliseconds(5);
BusyClock::duration busyWaited{0};
BusyClock::time_point busyLastSleepEnd;

int WaitOutOneTimeOut(void*, int count)
{
    const BusyClock::time_point now = BusyClock::now();
    // The retry since this wait's last sleep; a first refusal starts the wait.
    if (count > 0)
        busyWaited += now - busyLastSleepEnd;
    if (busyWaited >= kBusyTimeout)
        return 0;
    std::this_thread::sleep_for(std::min(kBusySleep, kBusyTimeout - busyWaited));
    // Counted as it is taken: a wait granted after one sleep costs it too.
    busyLastSleepEnd = BusyClock::now();
    busyWaited += busyLastSleepEnd - now;
    return 1;
}

class Connections {
public:
    ~Connections()
    {
        // A run that ended without closing a connection keeps nothing half done.
        for (auto& [number, handle] : open_) {
            handle->db->Rollback();
            PCDClose(handle.release());
        }
    }

    CacheAnswer Answer(const CacheRequest& request)
    {
        CacheAnswer answer;
        if (request.kind == CacheRequestKind::kOpen)
            return Open(request.folder);
        auto found = open_.find(request.connection);
        if (found == open_.end()) {
            answer.code = kSqlNoConnection;
            return answer;
        }
        PCDHandle* handle = found->second.get();
        SqlDatabase& db = *handle->db;
        switch (request.kind) {
            case CacheRequestKind::kSet:
                if (!BeginChecked(db, answer))
                    break;
                answer.code = PCDSetDomainValue(handle, request.domain, request.subDomain.c_str(), request.key.c_str(),
                                                request.hasValue ? request.value.c_str() : nullptr);
                break;
            case CacheRequestKind::kDelete:
                if (!BeginChecked(db, answer))
                    break;
                answer.code =
                    PCDDeleteDomainValue(handle, request.domain, request.subDomain.c_str(), request.key.c_str());
                break;
            case CacheRequestKind::kBegin:
                if (BeginChecked(db, answer))
                    answer.code = kSqlOk;
                break;
            case CacheRequestKind::kCommit:
                answer.code = db.Commit();
                break;
            case CacheRequestKind::kRollback:
                answer.code = db.Rollback();
                break;
            case CacheRequestKind::kClose:
                answer.code = PCDClose(found->second.release());
                open_.erase(found);
                break;
            case CacheRequestKind::kOpen:
                break;
        }
        return answer;
    }

private:
    CacheAnswer Open(const std::string& folder)
    {
        CacheAnswer answer;
        // Every folder above the cache must let user nobody through.
        const int reachable = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (reachable < 0) {
            answer.code = errno == EACCES ? kSqlAccessDenied : kSqlNotFound;
            answer.reason =
                errno == EACCES ? "a folder on its path does not let user nobody through" : "its folder is missing";
            return answer;
        }
        // Root makes cache.db, so that no file of the helper's is ever
        // handed to root; the helper only fills an empty one.
        struct stat st;
        const bool there = ::fstatat(reachable, kPCDCacheFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(reachable);
        if (!there || !S_ISREG(st.st_mode)) {
            answer.code = kSqlNotFound;
            answer.reason = "cache.db is not there to open";
            return answer;
        }
        PCDHandle* handle = nullptr;
        schemaFinding.clear();
        answer.code = SqlOpenHandle(&handle, folder, kPCDCacheFileName, kPCDCacheSchema, true, true,
                                    kSqlKindProductConfiguration);
        if (answer.code == kSqlIncompatibleSchema)
            answer.reason = schemaFinding.empty() ? "its schema is newer than this Setup reads" : schemaFinding;
        if (answer.code != kSqlOk)
            return answer;
        answer.connection = next_++;
        open_[answer.connection].reset(handle);
        return answer;
    }

    std::map<std::uint32_t, std::unique_ptr<PCDHandle>> open_;
    std::uint32_t next_ = 1;
};

}  // namespace

std::string EncodeCacheRequest(const CacheRequest& request)
{
    Writer w;
    w.Byte(static_cast<std::uint8_t>(request.kind));
    w.Number(request.connection);
    w.Text(request.folder);
    w.Number(static_cast<std::uint32_t>(request.domain));
    w.Text(request.subDomain);
    w.Text(request.key);
    w.Byte(request.hasValue ? 1 : 0);
    w.Text(request.value);
    return w.Bytes();
}

bool DecodeCacheRequest(const std::string& bytes, CacheRequest& request)
{
    Reader r(bytes);
    std::uint8_t kind = 0, hasValue = 0;
    std::uint32_t domain = 0;
    if (!r.Byte(kind) || !r.Number(request.connection) || !r.Text(request.folder) || !r.Number(domain) ||
        !r.Text(request.subDomain) || !r.Text(request.key) || !r.Byte(hasValue) || !r.Text(request.value) || !r.AtEnd())
        return false;
    if (kind < static_cast<std::uint8_t>(CacheRequestKind::kOpen) ||
        kind > static_cast<std::uint8_t>(CacheRequestKind::kClose))
        return false;
    request.kind = static_cast<CacheRequestKind>(kind);
    request.domain = static_cast<int>(domain);
    request.hasValue = hasValue != 0;
    return true;
}

std::string EncodeCacheAnswer(const CacheAnswer& answer)
{
    Writer w;
    w.Number(static_cast<std::uint32_t>(answer.code));
    w.Number(answer.connection);
    w.Text(answer.reason);
    w.Number(static_cast<std::uint32_t>(answer.warnings.size()));
    for (const std::string& line : answer.warnings)
        w.Text(line);
    return w.Bytes();
}

bool DecodeCacheAnswer(const std::string& bytes, CacheAnswer& answer)
{
    Reader r(bytes);
    std::uint32_t code = 0, count = 0;
    if (!r.Number(code) || !r.Number(answer.connection) || !r.Text(answer.reason) || !r.Number(count) ||
        answer.reason.size() > kMaxCacheTextBytes || count > kMaxCacheWarnings)
        return false;
    answer.code = static_cast<SqlResult>(code);
    answer.warnings.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string line;
        if (!r.Text(line) || line.size() > kMaxCacheTextBytes)
            return false;
        answer.warnings.push_back(std::move(line));
    }
    return r.AtEnd();
}

int RunCacheHelper(int fd)
{
    // Before anything is read.
    if (!compat::DropRootForGood())
        return 3;
    if (!compat::EndWithPeer(fd))
        return 4;
    // Standard output is the socket too: nothing may write there by chance.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != STDOUT_FILENO) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // Before any connection: cache.db is used in rollback-journal mode
    // only, so no -wal or -shm of anyone's is ever read or mapped here.
    if (!UseRollbackOnlyFiles())
        return 5;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(DistrustSchema));
    SetSqlWarningSink(KeepWarning);
    SetSqlBusyHandler(WaitOutOneTimeOut);
    SetSqlSchemaGuard(ForeignCacheObject);
    {
        Connections connections;
        std::string bytes;
        while (compat::ReadMessage(fd, bytes)) {
            CacheRequest request;
            std::vector<std::string> warnings;
            pendingWarnings = &warnings;
            CacheAnswer answer;
            const std::uint64_t walBefore = RollbackOnlyWalSightings();
            if (DecodeCacheRequest(bytes, request))
                answer = connections.Answer(request);
            else
                answer.code = kSqlInvalidArgument;
            if (answer.code != kSqlOk && RollbackOnlyWalSightings() != walBefore)
                answer.reason =
                    "it is in WAL mode or has a write-ahead log (cache.db-wal) beside it, and the cache is "
                    "used in rollback-journal mode only";
            pendingWarnings = nullptr;
            answer.warnings = std::move(warnings);
            answer.reason.resize(std::min(answer.reason.size(), kMaxCacheTextBytes));
            if (!compat::WriteMessage(fd, EncodeCacheAnswer(answer)))
                break;
        }
    }
    SqlCloseIdleConnections();
    sqlite3_shutdown();
    return 0;
}
