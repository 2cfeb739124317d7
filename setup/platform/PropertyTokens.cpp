#include "setup/platform/Conversions.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/SystemFolders.h"

namespace {

// A value that holds its own token, directly or through other values, would
// otherwise expand forever.
constexpr int kMaxSubstitutions = 256;

} // namespace

void ExpandPropertyTokens(const std::map<std::string, std::string>& properties, std::string& text,
                          bool /*notX64*/)
{
    int substitutions = 0;
    std::string::size_type open = text.find('[');
    while (open != std::string::npos) {
        const std::string::size_type close = text.find(']', open + 1);
        if (close == std::string::npos) {
            open = text.find('[', open + 1);
            continue;
        }
        const std::string token = text.substr(open + 1, close - open - 1);
        std::string value;
        bool found = LookupValue(properties, token, value);
        if (!found) {
            FileSystemPath folder;
            if (ResolveFolderToken(token, folder)) {
                value = folder.GetPathString();
                found = true;
            }
        }
        if (!found) {
            open = text.find('[', open + 1);
            continue;
        }
        if (++substitutions > kMaxSubstitutions)
            return;
        text.replace(open, close - open + 1, value);
        // Tokens inside the value (after its first character) are expanded
        // too. An empty value leaves the next text at `open`, which must not
        // be stepped over.
        open = text.find('[', value.empty() ? open : open + 1);
    }
}
