// stage_dictionary: turns a dictionary kept as UTF-8 text into the shipped
// text form, UTF-16 little-endian behind a byte-order mark.
//   stage_dictionary <source.txt> <stringTable.tpkd>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Low byte first, whatever the byte order of the building machine; unit must fit 16 bits. 0x20AC
// goes out as AC 20.
void PutUnit(std::string& out, unsigned unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// False on a malformed sequence.
bool Convert(const std::string& in, std::string& out)
{
    out = "\xFF\xFE";
    for (std::size_t i = 0; i < in.size();) {
        const auto byte = static_cast<unsigned char>(in[i]);
        // The lead byte's top bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a sequence, such as a stray 0x80.
        int extra = byte < 0x80 ? 0 : (byte >> 5) == 6 ? 1 : (byte >> 4) == 14 ? 2 : (byte >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= in.size() + (extra == 0 ? 1 : 0))
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
        // bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        unsigned cp = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(in[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Values above 0xFFFF need a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            PutUnit(out, 0xD800 + (cp >> 10));
            PutUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: stage_dictionary <source.txt> <stringTable.tpkd>\n", stderr);
        return 2;
    }
    std::ifstream source(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    std::string converted;
    // A file that could not be opened has its fail bit set without end-of-file, so it is reported
    // here before any output is created.
    if (!source.good() && !source.eof()) {
        std::fprintf(stderr, "stage_dictionary: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!Convert(text, converted)) {
        std::fprintf(stderr, "stage_dictionary: %s is not UTF-8\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << converted;
    return out.good() ? 0 : 1;
}
