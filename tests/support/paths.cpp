#include "paths.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace testpaths {

std::string ImagesDir()
{
    if (const char* env = std::getenv("SHAPEBENCH_IMAGES"); env && *env && fs::is_directory(env))
        return env;
    const fs::path beside = fs::path(SHAPEBENCH_SOURCE_DIR).parent_path() / "shared" / "images";
    if (fs::is_directory(beside))
        return beside.string();
    return {};
}

std::string Image(const std::string& name)
{
    const std::string dir = ImagesDir();
    return dir.empty() ? std::string() : (fs::path(dir) / name).string();
}

std::string BatchCommand()
{
    return (fs::path(SHAPEBENCH_BINARY_DIR) / "batch" / "shapebench-batch").string();
}

std::string MakeTempDir(const std::string& tag)
{
    std::string pattern = (fs::temp_directory_path() / ("shapebench-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace testpaths
