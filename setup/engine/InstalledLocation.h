#pragma once
// Where an installed payload lies now, and the record of a new place. The
// payload database keeps the folder a payload was installed into
// ("INSTALLDIR") and the path of its key/value configuration file
// ("KVXConfigPath"); the user may since have moved the application or
// dragged it to the trash. The search asks, in this order, the payload
// database, the payload's proxy (an extension lives where its parent
// product lives), the application bundles the system knows (third-party
// payloads) and the configuration path the application itself last
// recorded in the product-configuration database.
//
// Every test of one path lying in or below another works on whole path
// components: "/Applications/Foo" does not hold "/Applications/FooBar". A
// recorded configuration path is carried to a new folder only when it lies
// below the recorded INSTALLDIR.
#include <string>

#include "setup/platform/FileSystemPath.h"

class LogAppender;
class SetupApp;

// The install root of a configuration file path: its fifth ancestor (file,
// "KVX", "Resources", "Contents", the bundle, the folder holding the bundle).
FileSystemPath GetKVXInstallRoot(const FileSystemPath& configPath);

// When `path` is `folder` or lies below it (compared by components), the
// part below it ("" or "/a/b") goes to `below` and the result is true.
bool GetPathBelow(const std::string& path, const std::string& folder, std::string& below);

// `installDir` is overwritten by every source that answers; `changed` is set
// only when the bundle or the configuration-path search moved the folder.
// True when the payload was located. With a null log nothing is logged.
bool LocatePayloadInstallDir(const std::string& payloadCode, LogAppender* log, bool& changed,
                             FileSystemPath& installDir);

// Records `newDir` (or the folder the search finds from it) as the
// payload's INSTALLDIR, and moves a KVXConfigPath below the old INSTALLDIR
// along. 0 and `updated` set when the payload database was updated; 1 when a
// read, a location or a write failed (nothing is then written).
int RelocatePayloadInstallDir(const std::string& payloadCode, const std::string& parentCode,
                              const FileSystemPath& newDir, SetupApp* app, bool& updated);

// Registers the search as the installer session's install-folder locator.
void InstallInstallDirLocator();
