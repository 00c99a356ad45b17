#pragma once
// Files read and written without surprises: nothing but a regular file is ever opened as a
// picture or a video, so a named pipe or a device cannot make the program wait for ever, and a
// save replaces its target as a whole or leaves it exactly as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/** What stands at a name once symbolic links are followed. */
enum class FileKind { Missing, Regular, Folder, NamedPipe, Device, Socket, Other, Unknown };

/** Looks at a name without opening it, so that asking about a named pipe or a device never
 *  touches it. Unknown when the system will not say (no right to search a folder on the way,
 *  a loop of links); error then gets the system's reason. */
FileKind KindOf(const std::string& name, std::string* error = nullptr);

/** The kind in words, for messages: "a folder", "a named pipe", "a device", ... */
std::string Describe(FileKind kind);

/** "not a regular file (a named pipe)" and so on. */
std::string NotRegularReason(FileKind kind);

/**
 * A regular file open for reading. Open looks at the name before opening it and refuses
 * anything but a regular file; it then opens without waiting (a pipe put there in the meantime
 * cannot block) and checks again what was opened. Everything read afterwards comes from that
 * very file, whatever happens to its name.
 */
class InputFile {
public:
    enum class Failure { None, Missing, NotRegular, Unreadable, TooLarge };

    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /** False with failure() and reason() set when name is not a regular file that can be read. */
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    /** The size the file had when it was opened. */
    std::uint64_t Size() const { return m_size; }
    /** Reads the first count bytes, or fewer where the file is shorter. */
    bool ReadStart(std::size_t count, std::vector<unsigned char>& bytes);
    /** Reads the whole file from its start; TooLarge, without reading, beyond maxBytes. */
    bool ReadAll(std::vector<unsigned char>& bytes, std::uint64_t maxBytes);
    /**
     * A name by which a library that insists on a name opens this same file: the open file
     * itself where the system offers such a name (/proc/self/fd/N on Linux), so that nothing
     * can be swapped in between; otherwise the name it was opened by.
     */
    std::string StableName() const;

    Failure failure() const { return m_failure; }
    /** Why the last operation failed, in words for the user. */
    const std::string& reason() const { return m_reason; }

private:
    bool fail(Failure failure, std::string reason);
    /** Reads from offset done on until bytes is full or the file ends, advancing done. */
    bool fill(std::vector<unsigned char>& bytes, std::size_t& done);

    int m_fd = -1;
    std::string m_name;
    std::uint64_t m_size = 0;
    Failure m_failure = Failure::None;
    std::string m_reason;
};

/**
 * Replaces the file at name with the given bytes, as a whole or not at all: they go into a new
 * file in the same folder, every write is checked, the new file is flushed to the disk and only
 * then renamed over the target. On any failure (full disk, no permission, no such folder) the
 * new file is removed and whatever was at the target stays as it was.
 *
 * A name that is a symbolic link replaces the file the link points to, as editors do; the link
 * stays. A target that is a folder, a named pipe, a device or a socket is refused, and so is an
 * existing file its owner may not write. A replaced file keeps its permission bits (and its owner
 * where the system allows); a new one gets the usual 0666 less the process's umask.
 * False with the reason, in words for the user, when nothing was written.
 */
bool ReplaceFile(const std::string& name, const void* data, std::size_t size, std::string& reason);

/**
 * The temporary files ReplaceFile makes are named ".NAME.PID-HEX.part", beside their target,
 * PID the writing process's. True for a name of that very pattern whose process is gone (so
 * nothing will ever rename or remove it: the process was killed before it could); false for
 * any other name, and for one whose process lives (or whose pid has been taken since).
 */
bool IsStaleTemporaryName(const std::string& fileName);

/** How long a temporary file must have been left untouched to be taken for stale. */
constexpr long kStaleAfterSeconds = 60;

/** Removes the stale temporary files (IsStaleTemporaryName) of this user's in folder, regular
 *  files only, not below it, and only those last written kStaleAfterSeconds ago or more (a pid
 *  of another machine sharing the folder is no pid here). The number removed. */
std::size_t RemoveStaleTemporaryFiles(const std::string& folder);

/** True when a new file can be made in folder (tried with a temporary file of ReplaceFile's
 *  naming, removed at once); false with the system's reason otherwise (read-only, no right). */
bool CanWriteIn(const std::string& folder, std::string& reason);

/**
 * While one lives, and only when MuteLibraryMessages(true) was called, whatever the libraries
 * write to the standard error goes nowhere. The picture libraries print their own complaints
 * there ("libpng error: ...", "Premature end of JPEG file"); the program says what went wrong in
 * its own words instead. Process-wide: keep one alive only around a library call. Threads may
 * hold theirs at the same time: the standard error is muted from the first one made to the last
 * one gone, and comes back then. (So a program that reads pictures on several threads writes its
 * own messages through a copy of the standard error taken at its start.)
 */
class QuietStandardError {
public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    bool m_active = false;  // this one counts towards the muting
};

/** Chooses whether QuietStandardError mutes (off by default: tests and tools see everything). */
void MuteLibraryMessages(bool mute);
bool LibraryMessagesMuted();

}  // namespace platform
