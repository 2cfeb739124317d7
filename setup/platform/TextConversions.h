#pragma once
// Bridges between the program's UTF-8 texts and the system's UTF-16 strings.
#include <cstdint>
#include <string>
#include <vector>

// The system string type: UTF-16 code units.
using CFString = std::u16string;

// Throws std::runtime_error "Unable to convert std::string to CFString." when
// the text is not valid UTF-8.
CFString CreateCFString(const std::string& text);

// UTF-8 of the string; throws std::runtime_error when it holds unpaired
// surrogates.
std::string CFStringToStdString(const CFString& string);

// UTF-16 code units of a UTF-8 text (CreateCFString's exception passes).
std::vector<std::uint16_t> StdStringToUTF16(const std::string& text);

// Whether two strings are equal ignoring case (simple Unicode case folding).
bool CFStringEqualsIgnoringCase(const CFString& a, const CFString& b);
