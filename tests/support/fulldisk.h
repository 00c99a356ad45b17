#pragma once
// Writes that fail half-way, as on a full disk: a small file system made full where the machine
// lets a test mount one, and otherwise a limit on how large a file may grow.

#include <string>

namespace fulldisk {

/**
 * A tmpfs of the given size mounted on an existing, empty folder for the object's life, so that
 * the test can fill it. Mounting needs root (CAP_SYS_ADMIN); where it is refused, mounted() is
 * false and the folder stays as it was.
 */
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, unsigned kibibytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    /** Fills what room is left with a file of that name; true when the file system is full. */
    bool fill(const std::string& fillerName) const;

private:
    std::string m_folder;
    bool m_mounted = false;
};

/**
 * While it lives, no file this process writes may grow past limitBytes: a write beyond fails
 * with EFBIG ("File too large") instead of raising SIGXFSZ. The same failure half-way through
 * a file that a full disk gives, on any machine.
 */
class FileSizeLimit {
public:
    explicit FileSizeLimit(long limitBytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }

private:
    long m_saved[2] = {0, 0};
    void (*m_savedHandler)(int) = nullptr;
    bool m_active = false;
};

}  // namespace fulldisk
