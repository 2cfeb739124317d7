/*
 * Makes a working copy of a payload's custom-action library and runs the library's entry inside
 * this process. Both steps check files through open descriptors instead of paths, so the file
 * checked is the file used. Log text from the library reaches the logger through one process-wide
 * pointer, which the CustomHookCall constructor sets and its destructor clears; the record must
 * therefore outlive the run.
 */
#include "setup/engine/CustomHookLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "compat/WritableFile.h"
#include "setup/model/PayloadAction.h"
#include "setup/platform/FileOperationsCore.h"
#include "setup/platform/LogAppender.h"

namespace {

// The process-wide target of the log callback.
std::atomic<LogAppender*> g_hookLogTarget{nullptr};

using fileops::Fd;

// Why a library file may not be loaded; null when it may.
const char* RefusalReason(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "not owned by the installer";
    // The 0644 that CopyCustomHookLibrary sets passes; 0664 fails on the group bit and 0646 on the
    // bit for others.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by group or others";
    return nullptr;
}

}  // namespace

int CustomHookActionMode(int action)
{
    if (action == kPayloadActionRepair)
        return 1;
    if (action == kPayloadActionRemove)
        return 2;
    return 0;
}

CustomHookCall::CustomHookCall(const std::string& payloadCode, const std::string& libraryPath, int mode, int stage,
                               int flag, CustomHookPropertyTable properties, LogAppender* logger)
    : payloadCode_(payloadCode),
      libraryPath_(libraryPath),
      mode_(mode),
      stage_(stage),
      flag_(flag),
      properties_(properties),
      logger_(logger)
{
    g_hookLogTarget.store(logger);
}

CustomHookCall::~CustomHookCall()
{
    LogAppender* expected = logger_;
    // If a later call has installed a different logger, the exchange fails and that logger stays
    // in place.
    g_hookLogTarget.compare_exchange_strong(expected, nullptr);
}

void CustomHookLogCallback(const char* text)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the target in between.
    LogAppender* target = g_hookLogTarget.load();
    if (target && text)
        target->Log(LogLevel::Info, text);
}

int RunCustomHookLibrary(const CustomHookCall& call)
{
    // The file is opened once, checked on its descriptor and loaded through
    // that descriptor, so a file swapped in after the check is never loaded.
    Fd fd(::open(call.GetLibraryPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return kCustomHookLoadFailed;
    if (const char* reason = RefusalReason(fd.get())) {
        if (call.GetLogger())
            call.GetLogger()->Log(LogLevel::Error,
                                  "Custom action library \"" + call.GetLibraryPath() + "\" not loaded: " + reason);
        return kCustomHookLoadFailed;
    }
    // dlopen takes a path, so the descriptor is named as one: descriptor 7 becomes
    // "/proc/self/fd/7". fd must stay open until dlopen has returned.
    const std::string loadPath = "/proc/self/fd/" + std::to_string(fd.get());
    void* handle = ::dlopen(loadPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return kCustomHookLoadFailed;

    int result = 0;
    if (void* symbol = ::dlsym(handle, kCustomHookProcName)) {
        auto proc = reinterpret_cast<CustomHookProc>(symbol);
        // The entry takes stage before mode, while the CustomHookCall constructor takes mode
        // before stage. Both are ints, so the compiler would not notice a swap.
        result = proc(call.GetProperties(), call.GetStage(), call.GetMode(), call.GetFlag(), CustomHookLogCallback);
    }
    ::dlclose(handle);
    return result;
}

std::string CustomHookWorkingCopyName(const std::string& payloadCode)
{
    return FileNameOfCode("", payloadCode, ".data");
}

bool CopyCustomHookLibrary(const FileSystemPath& source, const FileSystemPath& folder, const std::string& payloadCode,
                           FileSystemPath& workingCopy)
{
    // A code containing a slash could lead out of the folder. This test comes before workingCopy
    // is written, so a refused code leaves it unchanged, while later failures leave it set.
    if (!IsSinglePathComponent(payloadCode))
        return false;
    const std::string name = CustomHookWorkingCopyName(payloadCode);
    workingCopy = folder;
    workingCopy.Append(name);

    // Everything happens relative to the folder's descriptor: a link planted
    // for the folder or for the file is never followed.
    Fd dir(::open(folder.GetString().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return false;
    // The name has to be free because the O_EXCL creation below fails on an existing one. A
    // missing file is fine; a directory at that name cannot be unlinked this way and ends the
    // copy.
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return false;

    // O_NONBLOCK keeps the open from hanging on a FIFO; it is cleared once the source is known to
    // be a regular file. Unlike the folder, the source may be a link.
    Fd in(::open(source.GetString().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    Fd out(compat::OpenForWriting(dir.get(), name, O_CREAT | O_EXCL, 0600));
    if (!out.valid())
        return false;
    // The copy starts as 0600 and is opened to other readers only once its data and owner are in
    // place. fchmod sets the exact mode, whatever the umask.
    bool ok = fileops::CopyData(in.get(), out.get()) && ::fchown(out.get(), ::geteuid(), ::getegid()) == 0 &&
              ::fchmod(out.get(), 0644) == 0 && ::fsync(out.get()) == 0;
    // Without this, a truncated library could stay behind under the name a later load uses.
    if (!ok)
        ::unlinkat(dir.get(), name.c_str(), 0);
    return ok;
}
