#include "setup/platform/Conversions.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/SystemFolders.h"

namespace {

// A value that holds its own token, directly or through other values, would
// otherwise expand forever.
constexpr int kMaxSubstitutions = 256;

}  // namespace

void ExpandPropertyTokens(const std::map<std::string, std::string>& properties, std::string& text, bool /*notX64*/)
{
    int substitutions = 0;
    // A token that holds a "[" can only be a property whose name holds one.
    bool bracketKeys = false;
    for (const auto& entry : properties)
        bracketKeys = bracketKeys || entry.first.find('[') != std::string::npos;
    // The first "]" after `open`; it stays the same while `open` moves on
    // below it and the text is unchanged, so runs of "[" cost one search.
    std::string::size_type close = std::string::npos;
    std::string::size_type open = text.find('[');
    while (open != std::string::npos) {
        if (close == std::string::npos || close <= open)
            close = text.find(']', open + 1);
        // No "]" after this "[" means none after any later one either.
        if (close == std::string::npos)
            return;
        const std::string::size_type next = text.find('[', open + 1);
        if (next < close && !bracketKeys) {
            open = next;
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
            open = next;
            continue;
        }
        if (++substitutions > kMaxSubstitutions)
            return;
        text.replace(open, close - open + 1, value);
        close = std::string::npos;
        // Tokens inside the value (after its first character) are expanded
        // too. An empty value leaves the next text at `open`, which must not
        // be stepped over.
        open = text.find('[', value.empty() ? open : open + 1);
    }
}
