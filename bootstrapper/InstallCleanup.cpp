// The clean-up after a failed window run: what lay below the target location
// before this run installed anything is noted first, and on failure only
// what this run placed there is removed, with the folders it made.
#include "bootstrapper/WindowController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/NativeUtils.h"

namespace fs = std::filesystem;

void WindowController::snapshotTarget()
{
    if (snapshot_.taken || !session_.targetLocation())
        return;
    snapshot_.taken = true;
    snapshot_.target = *session_.targetLocation();
    // The target and the two folders above it are removed later only when
    // this run made them.
    fs::path folder = snapshot_.target;
    for (int level = 0; level < 3 && !folder.empty(); ++level, folder = folder.parent_path()) {
        if (pathEntryExists(folder.string()))
            break;
        snapshot_.createdFolders.push_back(folder.string());
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(snapshot_.target, ec); !ec && it != fs::end(it); it.increment(ec))
        snapshot_.entries.insert(it->path().lexically_relative(snapshot_.target).string());
}

void WindowController::removeWhatThisRunPlaced()
{
    if (!snapshot_.taken)
        return;
    FileLogger* log = session_.logger();
    const fs::path target = snapshot_.target;
    std::vector<fs::path> placed;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(target).string();
        if (!snapshot_.entries.count(relative))
            placed.push_back(it->path());
    }
    // Deepest first; a folder that was there before keeps whatever else lies
    // in it, and a new folder goes only once it is empty.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        struct stat st {};
        if (lstat(it->c_str(), &st) != 0)
            continue;
        const int rc = S_ISDIR(st.st_mode) ? rmdir(it->c_str()) : unlink(it->c_str());
        if (rc != 0 && !(S_ISDIR(st.st_mode) && (errno == ENOTEMPTY || errno == EEXIST)))
            FileLogger::error(log, kSetupModule, "Error while cleaning up. Error: %s", std::strerror(errno));
    }
    for (const std::string& folder : snapshot_.createdFolders) {
        if (!utilDeleteFolderIfEmpty(folder))
            break;
    }
}
