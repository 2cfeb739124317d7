/*
 * Answers questions about the system from two sources: property lists under the compat root for
 * the product version and server flavour, and uname and sysconf for the processor and memory.
 * Nothing is kept between calls, so each answer is worked out anew. The processor checks share
 * Machine, whose override therefore changes both of them together.
 */
#include "compat/SystemFacts.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cstdlib>

#include "compat/Bundle.h"
#include "compat/Root.h"

namespace compat {
namespace {

std::string Machine()
{
    // Tests stand in another processor family here.
    if (const char* forced = std::getenv("ZCOMPAT_MACHINE"); forced != nullptr && *forced != '\0')
        return forced;
    struct utsname name {};
    // An empty name matches neither processor check, so both then answer false.
    if (uname(&name) != 0)
        return {};
    return name.machine;
}

}  // namespace

std::string ProductVersion()
{
    const std::string version =
        PlistFileString(UnderRoot("/System/Library/CoreServices/SystemVersion.plist"), "ProductVersion").value_or("");
    return version.empty() ? kDefaultProductVersion : version;
}

bool ProductVersionNumbers(unsigned& major, unsigned& minor, unsigned& bugfix)
{
    unsigned parts[3] = {0, 0, 0};
    const std::string text = ProductVersion();
    // Returning here leaves the caller's three variables untouched; they are written only on
    // success.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos < text.size(); ++i) {
        unsigned value = 0;
        bool digits = false;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            digits = true;
            ++pos;
        }
        // A part without digits ends the parse and keeps what came before: "10..3" gives 10, 0, 0,
        // and "10.6b.3" stops at the b with 10, 6, 0.
        if (!digits)
            break;
        parts[i] = value;
        if (pos >= text.size() || text[pos] != '.')
            break;
        ++pos;
    }
    major = parts[0];
    minor = parts[1];
    bugfix = parts[2];
    return true;
}

bool IsServerSystem()
{
    struct stat st {};
    return stat(UnderRoot("/System/Library/CoreServices/ServerVersion.plist").c_str(), &st) == 0;
}

std::uint64_t PhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened before multiplying, so the product does not overflow where long has 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

bool Is64BitMachine()
{
    const std::string machine = Machine();
    return machine.find("64") != std::string::npos || machine == "s390x";
}

bool IsIntelProcessor()
{
    const std::string machine = Machine();
    return machine == "x86_64" || machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686";
}

}  // namespace compat
