/*
 * Two scope guards that make writes run out of room: one mounts a small tmpfs and fills it, the
 * other lowers the process's file size limit. Each constructor records whether it took effect, and
 * its destructor undoes only what did.
 */
#include "fulldisk.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fulldisk {

SmallFileSystem::SmallFileSystem(const std::string& folder, unsigned kibibytes) : m_folder(folder)
{
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0755";
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

bool SmallFileSystem::fill(const std::string& fillerName) const
{
    if (!m_mounted)
        return false;
    const std::string path = m_folder + "/" + fillerName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // With no room even for a new file, the system is already full, which counts as success.
    if (fd < 0)
        return errno == ENOSPC;
    const std::vector<char> block(4096, 0);
    bool full = false;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        // A short write is no end: the loop goes on until a write fails, and only ENOSPC means
        // full.
        if (n < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

FileSizeLimit::FileSizeLimit(long limitBytes)
{
    struct rlimit current {};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return;
    m_saved[0] = static_cast<long>(current.rlim_cur);
    m_saved[1] = static_cast<long>(current.rlim_max);
    struct rlimit limited = current;
    // Only the soft limit drops; the hard one stays, so the destructor can raise it again without
    // privileges.
    limited.rlim_cur = static_cast<rlim_t>(limitBytes);
    // Ignored before the limit takes hold, since SIGXFSZ would otherwise end the process.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!m_active)
        std::signal(SIGXFSZ, m_savedHandler);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!m_active)
        return;
    struct rlimit restored {};
    restored.rlim_cur = static_cast<rlim_t>(m_saved[0]);
    restored.rlim_max = static_cast<rlim_t>(m_saved[1]);
    ::setrlimit(RLIMIT_FSIZE, &restored);
    std::signal(SIGXFSZ, m_savedHandler);
}

}  // namespace fulldisk
