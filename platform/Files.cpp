#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

FileKind kindOfType(fs::file_type type)
{
    switch (type) {
    case fs::file_type::not_found: return FileKind::Missing;
    case fs::file_type::regular: return FileKind::Regular;
    case fs::file_type::directory: return FileKind::Folder;
    case fs::file_type::fifo: return FileKind::NamedPipe;
    case fs::file_type::block:
    case fs::file_type::character: return FileKind::Device;
    case fs::file_type::socket: return FileKind::Socket;
    default: return FileKind::Other;
    }
}

FileKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::NamedPipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

// Retries a call that a signal interrupted.
template <class Call>
auto retry(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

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

std::atomic<bool> g_muted{false};

}  // namespace

FileKind KindOf(const std::string& name, std::string* error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        if (error)
            *error = ec.message();
        return FileKind::Unknown;
    }
    return kindOfType(status.type());
}

std::string Describe(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing: return "nothing";
    case FileKind::Regular: return "a regular file";
    case FileKind::Folder: return "a folder";
    case FileKind::NamedPipe: return "a named pipe";
    case FileKind::Device: return "a device";
    case FileKind::Socket: return "a socket";
    case FileKind::Other:
    case FileKind::Unknown: break;
    }
    return "a special file";
}

std::string NotRegularReason(FileKind kind)
{
    return "not a regular file (" + Describe(kind) + ")";
}

// ---------------------------------------------------------------- reading

InputFile::~InputFile()
{
    Close();
}

void InputFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool InputFile::fail(Failure failure, std::string reason)
{
    Close();
    m_failure = failure;
    m_reason = std::move(reason);
    return false;
}

bool InputFile::Open(const std::string& name)
{
    Close();
    m_name = name;
    m_failure = Failure::None;
    m_reason.clear();

    // Look first: opening a named pipe waits for a writer, and opening a device may do
    // something of its own.
    std::string error;
    const FileKind kind = name.empty() ? FileKind::Missing : KindOf(name, &error);
    if (kind == FileKind::Missing)
        return fail(Failure::Missing, "the file does not exist");
    if (kind == FileKind::Unknown)
        return fail(Failure::Unreadable, "the file cannot be read: " + error);
    if (kind != FileKind::Regular)
        return fail(Failure::NotRegular, NotRegularReason(kind));

    // Without waiting, in case the name was given to a pipe since; then look at what was opened.
    m_fd = retry([&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (m_fd < 0) {
        const int e = errno;
        return fail(e == ENOENT ? Failure::Missing : Failure::Unreadable,
                    e == ENOENT ? "the file does not exist" : "the file cannot be read: " + systemMessage(e));
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(Failure::Unreadable, "the file cannot be read: " + systemMessage(errno));
    if (!S_ISREG(st.st_mode))
        return fail(Failure::NotRegular, NotRegularReason(kindOfMode(st.st_mode)));
    m_size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool InputFile::fill(std::vector<unsigned char>& bytes, std::size_t& done)
{
    while (done < bytes.size()) {
        const ssize_t n = retry([&] {
            return ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        });
        if (n < 0) {
            const int e = errno;
            bytes.clear();
            return fail(Failure::Unreadable, "the file cannot be read: " + systemMessage(e));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool InputFile::ReadStart(std::size_t count, std::vector<unsigned char>& bytes)
{
    bytes.assign(count, 0);
    if (m_fd < 0)
        return fail(Failure::Unreadable, "the file is not open");
    std::size_t done = 0;
    if (!fill(bytes, done))
        return false;
    bytes.resize(done);
    return true;
}

bool InputFile::ReadAll(std::vector<unsigned char>& bytes, std::uint64_t maxBytes)
{
    bytes.clear();
    if (m_fd < 0)
        return fail(Failure::Unreadable, "the file is not open");
    if (m_size > maxBytes)
        return fail(Failure::TooLarge, "the file is too large");
    bytes.resize(static_cast<std::size_t>(m_size));
    std::size_t done = 0;
    for (;;) {
        if (!fill(bytes, done))
            return false;
        if (done < bytes.size())
            break;
        // Full: the file may have grown since it was opened. Read on, up to the limit.
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return fail(Failure::TooLarge, "the file is too large");
        }
        bytes.resize(bytes.size() + 65536);
    }
    bytes.resize(done);
    if (done > maxBytes) {
        bytes.clear();
        return fail(Failure::TooLarge, "the file is too large");
    }
    return true;
}

std::string InputFile::StableName() const
{
    if (m_fd < 0)
        return m_name;
    const std::string own = "/proc/self/fd/" + std::to_string(m_fd);
    struct stat byName {}, byFd {};
    // Only where that name really leads to the open file.
    if (::stat(own.c_str(), &byName) == 0 && ::fstat(m_fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
        byName.st_ino == byFd.st_ino)
        return own;
    return m_name;
}

// ---------------------------------------------------------------- writing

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

    // What is there decides whether it may be replaced, and what the new file inherits.
    struct stat existing {};
    bool exists = false;
    if (::stat(target.c_str(), &existing) == 0) {
        exists = true;
        if (S_ISDIR(existing.st_mode)) {
            reason = systemMessage(EISDIR);
            return false;
        }
        if (!S_ISREG(existing.st_mode)) {
            reason = NotRegularReason(kindOfMode(existing.st_mode));
            return false;
        }
        // Its folder may allow the rename, but a file its owner made read-only keeps what it holds.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            reason = systemMessage(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        reason = systemMessage(errno);
        return false;
    }

    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / temporaryName(target);
        fd = retry([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); });
        if (fd < 0 && errno != EEXIST) {
            reason = systemMessage(errno);
            return false;
        }
    }
    if (fd < 0) {
        reason = systemMessage(EEXIST);
        return false;
    }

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
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = retry([&] { return ::write(fd, p, left); });
        if (n < 0)
            return failWith(errno);
        if (n == 0)
            return failWith(EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (retry([&] { return ::fsync(fd); }) != 0)
        return failWith(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return failWith(errno);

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
    const int fd = retry([&] { return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0) {
        reason = systemMessage(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// ---------------------------------------------------------------- quiet libraries

void MuteLibraryMessages(bool mute)
{
    g_muted = mute;
}

bool LibraryMessagesMuted()
{
    return g_muted;
}

// One muting for all the threads that read pictures at the same time: the first one in points
// the standard error at /dev/null and the last one out puts it back. Each taking its own copy of
// the descriptor would let one thread "restore" the /dev/null another had put there.
namespace {
std::mutex g_quietMutex;
int g_quietDepth = 0;
int g_quietSaved = -1;
}  // namespace

QuietStandardError::QuietStandardError()
{
    if (!g_muted)
        return;
    m_active = true;
    const std::lock_guard<std::mutex> lock(g_quietMutex);
    if (g_quietDepth++ > 0)
        return;
    std::fflush(stderr);
    std::cerr.flush();
    g_quietSaved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_quietSaved < 0 || nowhere < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) {
        if (g_quietSaved >= 0)
            ::close(g_quietSaved);
        g_quietSaved = -1;
    }
    if (nowhere >= 0)
        ::close(nowhere);
}

QuietStandardError::~QuietStandardError()
{
    if (!m_active)
        return;
    const std::lock_guard<std::mutex> lock(g_quietMutex);
    if (--g_quietDepth > 0 || g_quietSaved < 0)
        return;
    std::fflush(stderr);
    std::cerr.flush();
    ::dup2(g_quietSaved, STDERR_FILENO);
    ::close(g_quietSaved);
    g_quietSaved = -1;
}

}  // namespace platform
