/*
 * Gives the XML tests a scratch directory that is deleted with its object, whole-file byte access,
 * an xmllint run in a child process and Latin-1 to UTF-16 conversion.
 */
#include "xml_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "xmltest.XXXXXX").string();
    // mkdtemp fills in the X's of pattern in place, so m_path takes the final name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, a failed removal does not throw filesystem_error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int RunXmllint(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // If exec fails, the child exits with 127, so a missing xmllint shows as 127 and not as -1.
    if (pid == 0) {
        ::execlp("xmllint", "xmllint", "--noout", "--nonet", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string ToUtf16(const std::string& latin1, bool bigEndian)
{
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    // Latin-1 codes equal the first 256 code points, so the high byte is zero: 0xE9 gives 00 E9
    // big-endian.
    for (unsigned char c : latin1) {
        if (bigEndian) {
            out += '\0';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
            out += '\0';
        }
    }
    return out;
}
