#pragma once
// What the install loop writes after each payload operation: the payload's
// rows in the payload database, the driver entry, the install language and
// the product-configuration data; and the install folder fixed before each
// operation. The session methods are declared with InstallerSession; this
// file holds the fixed key list they share. Every database handle is opened
// and closed within one step; a step that fails leaves its database as it
// was.
#include <string>
#include <vector>

// The option keys whose values an operation stores with the payload.
const std::vector<std::string>& PersistedInstallPropertyKeys();
