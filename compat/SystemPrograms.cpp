#include "compat/SystemPrograms.h"

#include "compat/Bundle.h"
#include "compat/Env.h"

namespace compat {

namespace {

std::string WithoutTrailingSlashes(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string SystemProgramsFolder()
{
    if (auto value = GetEnv("ZCOMPAT_SYSTEM_PROGRAMS"); value && !value->empty())
        return WithoutTrailingSlashes(*value);
    // The trailing slash must go first, or ParentOf would return the bundle itself:
    // "/opt/Setup.app/" gives holder "/opt".
    const std::string bundle = WithoutTrailingSlashes(MainBundlePath());
    const std::string holder = bundle.empty() ? std::string() : ParentOf(bundle);
    if (holder.empty())
        return "/";
    // A holder of "/" is dropped to avoid "//resources/system".
    return (holder == "/" ? std::string() : holder) + "/resources/system";
}

std::string SystemProgramPath(const std::string& fixedPath)
{
    if (fixedPath.empty() || fixedPath[0] != '/')
        return fixedPath;
    const std::string folder = SystemProgramsFolder();
    return folder == "/" ? fixedPath : folder + fixedPath;
}

}  // namespace compat
