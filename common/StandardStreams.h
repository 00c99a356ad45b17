#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace common {

/**
 * Opens /dev/null, read-only, on each of the descriptors 0, 1 and 2 that the program was
 * started without (as by `>&-` or `2>&-`). Otherwise the next file, pipe or event descriptor
 * opened takes the number, and what is meant for the standard output or error goes into it
 * (Qt's event descriptor took number 2 and got the programs' messages). Read-only, so that
 * results written to a standard output that was closed still fail ("Bad file descriptor") and
 * the program can say so. Call first in main, before anything opens a file. Returns which
 * were closed: bit fd set for each.
 */
inline int KeepStandardStreamsOpen()
{
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1 << fd;
        // The lowest free number: fd itself, since the ones below it are open by now.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return closed;
}

/** Bit fd of KeepStandardStreamsOpen's answer: that descriptor was closed at the start. */
constexpr int kInputWasClosed = 1 << 0;

/** A name or key as the program's messages on the standard error show it: every control
 *  character (the bytes 0x00 to 0x1F and 0x7F: ESC, NUL, line breaks, tabs) written as \xHH,
 *  so that a name cannot move the cursor, change colours or break a message's line. Everything
 *  else, backslashes and bytes that are not UTF-8 included, is kept as it is. */
inline std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

/** Writes all of text to a file descriptor, whatever signals come in between. False, with errno
 *  telling why, when it cannot (a full disk, a closed descriptor). */
inline bool WriteAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;  // nothing taken and no reason given
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

/** The line that says why WriteAll to the standard output failed, from errno: "PROGRAM: WHAT
 *  cannot be written to the standard output: No space left on device". */
inline std::string CannotWriteOutput(const std::string& program, const std::string& what)
{
    return program + ": " + what +
           " cannot be written to the standard output: " + std::generic_category().message(errno) + "\n";
}

/** Writes a text that is all a run prints (its help, its version) to the standard output. The
 *  exit status: 0, or 1 after saying on the standard error why it could not be written. */
inline int PrintText(const std::string& program, const std::string& what, const std::string& text)
{
    if (WriteAll(STDOUT_FILENO, text))
        return 0;
    WriteAll(STDERR_FILENO, CannotWriteOutput(program, what));
    return 1;
}

}  // namespace common
