#include "window/Names.h"

#include "platform/Files.h"
#include "window/OpenWith.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>

namespace windownames {

// A message box of the program's own first line and, below it, why: the reason on one line, its
// control characters (and whatever is not UTF-8, as in a name) written out (\x1b).
QString MessageText(const std::string& first, const std::string& reason)
{
    return QString::fromStdString(reason.empty() ? first : first + "\n" + openwith::ShownText(reason));
}

// A name as the file system has it, for a name Qt gives as text (the open dialog's): Qt decodes
// names as UTF-8, and a name that is not UTF-8 comes back with U+FFFD in place of its bad bytes,
// which encode to other bytes. Such a name is found again among its folder's entries, the one
// entry whose name Qt decodes to the same text.
std::string LocalName(const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    std::string bytes(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    if (!name.contains(QChar::ReplacementCharacter) || platform::KindOf(bytes) != platform::FileKind::Missing)
        return bytes;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const std::string folder = slash < 0    ? std::string(".")
                               : slash == 0 ? std::string("/")
                                            : LocalName(name.left(slash));
    const QString leaf = name.mid(slash + 1);
    std::string found;
    int matches = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (QFile::decodeName(entry->d_name) == leaf) {
                found = entry->d_name;
                ++matches;
            }
        ::closedir(d);
    }
    if (matches != 1)
        return bytes;
    return slash < 0 ? found : (folder == "/" ? "/" : folder + "/") + found;
}

}  // namespace windownames
