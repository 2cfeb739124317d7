// Where the databases live: the "Velmo" folder of the local Application
// Support folder.
#include "setup/model/SqlDatabase.h"

#include "compat/Folders.h"

bool GetInstallerDataFolder(std::string& out)
{
    std::string support;
    if (!compat::FindFolder(compat::Domain::Local, compat::Folder::ApplicationSupport, false, support) ||
        support.empty())
        return false;
    std::string folder;
    if (!JoinDbPath(support, "Velmo", folder))
        return false;
    out = std::move(folder);
    return true;
}
