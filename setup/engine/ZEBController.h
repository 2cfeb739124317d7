#pragma once
// The boundary between Setup and the payload engine library "ZEBEngine.dylib":
// the callback object the engine calls while it works, and the two entry
// points Setup resolves by name. C++ objects cross this boundary, so Setup
// and the engine are built against this one header; the order of the virtual
// functions below is the callback table and must not change.
#include <map>
#include <string>
#include <vector>

class FileSystemPath;
class ThreadOperation;

class ZEBController {
public:
    virtual ~ZEBController() = default;

    // Asked before every step the engine could stop at; false means stop
    // (the user cancelled).
    virtual bool ShouldContinue() = 0;
    virtual void OnStart() = 0;
    // Percent done; any value, the controller keeps it in range.
    virtual void OnProgress(double percent) = 0;
    virtual void OnEnd() = 0;
    // 0 succeeded, 1 cancelled, 2 failed.
    virtual void OnResult(int code) = 0;
    // The engine obtained a permission the run must report to the parent.
    virtual void OnPermissionAcquired() = 0;
};

using ZEBPropertyMap = std::map<std::string, std::string>;

// Installs or repairs a payload from its media folder. `upgraded` lists the
// installed payloads this one replaces. True on success.
using ZEBEngineDoPayloadOperationFunc = bool (*)(ZEBController* controller, ThreadOperation* operation,
                                                 const FileSystemPath* mediaPath, const ZEBPropertyMap* properties,
                                                 const std::vector<std::string>* upgraded);
// Removes an installed payload by its code. True on success.
using ZEBEngineDoPayloadOperation2Func = bool (*)(ZEBController* controller, ThreadOperation* operation,
                                                  const std::string* payloadCode, const ZEBPropertyMap* properties);

inline constexpr const char* kZEBEngineLibrary = "ZEBEngine.dylib";
inline constexpr const char* kZEBInstallEntry = "ZEBEngineDoPayloadOperation";
inline constexpr const char* kZEBUninstallEntry = "ZEBEngineDoPayloadOperation2";

// OnResult codes.
inline constexpr int kZEBResultSucceeded = 0;
inline constexpr int kZEBResultCancelled = 1;
inline constexpr int kZEBResultFailed = 2;
