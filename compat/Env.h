#pragma once
// The single point where the platform layer reads the environment.
#include <optional>
#include <string>
#include <vector>

namespace compat {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// The session variables a child process inherits, as "NAME=value": the text
// encoding and security session of the user's login, when set. Nothing else
// passes, in particular no search path and no home folder.
std::vector<std::string> InheritedSessionEnvironment();

}  // namespace compat
