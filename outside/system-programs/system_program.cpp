// Stand-ins of two system programs Setup runs by fixed path for third-party
// payloads (built twice, as STAND_IN_INSTALLER or STAND_IN_LAUNCHER):
//
//   installer -pkg <package> -target <volume> -verboseR
//       the system package installer: checks its arguments as the real one
//       does, prints its verbose progress ("installer:%<p>" lines) on
//       standard output and installs the package's files below the target.
//   LaunchCFMApp <application>
//       the Carbon launcher: "runs" the application.
//
// The package (or application) is a text file, a script of what this run
// does, one command a line ("#" starts a comment):
//
//   record <absolute path>   append a record of the run: every argument and
//                            the working folder (see below)
//   file <path> <text>       write the text (and a line end) to the file; for
//                            the installer <path> is below the target and
//                            may not hold "..", for the launcher absolute
//   progress <p> [<p>...]    installer only: progress lines for these
//                            percents, printed here; a script without any
//                            prints 0, 42 and 100 at the end, so one that
//                            lists no 100 never prints the 100 percent line
//   format old               installer only: the progress lines of systems
//                            before 10.6 ("installer:%0.42", "installer:%1.0")
//   print <text>             a line printed as it stands
//   sleep <ms>               pause (between progress lines, for instance)
//   exit <code>              the exit status (default 0)
//
// Record of one run:
//   run installer|LaunchCFMApp
//   cwd <working folder>
//   arg <argument>            one line per argument, argument 0 first
//   end
//
// Wrong arguments (a missing -pkg or -target, a package or target that does
// not exist, no application) print a usage text on standard error and exit 1
// (the launcher: 2), as the real programs fail.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(STAND_IN_INSTALLER)
constexpr const char* kName = "installer";
constexpr int kUsageExit = 1;
#elif defined(STAND_IN_LAUNCHER)
constexpr const char* kName = "LaunchCFMApp";
constexpr int kUsageExit = 2;
#else
#error "build as STAND_IN_INSTALLER or STAND_IN_LAUNCHER"
#endif

struct Command {
    std::string verb;
    std::string rest;
};

bool ReadScript(const std::string& path, std::vector<Command>& out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t blank = line.find(' ');
        out.push_back({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return true;
}

void Record(const std::string& path, int argc, char** argv)
{
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    std::ofstream out(path, std::ios::app);
    out << "run " << kName << "\ncwd " << cwd << "\n";
    for (int i = 0; i < argc; ++i)
        out << "arg " << argv[i] << "\n";
    out << "end\n";
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::trunc);
    out << text << "\n";
    return static_cast<bool>(out);
}

void PrintLine(const std::string& text)
{
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);  // each line reaches the reader as it is printed
}

#if defined(STAND_IN_INSTALLER)
std::string ProgressLine(int percent, bool oldFormat)
{
    char line[64];
    if (!oldFormat)
        std::snprintf(line, sizeof line, "installer:%%%d.000000", percent);
    else if (percent >= 100)
        std::snprintf(line, sizeof line, "installer:%%1.0");
    else
        std::snprintf(line, sizeof line, "installer:%%0.%02d", percent);
    return line;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

int Usage(const char* text, int code)
{
    std::fprintf(stderr, "%s: %s\n", kName, text);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string script;
    std::string target;
#if defined(STAND_IN_INSTALLER)
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-pkg" && i + 1 < argc)
            script = argv[++i];
        else if (a == "-target" && i + 1 < argc)
            target = argv[++i];
        else if (a == "-verboseR")
            verbose = true;
        else
            return Usage(("unknown argument " + a).c_str(), 1);
    }
    if (script.empty() || target.empty())
        return Usage("usage: installer -pkg <package> -target <volume> [-verboseR]", 1);
    if (!IsFolder(target))
        return Usage(("target volume does not exist: " + target).c_str(), 1);
#else
    if (argc != 2)
        return Usage("usage: LaunchCFMApp <application>", kUsageExit);
    script = argv[1];
#endif

    std::vector<Command> commands;
    if (!ReadScript(script, commands))
        return Usage(("cannot read " + script).c_str(), kUsageExit);

    int exitCode = 0;
    bool oldFormat = false;
    bool progressGiven = false;
    for (const Command& c : commands) {
        if (c.verb == "exit")
            exitCode = std::atoi(c.rest.c_str());
        else if (c.verb == "format")
            oldFormat = c.rest == "old";
        else if (c.verb == "progress")
            progressGiven = true;
    }

#if defined(STAND_IN_INSTALLER)
    // Progress lines, as the real installer, only with -verboseR.
    auto printProgress = [&](const std::string& list) {
        std::istringstream in(list);
        for (int p; in >> p;)
            if (verbose)
                PrintLine(ProgressLine(p, oldFormat));
    };
    if (verbose) {
        PrintLine("installer: Package name is " + std::filesystem::path(script).filename().string());
        PrintLine("installer: Installing at base path " + target);
    }
#endif
    for (const Command& c : commands) {
        if (c.verb == "record") {
            Record(c.rest, argc, argv);
        } else if (c.verb == "print") {
            PrintLine(c.rest);
        } else if (c.verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(c.rest.c_str())));
        } else if (c.verb == "file") {
            const std::size_t blank = c.rest.find(' ');
            const std::string path = c.rest.substr(0, blank);
            const std::string text = blank == std::string::npos ? "" : c.rest.substr(blank + 1);
#if defined(STAND_IN_INSTALLER)
            if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos)
                return Usage(("package file outside the target: " + path).c_str(), 1);
            if (!WriteFile(target + (target.back() == '/' ? "" : "/") + path, text))
                return Usage(("cannot write " + path).c_str(), 1);
#else
            if (path.empty() || path[0] != '/' || !WriteFile(path, text))
                return Usage(("cannot write " + path).c_str(), kUsageExit);
#endif
        }
#if defined(STAND_IN_INSTALLER)
        else if (c.verb == "progress") {
            printProgress(c.rest);
        }
#endif
    }
#if defined(STAND_IN_INSTALLER)
    if (!progressGiven)
        printProgress("0 42 100");
    if (verbose && exitCode == 0)
        PrintLine("installer: The install was successful.");
#else
    (void)progressGiven;
    (void)oldFormat;
#endif
    return exitCode;
}
