#pragma once
// Children of the Bootstrapper: started from an argument vector (never a
// shell string), with every descriptor above standard error closed.

#include <sys/types.h>
#include <string>
#include <vector>

// Starts the program and waits for it. True with the wait status when it ran;
// false (errno set) when it could not be started or waited for.
bool runChildAndWait(const std::string& program, const std::vector<std::string>& arguments, int& waitStatus);

// Starts the program in a session of its own, as a grandchild that the
// system adopts, so it outlives us and never waits on us. True when it was
// exec'd.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

// A single path component: not empty, no "/", and neither "." nor "..".
bool isSinglePathComponent(const std::string& name);
