/*
 * Cuts a path at its slashes in one pass: "/a//./b" gives "a" and "b" with Drop, but "a", "." and
 * "b" with Keep.
 */
#include "compat/PathComponents.h"

namespace compat {

std::vector<std::string> Components(const std::string& path, DotComponents dots)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string::size_type length = end - start;
        const bool dot = length == 1 && path[start] == '.';
        if (length > 0 && !(dot && dots == DotComponents::Drop))
            parts.push_back(path.substr(start, length));
        // After the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return parts;
}

}  // namespace compat
