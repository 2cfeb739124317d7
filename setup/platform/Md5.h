#pragma once

// MD5 digest (RFC 1321) and its lowercase hexadecimal text.

#include <string>
#include <vector>

// The 16-byte digest of `length` bytes at `data`.
void ComputeMd5(unsigned char out[16], const unsigned char* data, unsigned length);

// 32 lowercase hex characters of the digest of the bytes; an empty range gives
// an empty string (not the digest of nothing).
void Md5HexOfBytes(std::string& out, const unsigned char* data, std::size_t length);

template <typename Iterator>
void Md5Hex(std::string& out, Iterator first, Iterator last)
{
    const std::vector<unsigned char> bytes(first, last);
    Md5HexOfBytes(out, bytes.data(), bytes.size());
}
