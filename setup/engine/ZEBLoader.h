#pragma once
// Finds, opens and resolves the outside libraries Setup calls by name (the
// payload engine, the updater inventory, the package-install library). They
// are looked for only in one folder: "resources/libraries" beside the
// program's bundle, unless a caller names another single folder. Only a
// program that runs outside a bundle falls back on the list of search
// folders. A library file that its group or others can write is never taken,
// nor is a search folder they can write. One loader per process, safe to use
// from the worker thread of a payload operation.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

class ZEBLoader {
public:
    struct LibraryInfo {
        LibraryInfo() = default;
        // A copy never shares the dynamic loader's handle.
        LibraryInfo(const LibraryInfo& other);
        LibraryInfo& operator=(const LibraryInfo& other);

        std::string folder;  // the folder the library was found in
        std::string path;    // its resolved absolute path
        void* handle = nullptr;
        std::map<std::string, void*> symbols;
        bool reserved = false;
        int useCount = 0;
    };

    // The process-wide loader, created on first use.
    static ZEBLoader* Instance();
    // Closes every opened library and forgets the loader; nothing when there
    // is none.
    static void UnloadAll();
    // True while a loader exists.
    static bool Exists();

    // "<folder holding the main bundle>/resources/libraries"; empty when the
    // program does not run from a bundle.
    static std::string DefaultLibraryFolder();

    // From now on only this folder is searched; an empty text goes back to
    // the search folders.
    void SetLibraryFolder(const std::string& folder);
    const std::string& GetLibraryFolder() const { return libraryFolder_; }

    // Appends the folder, resolved, to the search folders; nothing when it
    // does not resolve, is listed already or is writable by group or others.
    // True when it was appended.
    bool AddSearchPath(const std::string& path);
    // The same for a "file:" URL (percent-escapes decoded, "localhost" or no
    // host), when both are given and the path exists.
    static void AddSearchPathFromURL(const std::string& url, ZEBLoader* loader);
    const std::vector<std::string>& GetSearchFolders() const { return searchFolders_; }

    // Locates the library (or its alternative file name) without opening it;
    // true when a record for the name exists afterwards.
    bool LoadLibrary(const std::string& name, const std::string& alternative);
    // Opens the library on first use and resolves the symbol; null when the
    // library is unknown, cannot be opened or lacks the symbol.
    void* GetSymbol(const std::string& library, const std::string& symbol);
    // Whether "ZEB.dylib" was located; looked for once.
    bool LoadEngineLibrary();

    // The record of a located library, or null.
    const LibraryInfo* Find(const std::string& name) const;

    bool engineLocated = false;
    bool engineAvailable = false;

private:
    ZEBLoader();
    ~ZEBLoader();
    ZEBLoader(const ZEBLoader&) = delete;
    ZEBLoader& operator=(const ZEBLoader&) = delete;

    bool Locate(const std::string& folder, const std::string& file, const std::string& name);
    void Unload(LibraryInfo& info);

    void AddDefaultSearchPaths();

    std::map<std::string, LibraryInfo> libraries_;
    std::vector<std::string> searchFolders_;
    std::string libraryFolder_;
    bool engineLookedFor_ = false;
};

// A library file Setup may open: a regular file that neither its group nor
// others can write. `reason` says why not.
bool IsTrustedLibraryFile(const std::string& path, std::string* reason = nullptr);

// The folder of the executable image that holds the loader, resolved, in
// `buffer` (at most size - 1 characters); null when it cannot be found.
char* GetOwnImageFolder(char* buffer, std::size_t size = 1024);
