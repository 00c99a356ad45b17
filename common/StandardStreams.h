#pragma once

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace common {

/**
 * Opens /dev/null, read-only, on each of the descriptors 0, 1 and 2 that the program was
 * started without (as by `>&-` or `2>&-`). Otherwise the next file, pipe or event descriptor
 * opened takes the number, and what is meant for the standard output or error goes into it
 * (Qt's event descriptor took number 2 and got the programs' messages). Read-only, so that
 * results written to a standard output that was closed still fail ("Bad file descriptor") and
 * the program can say so. Call first in main, before anything opens a file.
 */
inline void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, since the ones below it are open by now.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace common
