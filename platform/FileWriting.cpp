// Writing files whole or not at all: the new contents go to a hidden temporary file beside the
// target, made durable, then renamed over it; stale temporary files of killed runs are found by
// the pid in their name.
#include "platform/Files.h"
#include "platform/FilesShared.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

using files::kindOfMode;
using files::retry;
using files::systemMessage;

namespace {

// The file a name ends up at once every symbolic link on the last step is followed. The path
// need not exist (a link may point to a file still to be made).
bool finalTarget(const fs::path& name, fs::path& target, std::string& reason)
{
    target = name;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const fs::file_status link = fs::symlink_status(target, ec);
        if (ec && link.type() != fs::file_type::not_found) {
            reason = ec.message();
            return false;
        }
        if (link.type() != fs::file_type::symlink)
            return true;
        if (hops == 40) {
            reason = systemMessage(ELOOP);
            return false;
        }
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            reason = ec.message();
            return false;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

// A name for the new file beside the target: hidden, unlikely to be taken, and short enough for
// any file system however long the target's own name is. It carries the pid of the process that
// writes it, plainly, so that a later run can tell a file left by a process that was killed
// (kill -9) from one still being written: ".NAME.PID-HEX.part" (see RemoveStaleTemporaryFiles).
std::string temporaryName(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%x%llx%x.part", static_cast<long>(::getpid()), seed,
                  now & 0xFFFFFFFFFFull, counter.fetch_add(1));
    std::string base = target.filename().string();
    if (base.size() > 160)
        base.resize(160);
    return "." + base + suffix;
}

// The pid a temporary name of ours carries, or 0 when the name is none of ours: ".NAME.PID-HEX.part"
// with NAME not empty, PID decimal without a leading zero and HEX lower-case hexadecimal digits.
long temporaryNamePid(const std::string& name)
{
    const std::string end = ".part";
    if (name.size() < 1 + 1 + 1 + 1 + 1 + 1 + end.size() || name[0] != '.' ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return 0;
    const std::string middle = name.substr(1, name.size() - 1 - end.size());  // NAME.PID-HEX
    const auto dash = middle.rfind('-');
    if (dash == std::string::npos || dash + 1 == middle.size())
        return 0;
    for (std::size_t i = dash + 1; i < middle.size(); ++i)
        if (!((middle[i] >= '0' && middle[i] <= '9') || (middle[i] >= 'a' && middle[i] <= 'f')))
            return 0;
    if (middle.size() - dash - 1 > 24)
        return 0;
    const auto dot = middle.rfind('.', dash);
    if (dot == std::string::npos || dot == 0 || dot + 1 == dash || middle[dot + 1] == '0' || dash - dot - 1 > 9)
        return 0;
    long pid = 0;
    for (std::size_t i = dot + 1; i < dash; ++i) {
        if (middle[i] < '0' || middle[i] > '9')
            return 0;
        pid = pid * 10 + (middle[i] - '0');
    }
    return pid;
}

void syncFolder(const fs::path& folder)
{
    // Makes the rename itself durable. Some file systems cannot sync a folder; the picture is in
    // place all the same, so a failure here is no failure of the save.
    const int fd = retry([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace {

// Whether what is at target may be replaced by a new file, and what that file inherits: a folder,
// a device or a pipe may not, nor a file its owner made read-only (its folder may allow the
// rename, but such a file keeps what it holds). exists says whether there was a file.
bool mayReplace(const fs::path& target, struct stat& existing, bool& exists, std::string& reason)
{
    exists = false;
    if (::stat(target.c_str(), &existing) != 0) {
        if (errno == ENOENT)
            return true;
        reason = systemMessage(errno);
        return false;
    }
    exists = true;
    if (S_ISDIR(existing.st_mode)) {
        reason = systemMessage(EISDIR);
        return false;
    }
    if (!S_ISREG(existing.st_mode)) {
        reason = NotRegularReason(kindOfMode(existing.st_mode));
        return false;
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        reason = systemMessage(errno);
        return false;
    }
    return true;
}

// Makes a new temporary file beside the target, under a name no other file has. The open
// descriptor, or -1 with the reason.
int createTemporary(const fs::path& folder, const fs::path& target, fs::path& temp, std::string& reason)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / temporaryName(target);
        const int fd =
            retry([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); });
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            reason = systemMessage(errno);
            return -1;
        }
    }
    reason = systemMessage(EEXIST);
    return -1;
}

// Writes every byte and makes them durable. 0, or the errno value of what failed.
int writeWhole(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = retry([&] { return ::write(fd, p, left); });
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return retry([&] { return ::fsync(fd); }) != 0 ? errno : 0;
}

}  // namespace

bool ReplaceFile(const std::string& name, const void* data, std::size_t size, std::string& reason)
{
    reason.clear();
    if (name.empty()) {
        reason = systemMessage(ENOENT);
        return false;
    }
    fs::path target;
    if (!finalTarget(name, target, reason))
        return false;
    struct stat existing {};
    bool exists = false;
    if (!mayReplace(target, existing, exists, reason))
        return false;

    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    fs::path temp;
    int fd = createTemporary(folder, target, temp, reason);
    if (fd < 0)
        return false;
    auto failWith = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        std::error_code ignored;
        fs::remove(temp, ignored);
        reason = systemMessage(error);
        return false;
    };

    if (exists) {
        // The owner first (it may clear the mode's special bits), then the permission bits.
        // Only root may give a file away; anyone else keeps the file as their own.
        (void)::fchown(fd, existing.st_uid, existing.st_gid);
        if (::fchmod(fd, existing.st_mode & 0777) != 0)
            return failWith(errno);
    }
    if (const int error = writeWhole(fd, data, size))
        return failWith(error);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return failWith(errno);

    // The new file takes the target's name in one step: readers see the old file or the new.
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        reason = ec.message();
        return false;
    }
    syncFolder(folder);
    return true;
}

bool IsStaleTemporaryName(const std::string& fileName)
{
    const long pid = temporaryNamePid(fileName);
    if (pid <= 0)
        return false;
    // Alive (or there, but someone else's: EPERM): not stale.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::size_t RemoveStaleTemporaryFiles(const std::string& folder)
{
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    const uid_t self = ::geteuid();
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!IsStaleTemporaryName(name))
            continue;
        // Only a regular file of this user's, not a link or anything else that took the name.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self)
            continue;
        // And untouched for a while: a folder shared with another machine (or another pid
        // namespace) may hold a save in progress whose pid means nothing here, and a save takes
        // well under a second from its first write to its rename.
        if (st.st_mtime > ::time(nullptr) - kStaleAfterSeconds)
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

bool CanWriteIn(const std::string& folder, std::string& reason)
{
    reason.clear();
    const fs::path probe = fs::path(folder.empty() ? "." : folder) / temporaryName("probe");
    const int fd =
        retry([&] { return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0) {
        reason = systemMessage(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace platform
