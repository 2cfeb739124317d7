/*
 * Turns base64 text into bytes through one 256-entry lookup table that every call shares. The
 * decoder walks the input once, drops bytes the table does not accept, gathers the rest into
 * groups of four and appends one to three bytes per group. Decoding goes on after a padded group,
 * so several padded texts in a row decode as one.
 */
#include "setup/platform/Base64.h"

namespace {

// Two arrays are needed because 0 is also the value of 'A': a value alone cannot tell a skipped
// character from a real one.
struct DecodeTable {
    unsigned char values[256] = {};
    bool accepted[256] = {};

    DecodeTable()
    {
        // Everything from '0' to 'z' is accepted; what is not in the alphabet
        // decodes as 0.
        for (int c = '0'; c <= 'z'; ++c)
            accepted[c] = true;
        accepted[static_cast<unsigned char>('+')] = true;
        accepted[static_cast<unsigned char>('/')] = true;
        accepted[static_cast<unsigned char>('=')] = true;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(alphabet[i])] = i;
    }
};

const DecodeTable& Table()
{
    // Built on the first call; C++ makes the initialisation of a local static thread-safe.
    static const DecodeTable table;
    return table;
}

}  // namespace

std::vector<unsigned char>& DecodeBase64(const unsigned char* first, const unsigned char* last,
                                         std::vector<unsigned char>& out, bool& ok)
{
    ok = true;
    const DecodeTable& table = Table();
    const unsigned char* position = first;
    for (;;) {
        unsigned char group[4];
        int collected = 0;
        while (collected < 4 && position != last) {
            const unsigned char c = *position++;
            if (table.accepted[c])
                group[collected++] = c;
        }
        if (collected == 0)
            return out;
        // A last group of fewer than four characters is malformed, so padding is required; '=' may
        // stand only in the third and fourth place.
        if (collected < 4 || group[0] == '=' || group[1] == '=') {
            ok = false;
            return out;
        }
        int byteCount = 3;
        if (group[2] == '=') {
            if (group[3] != '=') {
                ok = false;
                return out;
            }
            byteCount = 1;
        } else if (group[3] == '=') {
            byteCount = 2;
        }
        // '=' has the value 0, so padding adds no bits. "TWE=" gives 19, 22, 4, 0, thus 0x4D6100;
        // with byteCount 2 the bytes 0x4D and 0x61 ("Ma") are appended.
        const unsigned long bits = (static_cast<unsigned long>(table.values[group[0]]) << 18) |
                                   (static_cast<unsigned long>(table.values[group[1]]) << 12) |
                                   (static_cast<unsigned long>(table.values[group[2]]) << 6) |
                                   static_cast<unsigned long>(table.values[group[3]]);
        out.push_back(static_cast<unsigned char>(bits >> 16));
        if (byteCount > 1)
            out.push_back(static_cast<unsigned char>(bits >> 8));
        if (byteCount > 2)
            out.push_back(static_cast<unsigned char>(bits));
    }
}

std::vector<unsigned char>& DecodeBase64(const char* first, const char* last, std::vector<unsigned char>& out, bool& ok)
{
    return DecodeBase64(reinterpret_cast<const unsigned char*>(first), reinterpret_cast<const unsigned char*>(last),
                        out, ok);
}
