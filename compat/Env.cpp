/*
 * Reads environment variables as owned copies, and builds from them the short list a child may
 * inherit.
 */
#include "compat/Env.h"

#include <cstdlib>

namespace compat {

std::optional<std::string> GetEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::string> InheritedSessionEnvironment()
{
    static const char* const kSessionVariables[] = {"__CF_USER_TEXT_ENCODING", "SECURITYSESSIONID"};
    std::vector<std::string> kept;
    for (const char* name : kSessionVariables) {
        // A variable set to an empty value still passes, as "NAME="; an unset one is left out.
        if (auto value = GetEnv(name))
            kept.emplace_back(std::string(name) + "=" + *value);
    }
    return kept;
}

}  // namespace compat
