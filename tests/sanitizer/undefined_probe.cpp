// Does one undefined thing, chosen by its argument, with values the compiler
// cannot see, then says that it went on. Under the sanitizer build it must
// never get that far.
//
//   sanitizer_undefined_probe signed-overflow|float-cast|shift|none
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* kind = argv[1];
    // Only known at run time, so the compiler cannot fold the operation away.
    const bool defined = std::strcmp(kind, "none") == 0;
    volatile long long big = defined ? 1 : std::numeric_limits<long long>::min();
    volatile double huge = defined ? 1.0 : 1e300;
    volatile int width = defined ? 1 : 40 + argc;
    long long result = 0;
    if (std::strcmp(kind, "signed-overflow") == 0 || defined)
        result += big - 1;
    if (std::strcmp(kind, "float-cast") == 0 || defined)
        result += static_cast<int>(huge);
    if (std::strcmp(kind, "shift") == 0 || defined)
        result += 1 << width;
    std::printf("went on after %s (%lld)\n", kind, result);
    return 0;
}
