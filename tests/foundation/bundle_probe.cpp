// Prints what the running program learns about its own bundle.
#include <cstdio>

#include "setup/platform/SystemFolders.h"

int main()
{
    std::string language;
    const bool haveLanguage = GetLocalizedLanguage(language);
    std::printf("bundle=%s\nlanguage=%s\nfound=%d\n", GetMainBundlePath().GetString().c_str(), language.c_str(),
                haveLanguage ? 1 : 0);
    return 0;
}
