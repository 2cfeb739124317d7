#pragma once
// The uninstaller left on the machine after an install: a small application
// copied from the installer's resources into the common "Uninstall" folder,
// named after the driver payload's code, whose "UninstallData" property list
// names the program and arguments that start the removal, and an alias to it
// named after the product in the Utilities folder's "Velmo Installers"
// folder. Both go again when the product is removed.
//
// The uninstaller and alias names are single path components ("/" and ":"
// become "-"), and removal never follows a symbolic link: only what this
// code made is deleted or rewritten.
#include <memory>
#include <optional>
#include <string>

#include "compat/PropertyList.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/FileSystemPath.h"

// What registration needs of the application and its payload session; the
// engine fills it in from the running application.
struct UninstallerContext {
    // Setup's own bundle; empty for a program outside a bundle. The uninstaller
    // template ships beside it, in "resources/uninstall" of the folder that
    // holds it, whatever install source the run takes its payloads from.
    FileSystemPath setupBundle;
    // The payload session; null without one.
    std::shared_ptr<const PayloadAccessorSource> session;
    // The application's driver-location flag, and the installed languages
    // ("," separated) of the session's driver payload record, empty when it
    // has none.
    bool driverLocated = false;
    std::string driverInstalledLanguages;
};

// Serialises the dictionary as an XML property list and replaces the file
// atomically; false when it cannot be written.
bool WritePlist(const std::string& path, const compat::PlistDictionary& dictionary);
// The dictionary in the file; nothing when the file cannot be read, cannot be
// parsed or is not a dictionary (the reason goes to standard error).
std::optional<compat::PlistDictionary> ReadPlist(const std::string& path);

// The text as one path component: "/" and ":" (and NUL) become "-".
std::string UninstallerComponentName(const std::string& text);

// [VelmoCommon]/QARN/Nimbo/core/Nimbo.app/Contents/MacOS/Nimbo.
FileSystemPath GetApplicationManagerPath();
// [VelmoCommon]/Uninstall/<name>.app; empty when the folder cannot be given.
FileSystemPath GetUninstallerAppPath(const std::string& name);
// [Utilities]/Velmo Installers/<display name>: the payload's add/remove
// display name in the language, else in "en_US", else its "ProductName"
// installer property, else (no such payload in the session, or nothing
// that makes a name) the payload code. Empty when the folder cannot be given.
FileSystemPath GetUninstallerAliasPath(const UninstallerContext& context, const std::string& payloadCode,
                                       const std::string& language);

// Copies the uninstaller template (beside Setup's bundle) for the code,
// replacing an older copy, writes its "UninstallData" and places the alias.
// False without a bundle or a template, or when the copy, the property list
// or the alias fails.
bool CreateUninstallerApp(const UninstallerContext& context, const std::string& payloadCode,
                          const std::string& language);
// CreateUninstallerApp in the driver's first installed language when the
// driver was located and has installed languages, else in `language`.
bool CreateSessionUninstaller(const UninstallerContext& context, const std::string& payloadCode,
                              const std::string& language);
// Removes the code's uninstaller, and its alias when the alias still points
// at it. True when there is no uninstaller left.
bool RemoveUninstaller(const std::string& payloadCode);
// With `onlyWhenNotInstalled`, removes only when the payload database opens
// and has no payloads row for the code (false otherwise, nothing removed).
bool RemoveUninstallerIfUnused(const std::string& payloadCode, bool onlyWhenNotInstalled);
// The payload database exists and has a payloads row for the code.
bool IsPayloadInPDB(const std::string& payloadCode);
