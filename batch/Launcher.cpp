// shapebench-batch: reads the command line, answers --help, --version and usage errors itself,
// and hands every run to the program that does it: picture runs to shapebench-batch-pictures,
// live runs to shapebench-batch-live, in the same process (exec), with the same arguments.
//
// Why three programs: most of a run's start-up is the dynamic loader binding the libraries a
// program is linked to. This one links none but the C++ runtime and starts in a millisecond;
// the picture runner loads Qt and OpenCV's picture reader but not the video module (about a
// hundred libraries of codecs, containers and streaming), which only the live runner loads.
#include "batch/Options.h"
#include "common/StandardStreams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The folder this program was started from.
std::string ownFolder(const char* argv0)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// The helper program: beside this one in a build folder, in libexec/shapebench/ once installed.
std::string helper(const char* argv0, const std::string& name)
{
    const std::string folder = ownFolder(argv0);
    const std::string candidates[] = {folder + "/" + name, folder + "/" SHAPEBENCH_LIBEXEC_FROM_BIN "/" + name};
    for (const std::string& c : candidates)
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    return candidates[1];
}

// A run of one picture takes most of its memory fresh: its images, the decoder's buffers, what
// the libraries set up as they load. Each 4 KiB page of it costs a page fault when first
// touched, which on a virtual machine is dear; glibc's malloc can ask for transparent huge
// pages instead (one fault for 2 MiB) when this tunable says so. Nothing else changes. A
// setting of the user's own is kept.
void askForHugePages()
{
    const char* const tunable = "glibc.malloc.hugetlb";
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current && std::strstr(current, tunable))
        return;
    std::string value = current && *current ? std::string(current) + ":" : std::string();
    value += std::string(tunable) + "=1";
    ::setenv("GLIBC_TUNABLES", value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    batchoptions::Options o;
    int closedAtStart = 0;
    if (const int status = batchoptions::Begin(argc, argv, o, closedAtStart); status != batchoptions::kGoOn)
        return status;
    // The runner would find /dev/null where the closed standard input was, an empty list.
    if (closedAtStart & common::kInputWasClosed)
        for (const batchoptions::Input& in : o.inputs)
            if (in.kind == batchoptions::Input::Kind::List && in.text == "-")
                return batchoptions::UsageError("--list - reads the standard input, which is closed");
    const std::string program = helper(argv[0], o.camera ? "shapebench-batch-live" : "shapebench-batch-pictures");
    if (!o.camera)
        askForHugePages();
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(program.c_str());
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    std::cerr << "shapebench-batch: cannot start " << program << ": " << std::strerror(errno) << "\n";
    return 1;
}
