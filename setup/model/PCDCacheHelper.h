#pragma once
// The requests Setup makes of the product-configuration cache and the
// program that answers them. cache.db and its folder are every user's, so
// SQLite's own file work there (opening and creating the file, looking for
// and playing back a hot journal, deleting the super-journal it names,
// making journals, closing) never runs with root's rights: it runs in the
// cache helper, a process that has given up root for good (see
// compat/UnprivilegedHelper.h) and holds every cache connection. Setup only
// sends requests and reads back a result code, the helper's number for a
// connection and the lines it wants logged; nothing of cache.db's content
// comes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/SqlDatabase.h"

enum class CacheRequestKind : std::uint8_t {
    kOpen = 1,  // the cache folder: opens (creating) cache.db and checks its schema
    kSet,       // PCDSetDomainValue (a null value deletes)
    kDelete,    // PCDDeleteDomainValue
    kBegin,     // opens a transaction unless one is open
    kCommit,
    kRollback,
    kClose,  // commits and closes, as PCDClose does
};

struct CacheRequest {
    CacheRequestKind kind = CacheRequestKind::kOpen;
    std::uint32_t connection = 0;
    std::string folder;  // kOpen
    int domain = 0;
    std::string subDomain;
    std::string key;
    bool hasValue = false;
    std::string value;
};

struct CacheAnswer {
    SqlResult code = kSqlFailed;
    std::uint32_t connection = 0;  // kOpen: the new connection's number
    std::string reason;            // why a request failed, when the helper knows more than the code
    std::vector<std::string> warnings;
};

// An answer holds at most this many warning lines, and neither a line nor
// the reason is longer than kMaxCacheTextBytes: the helper keeps to it, and
// Setup takes an answer beyond it for a broken one.
constexpr std::size_t kMaxCacheWarnings = 4;
constexpr std::size_t kMaxCacheTextBytes = 2048;

std::string EncodeCacheRequest(const CacheRequest& request);
bool DecodeCacheRequest(const std::string& bytes, CacheRequest& request);
std::string EncodeCacheAnswer(const CacheAnswer& answer);
bool DecodeCacheAnswer(const std::string& bytes, CacheAnswer& answer);

// The helper's whole life on the socket `fd` (its standard input): gives up
// root, then answers requests until the socket ends, and closes its
// connections (a transaction still open is rolled back). Its exit status.
int RunCacheHelper(int fd);
