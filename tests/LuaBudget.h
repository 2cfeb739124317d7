#pragma once
// A Lua allocator with a ceiling, shared by the tests that host a Lua state:
// lowering `limit` makes allocations fail, so memory errors can be provoked
// at any point inside a module's calls.
#include <cstddef>
#include <cstdlib>

namespace luatest {

struct Budget {
    std::size_t used = 0;
    std::size_t limit = static_cast<std::size_t>(-1);
};

inline void* limitedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize)
{
    auto* b = static_cast<Budget*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        b->used -= osize;
        return nullptr;
    }
    if (nsize > osize && b->used - osize + nsize > b->limit)
        return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p)
        b->used = b->used - osize + nsize;
    return p;
}

}  // namespace luatest
