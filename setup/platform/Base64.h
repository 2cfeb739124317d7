#pragma once

// Base64 decoding (standard alphabet, "=" padding) of configuration values.

#include <vector>

// Appends the decoded bytes of [first, last) to `out` and returns it. `ok`
// starts true and is cleared on malformed input; the bytes decoded before the
// fault are kept. Blanks, line ends and other characters outside the accepted
// set are skipped.
std::vector<unsigned char>& DecodeBase64(const unsigned char* first, const unsigned char* last,
                                         std::vector<unsigned char>& out, bool& ok);
std::vector<unsigned char>& DecodeBase64(const char* first, const char* last, std::vector<unsigned char>& out,
                                         bool& ok);
