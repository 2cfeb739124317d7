// Error mechanism of the geometry library: a failed precondition throws a
// zel1_assertion carrying "<condition>, file <file>, line <line>".
#ifndef ZELKIT_ZEL1_EXCEPTION_H
#define ZELKIT_ZEL1_EXCEPTION_H

#include <string>

// Deliberately not derived from std::exception: callers catch zel1_assertion
// (or zel1_exception<std::string>) and read _what.
template <class T>
class zel1_exception {
public:
    explicit zel1_exception(const T& what) : _what(what) {}
    virtual ~zel1_exception() = default;
    zel1_exception(const zel1_exception&) = default;
    zel1_exception& operator=(const zel1_exception&) = default;

    static void qa() {}

    T _what;
};

class zel1_assertion : public zel1_exception<std::string> {
public:
    zel1_assertion(const char* expression, const char* file, int line)
        : zel1_exception<std::string>(construct_what(expression, file, line))
    {
    }

    static std::string construct_what(const char* expression, const char* file, int line)
    {
        std::string s(expression ? expression : "");
        s += ", file ";
        s += file ? file : "";
        s += ", line ";
        s += std::to_string(line);
        return s;
    }

    void present() const {}
    static void debug_assertion(const zel1_assertion&) {}
    [[noreturn]] static void throw_assertion(const zel1_assertion& a) { throw zel1_assertion(a); }
    static void qa() {}
};

// Precondition check. The condition text and the line are literals so that
// messages stay stable whatever the layout of the source file.
#define ZEL1_REQUIRE(cond, text, file, line)                                             \
    do {                                                                                 \
        if (!(cond))                                                                     \
            ::zel1_assertion::throw_assertion(::zel1_assertion((text), (file), (line))); \
    } while (0)

#endif
