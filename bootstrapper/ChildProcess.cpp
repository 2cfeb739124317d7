/*
 * Starts other programs through the compat launcher, either waiting for their end or leaving them
 * detached, and offers a check for plain file names.
 */
#include "bootstrapper/ChildProcess.h"

#include "compat/ChildLauncher.h"

namespace {

// Puts the program first, since by convention a child finds its own name in argument 0.
std::vector<std::string> CommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

bool runChildAndWait(const std::string& program, const std::vector<std::string>& arguments, int& waitStatus)
{
    const pid_t pid = compat::LaunchChild(CommandLine(program, arguments));
    if (pid == -1)
        return false;
    int status = 0;
    if (!compat::WaitForChild(pid, status))
        return false;
    // Written only on success, so the caller's value survives a failure. It is a raw wait status,
    // to be read with macros such as WIFEXITED.
    waitStatus = status;
    return true;
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    compat::ChildOptions options;
    options.detached = true;
    return compat::LaunchChild(CommandLine(program, arguments), options) != -1;
}

bool isSinglePathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
