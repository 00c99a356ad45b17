#pragma once
// What the reading and the writing halves of the platform's file helpers share; kept inside the
// platform layer.

#include "platform/Files.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace platform {
namespace files {

/** The system's text for an errno value ("No space left on device"). */
inline std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

/** What a stat mode says a file is. */
inline FileKind kindOfMode(mode_t mode)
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

/** Retries a call that a signal interrupted. */
template <class Call>
auto retry(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

}  // namespace files
}  // namespace platform
