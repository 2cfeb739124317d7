#include "setup/model/PCDCacheHelper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "compat/UnprivilegedHelper.h"
#include "setup/model/PCD.h"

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
    if (pendingWarnings != nullptr)
        pendingWarnings->push_back(line);
}

// Anyone may have written cache.db's schema: its views and triggers run
// nothing beyond plain SQL, and it cannot be made to alter itself.
int DistrustSchema(sqlite3* db, char**, const void*)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return SQLITE_OK;
}

// Whoever holds cache.db's lock may hold it for ever: the helper waits out
// the busy time-out once, then every later wait gives up at once, so a
// request answers busy within one time-out and Setup gives the cache up.
constexpr auto kBusyTimeout = std::chrono::milliseconds(2000);
bool busyTimedOut = false;
std::chrono::steady_clock::time_point busySince;

int WaitOutOneTimeOut(void*, int count)
{
    if (busyTimedOut)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        busySince = now;
    if (now - busySince >= kBusyTimeout) {
        busyTimedOut = true;
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
                answer.code = PCDSetDomainValue(handle, request.domain, request.subDomain.c_str(), request.key.c_str(),
                                                request.hasValue ? request.value.c_str() : nullptr);
                break;
            case CacheRequestKind::kDelete:
                answer.code =
                    PCDDeleteDomainValue(handle, request.domain, request.subDomain.c_str(), request.key.c_str());
                break;
            case CacheRequestKind::kBegin:
                answer.code = db.InTransaction() ? kSqlOk : db.Execute("BEGIN");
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
        ::close(reachable);
        PCDHandle* handle = nullptr;
        // Owner and modes are root's to set, once the file is there.
        answer.code = SqlOpenHandle(&handle, folder, kPCDCacheFileName, kPCDCacheSchema, true, true,
                                    kSqlKindProductConfiguration);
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
    if (!r.Number(code) || !r.Number(answer.connection) || !r.Text(answer.reason) || !r.Number(count))
        return false;
    answer.code = static_cast<SqlResult>(code);
    answer.warnings.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string line;
        if (!r.Text(line))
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
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(DistrustSchema));
    SetSqlWarningSink(KeepWarning);
    SetSqlBusyHandler(WaitOutOneTimeOut);
    {
        Connections connections;
        std::string bytes;
        while (compat::ReadMessage(fd, bytes)) {
            CacheRequest request;
            std::vector<std::string> warnings;
            pendingWarnings = &warnings;
            CacheAnswer answer;
            if (DecodeCacheRequest(bytes, request))
                answer = connections.Answer(request);
            else
                answer.code = kSqlInvalidArgument;
            pendingWarnings = nullptr;
            answer.warnings = std::move(warnings);
            if (!compat::WriteMessage(fd, EncodeCacheAnswer(answer)))
                break;
        }
    }
    SqlCloseIdleConnections();
    sqlite3_shutdown();
    return 0;
}
