#pragma once
// What this process has read so far, as the kernel counts it: lets a test
// show that a look-up read nothing while nothing it depends on changed.
#include <fstream>
#include <string>

// Bytes this process has read so far (-1 when the counter cannot be read).
inline long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}
