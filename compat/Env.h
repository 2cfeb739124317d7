#pragma once
// The single point where the platform layer reads the environment.
#include <optional>
#include <string>

namespace compat {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

}  // namespace compat
