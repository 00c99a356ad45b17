#include "paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace testpaths {

namespace {

// The one folder that holds every temporary folder of this process. Removed at exit by the
// process that made it: a child that was forked and leaves through exit() must not take the
// parent's folders with it.
class ProcessTempRoot {
public:
    const std::string& path()
    {
        if (m_path.empty()) {
            std::string pattern = (fs::temp_directory_path() / "shapebench-test-XXXXXX").string();
            if (mkdtemp(pattern.data())) {
                m_path = pattern;
                m_owner = ::getpid();
            }
        }
        return m_path;
    }

    ~ProcessTempRoot()
    {
        if (!m_path.empty() && m_owner == ::getpid()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }

private:
    std::string m_path;
    pid_t m_owner = 0;
};

ProcessTempRoot& TempRoot()
{
    static ProcessTempRoot root;
    return root;
}

}  // namespace

std::string SamplesDir()
{
    return (fs::path(SHAPEBENCH_SOURCE_DIR) / "samples").string();
}

std::string Image(const std::string& name)
{
    const fs::path path = fs::path(SamplesDir()) / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        ADD_FAILURE() << "sample picture missing: " << path.string()
                      << " (the tests read the pictures in the project's samples/ folder)";
    return path.string();
}

std::string BatchCommand()
{
    return (fs::path(SHAPEBENCH_BINARY_DIR) / "batch" / "shapebench-batch").string();
}

std::string MakeTempDir(const std::string& tag)
{
    const std::string& root = TempRoot().path();
    if (root.empty())
        return {};
    std::string pattern = (fs::path(root) / (tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace testpaths
