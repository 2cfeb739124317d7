#include "compat/SystemFacts.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "compat/Root.h"

namespace compat {
namespace {

std::string Machine() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return name.machine;
}

std::string ReadPlistString(const std::string& path, const char* key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty() || data.size() > (1u << 20)) return {};
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return {};
  std::string value;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t item = plist_dict_get_item(root, key);
    if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(item, &text);
      if (text != nullptr) value = text;
      free(text);
    }
  }
  plist_free(root);
  return value;
}

}  // namespace

std::string ProductVersion() {
  std::string version =
      ReadPlistString(UnderRoot("/System/Library/CoreServices/SystemVersion.plist"), "ProductVersion");
  return version.empty() ? kDefaultProductVersion : version;
}

bool ProductVersionNumbers(unsigned& major, unsigned& minor, unsigned& bugfix) {
  unsigned parts[3] = {0, 0, 0};
  const std::string text = ProductVersion();
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  std::size_t pos = 0;
  for (int i = 0; i < 3 && pos < text.size(); ++i) {
    unsigned value = 0;
    bool digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      digits = true;
      ++pos;
    }
    if (!digits) break;
    parts[i] = value;
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
  }
  major = parts[0];
  minor = parts[1];
  bugfix = parts[2];
  return true;
}

bool IsServerSystem() {
  struct stat st {};
  return stat(UnderRoot("/System/Library/CoreServices/ServerVersion.plist").c_str(), &st) == 0;
}

std::uint64_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

bool Is64BitMachine() {
  const std::string machine = Machine();
  return machine.find("64") != std::string::npos || machine == "s390x";
}

bool IsIntelProcessor() {
  const std::string machine = Machine();
  return machine == "x86_64" || machine == "i386" || machine == "i486" || machine == "i586" ||
         machine == "i686";
}

}  // namespace compat
