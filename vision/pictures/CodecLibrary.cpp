#include "vision/pictures/CodecLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace codeclibrary {

namespace {

using VersionFn = int (*)();
using ReadFn = void (*)(const char*, int, cv::Mat*);
using HaveWriterFn = int (*)(const char*);
using EncodeFn = int (*)(const char*, const cv::Mat*, std::vector<std::uint8_t>*);

struct Library {
    std::once_flag once;
    bool loaded = false;
    std::string path;
    std::string reason;
    ReadFn read = nullptr;
    HaveWriterFn haveWriter = nullptr;
    EncodeFn encode = nullptr;
};

Library& library()
{
    static Library l;
    return l;
}

std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// The folder of the file this code was linked into: the program's, or a shared object's (the
// Python module's).
std::string objectFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&programFolder), &info) == 0 || !info.dli_fname)
        return {};
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

// Where the library is: beside an installed program (bin/ or libexec/shapebench/ of the same
// prefix) or the installed Python module, else in the build tree this program was built in.
std::vector<std::string> candidates()
{
    std::vector<std::string> paths;
    const std::string folder = programFolder();
    if (!folder.empty()) {
        paths.push_back(folder + "/" SHAPEBENCH_CODECS_FROM_BIN "/" + kFileName);
        paths.push_back(folder + "/" SHAPEBENCH_CODECS_FROM_LIBEXEC "/" + kFileName);
    }
    const std::string object = objectFolder();
    if (!object.empty() && object != folder)
        paths.push_back(object + "/" SHAPEBENCH_CODECS_FROM_PYTHON "/" + kFileName);
    paths.push_back(SHAPEBENCH_CODECS_BUILD_FILE);
    return paths;
}

void load(Library& l)
{
    std::vector<std::string> paths = candidates();
    std::string path = paths.back();  // where none is, the loader says so about this one
    for (const std::string& candidate : paths)
        if (exists(candidate)) {
            path = candidate;
            break;
        }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        l.reason = std::string("the picture library ") + kFileName +
                   " could not be loaded: " + (error ? error : "unknown error");
        return;
    }
    auto version = reinterpret_cast<VersionFn>(::dlsym(handle, "shapebench_codecs_version"));
    auto read = reinterpret_cast<ReadFn>(::dlsym(handle, "shapebench_codecs_read"));
    auto haveWriter = reinterpret_cast<HaveWriterFn>(::dlsym(handle, "shapebench_codecs_have_writer"));
    auto encode = reinterpret_cast<EncodeFn>(::dlsym(handle, "shapebench_codecs_encode"));
    if (!version || !read || !haveWriter || !encode || version() != 1) {
        // Kept loaded: unloading a library that may have started threads is not safe.
        l.reason = std::string("the picture library ") + path +
                   " could not be used: it is not the one this program was built with";
        return;
    }
    // OpenCV builds its table of codecs on first use, in a function-local static whose guard
    // its code checks inline. Built here, under the once flag, so that every use of the table
    // on any thread follows its building.
    haveWriter("picture.png");
    l.read = read;
    l.haveWriter = haveWriter;
    l.encode = encode;
    l.path = path;
    l.loaded = true;
}

}  // namespace

bool Load(std::string& reason)
{
    Library& l = library();
    std::call_once(l.once, [&l] { load(l); });
    if (!l.loaded)
        reason = l.reason;
    return l.loaded;
}

std::string LoadedPath()
{
    Library& l = library();
    std::string reason;
    return Load(reason) ? l.path : std::string();
}

bool Read(const std::string& fileName, int flags, cv::Mat& picture, std::string& reason)
{
    picture.release();
    if (!Load(reason))
        return false;
    library().read(fileName.c_str(), flags, &picture);
    return true;
}

bool HaveWriter(const std::string& fileName, bool& have, std::string& reason)
{
    have = false;
    if (!Load(reason))
        return false;
    have = library().haveWriter(fileName.c_str()) != 0;
    return true;
}

bool Encode(const std::string& extension, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, bool& encoded,
            std::string& reason)
{
    bytes.clear();
    encoded = false;
    if (!Load(reason))
        return false;
    encoded = library().encode(extension.c_str(), &picture, &bytes) != 0;
    return true;
}

}  // namespace codeclibrary
