#pragma once
// Version readers for files that several products share (colour profiles,
// fonts, CMaps, Unicode maps, ICU data, font databases, scripts). Each reader
// recognises its kind of file and extracts a four-part version and a kind.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VersionerABC {
public:
    virtual bool GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind) = 0;
    virtual ~VersionerABC() = default;
};

using VersionerFactory = std::unique_ptr<VersionerABC> (*)();

// The process-wide list of reader factories. The built-in readers are
// registered in a fixed order by the registry's own file, at start-up and at
// the latest on first use (self-registration from each reader would be
// dropped by the linker from a static library); added factories follow them.
std::vector<VersionerFactory>& VersionerFactories();
bool RegisterVersionerFactory(VersionerFactory factory);

template <class T>
class Versioner : public VersionerABC {
public:
    static std::unique_ptr<VersionerABC> Create() { return std::make_unique<T>(); }
    static inline bool registered = false;
};

#define ZSUITE_DECLARE_VERSIONER(Name)                                                          \
    class Name : public Versioner<Name> {                                                       \
    public:                                                                                     \
        bool GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind) override; \
    };

ZSUITE_DECLARE_VERSIONER(CMapVersioner)
ZSUITE_DECLARE_VERSIONER(ColorProfileVersioner)
ZSUITE_DECLARE_VERSIONER(OTFFontVersioner)
ZSUITE_DECLARE_VERSIONER(PFBFontVersioner)
ZSUITE_DECLARE_VERSIONER(UnicodeMapVersioner)
ZSUITE_DECLARE_VERSIONER(ICUVersioner)
ZSUITE_DECLARE_VERSIONER(FontDatabaseVersioner)
ZSUITE_DECLARE_VERSIONER(JSXVersioner)
#undef ZSUITE_DECLARE_VERSIONER

// Reads at most `count` bytes from the start of a file; a short file is fine.
bool ReadFileHead(const std::string& path, unsigned count, std::vector<uint8_t>& out);
// True with the size when the path is a regular file (not followed if a link).
bool GetRegularFileSize(const std::string& path, uint64_t& size);
