// make-install-source: builds an install source from a template folder.
//
//   make-install-source [--suite=CODE] [--quiet] TEMPLATE OUTPUT
//
// TEMPLATE holds "payloads/" (the payload folders, Setup.xml), "deploy/"
// (deployment files) and "proxies/" (one proxy document a payload). OUTPUT
// gets the template's files and "payloads/Media_db.db" made from the
// proxies. Prints one line a payload unless --quiet; exit 0 on success,
// 1 with a message on standard error otherwise, 64 on wrong arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "examples/install-source-maker/InstallSourceMaker.h"

int Usage()
{
    std::fprintf(stderr, "usage: make-install-source [--suite=CODE] [--quiet] TEMPLATE OUTPUT\n");
    return 64;
}

int main(int argc, char** argv)
{
    std::string suite;
    bool quiet = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--suite=", 0) == 0)
            suite = a.substr(8);
        else if (a == "--quiet")
            quiet = true;
        else if (a.rfind("--", 0) == 0)
            return Usage();
        else
            paths.push_back(a);
    }
    if (paths.size() != 2)
        return Usage();
    InstallSourceReport report;
    std::string error;
    if (!MakeInstallSource(paths[0], paths[1], suite, report, error)) {
        std::fprintf(stderr, "make-install-source: %s\n", error.c_str());
        return 1;
    }
    if (!quiet) {
        std::printf("install source %s: suite %s, %zu payloads\n", paths[1].c_str(), report.suite.c_str(),
                    report.payloads.size());
        for (const MadePayload& p : report.payloads)
            std::printf("  %-36s %-8s %s%s\n", p.code.c_str(), p.kind.c_str(), p.productName.c_str(),
                        p.parentCode.empty() ? "" : (" (extends " + p.parentCode + ")").c_str());
    }
    return 0;
}
