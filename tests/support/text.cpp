/*
 * Reads back files, lines and command output for checks. Failures give empty text or a status of
 * -1 rather than an exception.
 */
#include "text.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace testtext {

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string CommandOutput(const std::string& command, int* status)
{
    // The status starts at -1, so it holds even when popen fails.
    std::string text;
    if (status)
        *status = -1;
    // The brackets run the command in a subshell, so that in "a; b" the errors of both are
    // captured.
    if (FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            text.append(buffer, n);
        const int raw = ::pclose(p);
        if (status)
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return text;
}

}  // namespace testtext
