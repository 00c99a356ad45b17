/*
 * Classifies what stands at a name, reads regular files through a descriptor kept open, and
 * silences the standard error around library calls. Open classifies the name, opens it and
 * classifies the descriptor again; ReadStart and ReadAll then both read through fill. Failures in
 * these methods pass through fail, which closes the file and keeps the reason, so reading again
 * takes a new Open. The muting shares one flag, a depth count and a saved descriptor across the
 * whole process.
 */
#include "platform/Files.h"
#include "platform/FilesShared.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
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

using files::kindOfMode;
using files::retry;
using files::systemMessage;

namespace {

FileKind kindOfType(fs::file_type type)
{
    switch (type) {
    case fs::file_type::not_found:
        return FileKind::Missing;
    case fs::file_type::regular:
        return FileKind::Regular;
    case fs::file_type::directory:
        return FileKind::Folder;
    case fs::file_type::fifo:
        return FileKind::NamedPipe;
    case fs::file_type::block:
    case fs::file_type::character:
        return FileKind::Device;
    case fs::file_type::socket:
        return FileKind::Socket;
    default:
        return FileKind::Other;
    }
}

// Atomic because threads making a QuietStandardError read it without holding a lock.
std::atomic<bool> g_muted{false};

}  // namespace

FileKind KindOf(const std::string& name, std::string* error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    // A missing file can set ec as well, so the type decides: not_found is an answer, and other
    // errors become Unknown.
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
    case FileKind::Missing:
        return "nothing";
    case FileKind::Regular:
        return "a regular file";
    case FileKind::Folder:
        return "a folder";
    case FileKind::NamedPipe:
        return "a named pipe";
    case FileKind::Device:
        return "a device";
    case FileKind::Socket:
        return "a socket";
    case FileKind::Other:
    case FileKind::Unknown:
        break;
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

// Leaves the failure and its reason alone, so both can still be read after fail has closed the
// file. The -1 makes a second call do nothing.
void InputFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

// Returns false so that callers can return its result directly. The reason is complete before the
// close here, which therefore cannot disturb an errno used in it.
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
        // Kept at once, since later calls may overwrite errno. ENOENT here means the file vanished
        // after KindOf saw it.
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

// pread takes its offset explicitly and leaves the descriptor's position alone, so ReadStart and
// ReadAll can follow each other in either order and both start at byte 0. One call may deliver
// less than asked, hence the loop. After a true return, done below bytes.size() means the file
// ended.
bool InputFile::fill(std::vector<unsigned char>& bytes, std::size_t& done)
{
    while (done < bytes.size()) {
        const ssize_t n =
            retry([&] { return ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done)); });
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
    // Cut to what arrived: asking for 16 bytes of a 10-byte file leaves 10.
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
        // The end is known only when fill leaves room unused. A file of 100000 bytes fills the
        // first buffer, which grows to 165536; the next read finds nothing and the result is cut
        // back to 100000.
        bytes.resize(bytes.size() + 65536);
    }
    bytes.resize(done);
    // Growth can pass the limit without filling the buffer: with maxBytes 100000, a file grown
    // from 100000 to 120000 bytes ends the loop at done 120000 and is refused here.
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
    // Device and inode together identify a file. If the /proc name cannot be examined or leads
    // elsewhere, the name given to Open is returned.
    const std::string own = "/proc/self/fd/" + std::to_string(m_fd);
    struct stat byName {
    }, byFd{};
    // Only where that name really leads to the open file.
    if (::stat(own.c_str(), &byName) == 0 && ::fstat(m_fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
        byName.st_ino == byFd.st_ino)
        return own;
    return m_name;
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
// Guards the depth and the saved descriptor, and is held through the switch itself, so no thread
// counts itself in halfway through.
std::mutex g_quietMutex;
int g_quietDepth = 0;
int g_quietSaved = -1;
}  // namespace

QuietStandardError::QuietStandardError()
{
    if (!g_muted)
        return;
    // Remembered per object, so that changing the flag during its life cannot unbalance the count.
    m_active = true;
    const std::lock_guard<std::mutex> lock(g_quietMutex);
    if (g_quietDepth++ > 0)
        return;
    // Text already buffered belongs to the real standard error and must leave before the switch.
    std::fflush(stderr);
    std::cerr.flush();
    // The copy lands on descriptor 3 or above, never on a standard one that happens to be closed.
    g_quietSaved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_quietSaved < 0 || nowhere < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) {
        if (g_quietSaved >= 0)
            ::close(g_quietSaved);
        // Tells the last destructor that there is nothing to put back; the depth still counts this
        // object.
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
    // The decrement comes first, so the count drops even when the muting failed.
    if (--g_quietDepth > 0 || g_quietSaved < 0)
        return;
    // Library text still buffered must go to /dev/null before the descriptor points back.
    std::fflush(stderr);
    std::cerr.flush();
    ::dup2(g_quietSaved, STDERR_FILENO);
    ::close(g_quietSaved);
    g_quietSaved = -1;
}

}  // namespace platform
