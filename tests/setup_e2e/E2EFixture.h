#pragma once
// Support of the end-to-end tests: an install source made from a template
// (the example's, or a changed copy of it) into a private folder, a private
// compat root as the machine, and the staged Setup run as a child of the
// stand-in parent installer, with the packets it received, the exit code and
// what the run left (logs, databases, installed files) read back.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/install-source-maker/InstallSourceMaker.h"
#include "setup/platform/StartupCheck.h"
#include "tests/PrivateMounts.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

// The example suite's payload codes, in the byte order Setup reports them.
inline const char* const kConverter = "{SAMPLE-CONVERTER-2.3}";
inline const char* const kViewer = "{VELMO-VIEWER-1.0}";
inline const char* const kFrench = "{VELMO-VIEWER-FR-1.0}";
inline const char* const kPlugins = "{VELMO-VIEWER-PLUGINS-1.0}";

// What Setup's cache helper may cost one run: one deadline (the busy
// time-out and its margin), in seconds.
inline constexpr double kCacheDeadlineSeconds = 4.0;

struct Captured {
    int status = -1;  // exit status, 128 + signal, or -1 when it did not start
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv with the environment plus `extraEnv` ("NAME=value" replaces an
// inherited NAME), standard output and standard error kept apart; killed
// after timeoutMs. `started`, when given, runs once the child exists.
template <typename Started = void (*)(pid_t)>
Captured Capture(
    const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}, int timeoutMs = 60000,
    Started started = [](pid_t) {})
{
    Captured result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    started(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadGzip(const std::string& path)
{
    std::string text;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    gzclose(file);
    return text;
}

// "ok" when SQLite finds the file sound; the error text otherwise.
inline std::string IntegrityCheck(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    std::string answer;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &answer, nullptr);
    sqlite3_close(db);
    return answer;
}

// One packet as the stand-in parent printed it.
struct Packet {
    unsigned id = 0;
    unsigned status = 0;
    unsigned errorCode = 0;
    double value1 = 0;
    double value2 = 0;
    std::string text;
};

struct SetupRun {
    Captured parent;  // what the stand-in parent printed
    std::vector<Packet> packets;
    int exitCode = -1;  // Setup's, as the parent saw it
    std::vector<unsigned> Ids() const
    {
        std::vector<unsigned> ids;
        for (const Packet& p : packets)
            ids.push_back(p.id);
        return ids;
    }
    // The packets of one id, in order.
    std::vector<Packet> Of(unsigned id) const
    {
        std::vector<Packet> found;
        for (const Packet& p : packets)
            if (p.id == id)
                found.push_back(p);
        return found;
    }
    std::string Describe() const
    {
        return "exit " + std::to_string(exitCode) + "\n--- parent stdout\n" + parent.out + "--- parent stderr\n" +
               parent.err;
    }
};

inline SetupRun ParseParent(Captured captured)
{
    SetupRun run;
    std::istringstream lines(captured.out);
    for (std::string line; std::getline(lines, line);) {
        // Setup shares the parent's standard output: its "\r<percent>%" progress
        // text can stand in front of a line the parent printed.
        for (const char* mark : {"packet id=", "child-exit "}) {
            const size_t at = line.find(mark);
            if (at != std::string::npos && at > 0)
                line.erase(0, at);
        }
        Packet p;
        char v1[64] = {}, v2[64] = {};
        int textAt = -1;
        if (std::sscanf(line.c_str(), "packet id=%u status=%u errorCode=%u value1=%63s value2=%63s text=%n", &p.id,
                        &p.status, &p.errorCode, v1, v2, &textAt) == 5 &&
            textAt > 0) {
            p.value1 = std::atof(v1);
            p.value2 = std::atof(v2);
            p.text = line.substr(static_cast<size_t>(textAt));
            run.packets.push_back(p);
        } else if (line.rfind("child-exit ", 0) == 0) {
            run.exitCode = std::atoi(line.c_str() + 11);
        }
    }
    run.parent = std::move(captured);
    return run;
}

// A private folder for one test: the compat root (the machine Setup sees),
// the install sources made for the test, and whatever else it needs.
class Workspace {
public:
    Workspace()
    {
        char pattern[] = "/tmp/setup-e2e-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
        chmod(path_.c_str(), 0755);
        root_ = path_ + "/root";
        for (const char* folder : {"Library/Application Support", "Library/Logs", "Applications", "Volumes"})
            fs::create_directories(root_ + "/" + folder);
        // The parent installer's configuration folder, handed to Setup as
        // "userOVUPath" for the package-install library to take over.
        WriteText(ParentConfiguration() + "/installer.cfg", "parent=e2e\n");
    }
    ~Workspace()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The Setup the runs start: the build's staged one unless a test picks
    // another (a copy from StageSetup).
    std::string setupProgram = SETUP_PROGRAM;
    // What the runs' environment adds ("NAME=value"; a library to preload).
    std::vector<std::string> setupEnvironment;

    const std::string& Path() const { return path_; }
    const std::string& Root() const { return root_; }
    std::string ParentConfiguration() const { return path_ + "/parent-configuration"; }

    // A copy of the example's template, to be changed by the test.
    std::string CopyExampleTemplate(const std::string& name = "template") const
    {
        const std::string to = path_ + "/" + name;
        fs::copy(EXAMPLE_TEMPLATE, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return to;
    }

    // Makes an install source from a template; the test fails when it cannot.
    // `suite` names the suite's payload where the template cannot tell.
    std::string MakeSource(const std::string& templateFolder = EXAMPLE_TEMPLATE, const std::string& name = "source",
                           const std::string& suite = "") const
    {
        const std::string to = path_ + "/" + name;
        InstallSourceReport report;
        std::string error;
        EXPECT_TRUE(MakeInstallSource(templateFolder, to, suite, report, error)) << error;
        return to;
    }

    // Setup run by the stand-in parent (no liveness lock of its own unless
    // the options ask), below this workspace's compat root. `started` runs
    // once the parent process exists.
    template <typename Started = void (*)(pid_t)>
    SetupRun RunSetup(
        const std::vector<std::string>& setupArguments, const std::vector<std::string>& parentOptions = {},
        const std::vector<std::string>& env = {}, int timeoutMs = 60000, Started started = [](pid_t) {}) const
    {
        std::vector<std::string> argv{PARENT_INSTALLER, "--no-progress",
                                      "--timeout=" + std::to_string(timeoutMs - 2000)};
        argv.insert(argv.end(), parentOptions.begin(), parentOptions.end());
        argv.push_back("--run");
        argv.push_back(setupProgram);
        argv.insert(argv.end(), setupArguments.begin(), setupArguments.end());
        std::vector<std::string> fullEnv{"ZCOMPAT_ROOT=" + root_};
        fullEnv.insert(fullEnv.end(), setupEnvironment.begin(), setupEnvironment.end());
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        return ParseParent(Capture(argv, fullEnv, timeoutMs, started));
    }

    // The silent deployment of a made source with one of its deployment files
    // ("install.xml" or "remove.xml"), the parent attached.
    template <typename Started = void (*)(pid_t)>
    SetupRun Deploy(
        const std::string& source, const std::string& deployment, const std::vector<std::string>& parentOptions = {},
        const std::vector<std::string>& extra = {}, Started started = [](pid_t) {}) const
    {
        std::vector<std::string> arguments{"--mode=silent", "--deploymentFile=" + source + "/deploy/" + deployment,
                                           "--installSourcePath=" + source, "--userOVUPath=" + ParentConfiguration()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunSetup(arguments, parentOptions, {}, 60000, started);
    }

    // A copy of the staged Setup alone, without the resources the build
    // stages beside its bundle, in a folder every user can reach (the build
    // folder may sit below a folder only its owner can enter).
    std::string StageSetup() const
    {
        const std::string macos = path_ + "/ZUX/Setup.app/Contents/MacOS";
        fs::create_directories(macos);
        for (fs::path folder = macos; folder.string().size() > path_.size(); folder = folder.parent_path())
            chmod(folder.c_str(), 0755);
        const std::string program = macos + "/Setup";
        fs::copy_file(SETUP_PROGRAM, program, fs::copy_options::overwrite_existing);
        chmod(program.c_str(), 0755);
        return program;
    }

    // Below the compat root.
    std::string AtRoot(const std::string& relative) const { return root_ + "/" + relative; }
    std::string LogFolder() const { return AtRoot("Library/Logs/Velmo/Installers"); }
    std::string DatabaseFolder() const { return AtRoot("Library/Application Support/Velmo/tesk"); }
    std::string InstallFolder() const { return AtRoot("Applications/Velmo Viewer"); }

    // Every log the runs archived, joined.
    std::string Logs() const
    {
        std::string text;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(LogFolder(), ec)) {
            const std::string path = entry.path().string();
            text += "=== " + entry.path().filename().string() + "\n";
            text += path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 ? ReadGzip(path) : ReadText(path);
        }
        return text;
    }

    // The database files Setup keeps, by path.
    std::vector<std::string> Databases() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(AtRoot("Library/Application Support"), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0)
                found.push_back(it->path().string());
        }
        return found;
    }

private:
    std::string path_;
    std::string root_;
};

// A deployment file of the properties and the payload actions, in order.
inline void WriteDeployment(const std::string& path, const std::map<std::string, std::string>& properties,
                            const std::vector<std::pair<std::string, std::string>>& actions)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deployment>\n  <Properties>\n";
    for (const auto& [key, value] : properties)
        text += "    <Property name=\"" + key + "\">" + value + "</Property>\n";
    text += "  </Properties>\n  <Payloads>\n";
    for (const auto& [code, action] : actions)
        text += "    <Payload velmoCode=\"" + code + "\"><Action>" + action + "</Action></Payload>\n";
    text += "  </Payloads>\n</Deployment>\n";
    WriteText(path, text);
}

// Runs one SQL statement on a database file with `values` bound to its
// parameters in order; its error text, empty on success.
inline std::string Sql(const std::string& path, const std::string& statement,
                       const std::vector<std::string>& values = {})
{
    sqlite3* db = nullptr;
    sqlite3_stmt* step = nullptr;
    std::string error;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot open " + path;
    } else if (sqlite3_prepare_v2(db, statement.c_str(), -1, &step, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
    } else {
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(step, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(step) != SQLITE_DONE)
            error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(step);
    sqlite3_close(db);
    return error;
}

// The first column of the first row the query gives, with `values` bound;
// `missing` without a row.
inline std::string SqlValue(const std::string& path, const std::string& query, const std::vector<std::string>& values,
                            const std::string& missing = "")
{
    sqlite3* db = nullptr;
    sqlite3_stmt* row = nullptr;
    std::string answer = missing;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query.c_str(), -1, &row, nullptr) == SQLITE_OK) {
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(row, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(row) == SQLITE_ROW && sqlite3_column_text(row, 0) != nullptr)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    }
    sqlite3_finalize(row);
    sqlite3_close(db);
    return answer;
}

// Install state of the code in the payload database; -1 without a row.
inline int InstallState(const Workspace& ws, const std::string& code)
{
    return std::stoi(SqlValue(ws.DatabaseFolder() + "/pdb.db", "SELECT installState FROM payloads WHERE PayloadID = ?",
                              {code}, "-1"));
}

// A value the payload database keeps for the code (payload-data domain 0).
inline std::string PayloadValue(const Workspace& ws, const std::string& code, const std::string& key)
{
    return SqlValue(ws.DatabaseFolder() + "/pdb.db",
                    "SELECT value FROM payload_data WHERE PayloadID = ? AND domain = '0' AND key = ?", {code, key});
}

// Replaces the first occurrence of `from` in the file; the test fails when
// there is none.
inline void ReplaceIn(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = ReadText(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << path;
    text.replace(at, from.size(), to);
    WriteText(path, text);
}

// An update of the example's viewer: a patch payload of the suite's own type
// that puts one file, UpdateFile(version), into the viewer's bundle.
struct ViewerUpdate {
    std::string code;
    std::string version;   // "1.0.1"
    std::string replaces;  // the code of the update it supersedes; empty for none
};

inline std::string UpdateFile(const std::string& version)
{
    return "Velmo Viewer.app/Contents/Resources/update-" + version + ".txt";
}

// Adds the update to a template: its proxy, its payload folder and its entry
// in the template's Setup.xml.
inline void AddViewerUpdate(const std::string& templateFolder, const ViewerUpdate& update)
{
    std::string target = "ViewerUpdate";
    for (char c : update.version)
        if (c != '.')
            target += c;
    const std::string name = "Velmo Viewer Update " + update.version;
    const std::string upgrades =
        update.replaces.empty() ? "" : "  <Upgrades><VelmoCode>" + update.replaces + "</VelmoCode></Upgrades>\n";
    WriteText(
        templateFolder + "/proxies/10-" + target + ".xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PayloadInfo version=\"2.0\">\n"
        "  <BuildInfo>\n    <Property name=\"TargetName\">" +
            target +
            "</Property>\n"
            "    <Property name=\"Created\">2026-12-05 10:00:00</Property>\n  </BuildInfo>\n"
            "  <InstallerProperties>\n    <Property name=\"VelmoCode\">" +
            update.code +
            "</Property>\n"
            "    <Property name=\"ProductName\">" +
            name +
            "</Property>\n"
            "    <Property name=\"ProductVersion\">" +
            update.version +
            "</Property>\n"
            "    <Property name=\"payloadType\">SQLite</Property>\n  </InstallerProperties>\n"
            "  <Languages languageIndependent=\"1\"/>\n"
            "  <Satisfies><ProductInfo><Family>Velmo</Family><ProductName>" +
            name + "</ProductName><ProductVersion>" + update.version +
            "</ProductVersion></ProductInfo></Satisfies>\n"
            "  <Extends type=\"patch\">\n    <ParentProductInfo minVersion=\"1.0\"><Family>Velmo</Family>"
            "<ProductName>Velmo Viewer</ProductName><VelmoCode>" +
            kViewer +
            "</VelmoCode></ParentProductInfo>\n"
            "  </Extends>\n" +
            upgrades +
            "  <InstallDir><Platform name=\"OSX\" folderName=\"Velmo Viewer\" isFixed=\"0\">"
            "[VelmoProgramFiles]/Velmo Viewer</Platform></InstallDir>\n"
            "  <InstallDestinationMetadata><Destination><Root>[VelmoProgramFiles]</Root><TotalSize>4096</TotalSize>"
            "<MaxPathComponent>Velmo Viewer/" +
            UpdateFile(update.version) +
            "</MaxPathComponent></Destination></InstallDestinationMetadata>\n</PayloadInfo>\n");
    const std::string media = templateFolder + "/payloads/" + target + "/" + target + ".dmg";
    WriteText(media + "/payload.zeb", "ZEBPayload 1\ncode " + update.code + "\n");
    WriteText(media + "/files/" + UpdateFile(update.version), "update " + update.version + "\n");
    ReplaceIn(templateFolder + "/payloads/Setup.xml", "</Payloads>",
              "  <Payload folder=\"" + target + "\"></Payload>\n      </Payloads>");
}

// Update media: a template holding only the updates, in one volume, with a
// deployment "install.xml" that installs each of them.
inline std::string UpdateTemplate(const Workspace& ws, const std::string& name,
                                  const std::vector<ViewerUpdate>& updates)
{
    const std::string folder = ws.Path() + "/" + name;
    WriteText(folder + "/payloads/Setup.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Setup><Media><Volume><Name>Velmo Viewer Updates</Name>\n"
              "      <Payloads>\n      </Payloads>\n</Volume></Media></Setup>\n");
    std::string deployment = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deployment><Properties/><Payloads>\n";
    for (const ViewerUpdate& update : updates) {
        AddViewerUpdate(folder, update);
        deployment += "  <Payload velmoCode=\"" + update.code + "\"><Action>install</Action></Payload>\n";
    }
    WriteText(folder + "/deploy/install.xml", deployment + "</Payloads></Deployment>\n");
    return folder;
}

// The properties the payload engine was handed for the payload's last
// operation in the logs, as a run at the debug log level lists them.
inline std::map<std::string, std::string> EngineProperties(const std::string& logs, const std::string& code)
{
    std::map<std::string, std::string> properties;
    const size_t start = logs.rfind("::START TIMER:: [Payload Operation :" + code + "]");
    const size_t end = logs.find(":: END TIMER :: [Payload Operation :" + code + "]", start);
    if (start == std::string::npos || end == std::string::npos)
        return properties;
    std::istringstream lines(logs.substr(start, end - start));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        const size_t key = line.find(' ');
        if (equals == std::string::npos || key == 0 || line.find_first_not_of(' ', key) != equals + 1)
            continue;
        properties[line.substr(0, key)] = line.substr(equals + 3);
    }
    return properties;
}

// The result text of a run, as packets 16 carried it.
inline std::string ResultText(const SetupRun& run)
{
    std::string text;
    for (const Packet& p : run.Of(16))
        text += p.text;
    return text;
}

// Counts the lines of a run's log that hold `what`, leaving out the closing
// summary, which repeats the run's errors and warnings ("ERROR: ...").
inline int LogLinesHolding(const std::string& log, const std::string& what)
{
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos && line.rfind("ERROR: ", 0) != 0 && line.rfind("WARNING: ", 0) != 0)
            ++n;
    return n;
}

// The payloads the payload database of ws records as installed.
inline std::set<std::string> RecordedInstalled(const Workspace& ws)
{
    std::set<std::string> codes;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((ws.DatabaseFolder() + "/pdb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "SELECT PayloadID FROM payloads WHERE installState = 2",
            [](void* out, int, char** values, char**) {
                static_cast<std::set<std::string>*>(out)->insert(values[0] ? values[0] : "");
                return 0;
            },
            &codes, nullptr);
    sqlite3_close(db);
    return codes;
}

// Waits for file-system events of one folder: creation, opening or removal
// of a name that a predicate accepts.
class FolderEvents {
public:
    FolderEvents(const std::string& folder, uint32_t mask)
    {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), mask) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FolderEvents()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;
    bool Ok() const { return fd_ >= 0; }

    // True once an event of an accepted name arrived, within timeoutMs and
    // while `going` says the process that makes it still runs.
    bool WaitFor(
        const std::function<bool(const std::string&)>& accept, int timeoutMs,
        const std::function<bool()>& going = [] { return true; })
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        alignas(inotify_event) char buffer[8192];
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline && going()) {
            // Woken by the event itself: the kill follows it as closely as it can.
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && accept(event->name))
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int fd_ = -1;
};

// Starts `work` in a child that has become uid and gid `user` (no passwd
// entry needed) after opening `folder`; the child exits with what work
// returns, or 2 when it could not become the user. Its pid; -1 on failure.
template <typename Work>
pid_t StartAsUser(uid_t user, const std::string& folder, Work work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 || getuid() == 0)
            _exit(2);
        _exit(work(dir));
    }
    return pid;
}

// The same, waited for: the child's exit status.
template <typename Work>
int AsUser(uid_t user, const std::string& folder, Work work)
{
    const pid_t pid = StartAsUser(user, folder, work);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Why Setup cannot deploy here into ws's root: not run as root, or the
// machine fails the start-up check; empty when it can.
inline std::string DeployBlocker(const Workspace& ws)
{
    if (geteuid() != 0)
        return "Setup deploys as root";
    setenv("ZCOMPAT_ROOT", ws.Root().c_str(), 1);
    const int check = CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr));
    unsetenv("ZCOMPAT_ROOT");
    if (check != 0)
        return "this machine fails Setup's start-up check (" + std::to_string(check) + ")";
    return {};
}

// A small file system (tmpfs) mounted over a folder for as long as it
// lives, with the folder's content copied in; in a mount namespace of this
// test process alone, so nothing outside it sees the mount.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, const std::string& size) : folder_(folder)
    {
        error_ = testmounts::OwnMountNamespace();
        if (!error_.empty())
            return;
        const std::string aside = folder_ + ".aside";
        std::error_code ec;
        fs::rename(folder_, aside, ec);
        fs::create_directories(folder_);
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (!ec) {
            fs::copy(aside, folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::remove_all(aside);
        }
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& Error() const { return error_; }

    // Fills it with one file up to `leave` bytes free (0: until nothing
    // more fits); true once that much is taken. Space is allocated without
    // writing it, so that a fill takes no time to speak of.
    bool Fill(off_t leave = 0)
    {
        const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct statvfs st;
        struct stat now;
        bool ok = ::fstatvfs(fd, &st) == 0 && ::fstat(fd, &now) == 0;
        const off_t free = ok ? static_cast<off_t>(st.f_bavail * st.f_frsize) : 0;
        off_t size = now.st_size;
        if (ok && leave > 0 && free > leave) {
            ok = ::fallocate(fd, 0, size, free - leave) == 0;
        } else if (ok && leave == 0) {
            for (off_t step = free; step > 0;) {
                if (::fallocate(fd, 0, size, step) == 0)
                    size += step;
                else if (errno == ENOSPC)
                    step /= 2;
                else
                    break;
            }
        }
        ok = ok && ::fstatvfs(fd, &st) == 0 &&
             (leave == 0 ? st.f_bavail == 0 : static_cast<off_t>(st.f_bavail * st.f_frsize) <= leave + 4096);
        ::close(fd);
        return ok;
    }
    // Gives the space back.
    void Empty() { fs::remove(folder_ + "/filler"); }

private:
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

// A source of the example whose payloads each carry `library` (the
// custom-action stand-in, so that a test can hold Setup at their hooks
// through the folder `control`, made here and open to every user) and
// import a KVX document with a protected value (pcd.db) and a public one
// (cache.db).
inline std::string MakeHeldKvxSource(Workspace& ws, const std::string& library, const std::string& control)
{
    fs::create_directories(control);
    EXPECT_EQ(::chmod(control.c_str(), 0755), 0) << control;
    const std::string copy = ws.CopyExampleTemplate();
    for (const char* folder : {"SampleConverter", "VelmoViewer", "ViewerFrench", "ViewerPlugins"})
        fs::copy_file(library, copy + "/payloads/" + folder + "/customaction.data");
    ReplaceIn(copy + "/deploy/install.xml", "<Properties>",
              "<Properties>\n    <Property name=\"hookStandInHold\">" + control + "</Property>");
    const std::string source = ws.MakeSource(copy);
    for (const char* code : {kConverter, kViewer, kFrench, kPlugins}) {
        const std::string document = ws.Path() + "/kvx/" + code + ".xml";
        WriteText(document,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n  <Payload velmoCode=\"\">\n"
                  "    <Data key=\"Secret\" protected=\"1\">closed</Data>\n"
                  "    <Data key=\"Public\" protected=\"0\">open</Data>\n  </Payload>\n</Configuration>\n");
        EXPECT_EQ(Sql(source + "/payloads/Media_db.db",
                      "INSERT INTO PayloadData (PayloadID, domain, key, value) VALUES (?, '0', 'KVXConfigPath', ?)",
                      {code, document}),
                  "");
    }
    return source;
}

// A source of `count` payloads of the suite's own type ("{MANY-0001}" ...:
// the first a product, the others extending it), each putting one small
// file and importing a KVX document with one protected value (pcd.db) and
// `publicValues` public ones (cache.db); with the deployments "install.xml"
// and "remove.xml" of them all. Their codes go to `codes`.
inline std::string MakeManyKvxSource(Workspace& ws, int count, int publicValues, std::vector<std::string>& codes)
{
    const std::string folder = ws.Path() + "/many-template";
    std::vector<std::pair<std::string, std::string>> install, remove;
    codes.clear();
    for (int i = 1; i <= count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i % 10000);
        const std::string code = std::string("{MANY-") + number + "}";
        const std::string target = std::string("Many") + number;
        codes.push_back(code);
        install.emplace_back(code, "install");
        remove.emplace_back(code, "remove");
        const std::string media = folder + "/payloads/" + target + "/" + target + ".dmg";
        WriteText(media + "/payload.zeb", "ZEBPayload 1\ncode " + code + "\n");
        WriteText(media + "/files/" + target + "/file.txt", target + "\n");
        const std::string extends =
            i == 1 ? std::string()
                   : "  <Extends type=\"Required\"><ParentProductInfo minVersion=\"1.0\"><Family>Velmo</Family>"
                     "<ProductName>Many 0001</ProductName><VelmoCode>{MANY-0001}</VelmoCode></ParentProductInfo>"
                     "</Extends>\n";
        const std::string languages =
            i == 1 ? "<Languages languageIndependent=\"0\"><Language>en_US</Language></Languages>"
                   : "<Languages languageIndependent=\"1\"/>";
        WriteText(folder + "/proxies/" + target + ".xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PayloadInfo version=\"2.0\">\n"
                  "  <BuildInfo><Property name=\"TargetName\">" +
                      target +
                      "</Property><Property name=\"Created\">2026-12-01 10:00:00</Property></BuildInfo>\n"
                      "  <InstallerProperties><Property name=\"VelmoCode\">" +
                      code + "</Property><Property name=\"ProductName\">Many " + number +
                      "</Property><Property name=\"ProductVersion\">1.0.0.0</Property>"
                      "<Property name=\"payloadType\">SQLite</Property></InstallerProperties>\n  " +
                      languages + "\n  <Satisfies><ProductInfo><Family>Velmo</Family><ProductName>Many " + number +
                      "</ProductName><ProductVersion>1.0</ProductVersion></ProductInfo></Satisfies>\n" + extends +
                      "  <InstallDir><Platform name=\"OSX\" folderName=\"Velmo Many\" isFixed=\"0\">"
                      "[VelmoProgramFiles]/Velmo Many</Platform></InstallDir>\n"
                      "  <InstallDestinationMetadata><Destination><Root>[VelmoProgramFiles]</Root>"
                      "<TotalSize>4096</TotalSize><MaxPathComponent>Velmo Many/" +
                      target +
                      "/file.txt</MaxPathComponent></Destination></InstallDestinationMetadata>\n"
                      "</PayloadInfo>\n");
    }
    WriteDeployment(folder + "/deploy/install.xml",
                    {{"installLanguage", "en_US"}, {"INSTALLDIR", "[VelmoProgramFiles]/Velmo Many"}}, install);
    WriteDeployment(folder + "/deploy/remove.xml", {{"mediaSignature", codes.empty() ? "" : codes[0]}}, remove);
    const std::string source = ws.MakeSource(folder, "many-source");
    for (const std::string& code : codes) {
        std::string data = "    <Data key=\"Secret\" protected=\"1\">closed</Data>\n";
        for (int v = 0; v < publicValues; ++v)
            data += "    <Data key=\"Public" + std::to_string(v) + "\" protected=\"0\">open " + std::to_string(v) +
                    "</Data>\n";
        const std::string document = ws.Path() + "/kvx/" + code + ".xml";
        WriteText(document,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n  <Payload velmoCode=\"\">\n" + data +
                      "  </Payload>\n</Configuration>\n");
        EXPECT_EQ(Sql(source + "/payloads/Media_db.db",
                      "INSERT INTO PayloadData (PayloadID, domain, key, value) VALUES (?, '0', 'KVXConfigPath', ?)",
                      {code, document}),
                  "");
    }
    return source;
}

}  // namespace e2e
