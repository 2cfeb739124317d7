#pragma once

// Runs an outside program as a child process: no shell and no search path,
// a nearly empty environment, an empty standard input, its standard output
// handed to the caller block by block.

#include <string>
#include <vector>

#include <sys/types.h>

#include "compat/ChildLauncher.h"

// Output callback: (block of output, caller's context) -> kProcessOutputDone
// when it wants no further calls.
using ProcessOutputCallback = int (*)(const std::string& block, void* context);

inline constexpr int kProcessOutputDone = 100;
// Returned when the program could not be started or waited for.
inline constexpr int kProcessStartFailed = 71;
// Returned when the child was ended by a signal, whatever the signal.
inline constexpr int kProcessSignalled = 129;
// Standard output is read in blocks of this size.
inline constexpr std::size_t kProcessReadBlock = 16384;

// Every argument with its terminating zero, back to back, and a pointer to
// the start of each, ended by a null pointer.
using FlatArguments = compat::FlatArguments;
using compat::BuildArgumentVector;

// Runs arguments[0] (a full path, also the child's argument 0) to its end.
// Returns its exit status (0-255), kProcessSignalled when a signal ended it,
// 128 + signal when it was stopped, kProcessStartFailed when it could not be
// started or waited for. `incomplete` is set when the output could not be
// read to its end or the callback never answered kProcessOutputDone.
// A `workingFolder` that is not empty is entered by the child alone, before
// the program starts (one that cannot be entered leaves it in ours); this
// process keeps its own working folder.
int RunProcess(const std::vector<std::string>& arguments, std::vector<unsigned char>* output, bool& incomplete,
               ProcessOutputCallback callback = nullptr, void* context = nullptr,
               const std::string& workingFolder = std::string());

// Starts the child with pipes on its standard input and output; the caller
// owns the two returned descriptors. Returns the process id, or -1 when the
// program could not be started (nothing is left to wait for then).
pid_t SpawnProcess(const std::vector<std::string>& arguments, int& stdinWrite, int& stdoutRead,
                   const std::string& workingFolder = std::string());
