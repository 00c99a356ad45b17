/*
 * Collects the pictures of a run as pairs of a name to read and a name to save under, from folders
 * (AddFolder) or lists of names (AddList). Both append to the caller's vector, so the order of the
 * calls is the order of the pictures. SavePath and FindClash turn a save name into a .png name in
 * the same way and must keep doing so, or FindClash would compare other names than SavePath gives.
 */
#include "batch/Inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batchinputs {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct Entry {
    std::string name;
    bool folder = false;  // a real folder, not a link to one
};

// Walks folder (as named for the results) whose pictures are saved under prefix.
void walk(const std::string& folder, const std::string& prefix, bool recursive, std::vector<Picture>& pictures,
          std::vector<std::string>& errors)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errors.push_back(folder + ": the folder cannot be read: " + std::strerror(errno));
        return;
    }
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = join(folder, name);
        unsigned char type = d->d_type;
        // Some file systems do not fill in d_type, so the type is asked for here. lstat, not stat,
        // keeps a link a link: stat would turn a link to a folder into DT_DIR and the walk would
        // enter it.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (recursive)
                entries.push_back({name, true});
            continue;
        }
        if (!IsPictureFileName(name))
            continue;
        if (type == DT_LNK) {
            // A link counts as what it leads to: a picture file, or nothing.
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        } else if (type != DT_REG) {
            continue;
        }
        entries.push_back({name, false});
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        errors.push_back(folder + ": the folder cannot be read: " + std::strerror(readError));
    // readdir gives names in no set order. Sorting by bytes makes runs repeatable, with "B.png"
    // before "a.png"; a sub-folder's pictures come at the place its own name has in that order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        const std::string path = join(folder, e.name);
        // With folder "pics", the file sub/x.jpg gets the path "pics/sub/x.jpg" and the save name
        // "sub/x.jpg": the sub-folders stay in it, so equal names in two of them do not meet.
        const std::string saved = prefix.empty() ? e.name : prefix + "/" + e.name;
        if (e.folder)
            walk(path, saved, recursive, pictures, errors);
        else
            pictures.push_back({path, saved});
    }
}

}  // namespace

bool IsPictureFileName(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    // A name such as ".png" is a hidden file with no extension, so a dot in first place does not
    // count. "a.b.JPG" passes: only the part after the last dot is compared, in lower case.
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string extension = lower(fileName.substr(dot + 1));
    return extension == "bmp" || extension == "jpg" || extension == "jpeg" || extension == "png";
}

void AddFolder(const std::string& folder, bool recursive, std::vector<Picture>& pictures, std::vector<std::string>& errors)
{
    walk(folder, "", recursive, pictures, errors);
}

bool AddList(int fd, std::vector<Picture>& pictures, std::string& why)
{
    std::string line;
    std::size_t lineNumber = 1;
    auto take = [&] {
        // Blank lines add no picture but still count, so line numbers in messages match the list.
        // "a/x.png" and "b/x.png" both get the save name "x.png", a pair that FindClash reports.
        if (!line.empty())
            pictures.push_back({line, FileNamePart(line)});
        line.clear();
        ++lineNumber;
    };
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::generic_category().message(errno);
            return false;
        }
        if (n == 0)
            break;
        for (const char* p = buffer; p < buffer + n;) {
            const char* end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(buffer + n - p)));
            // Without a newline the piece runs to the end of what was read; line keeps it and the
            // next read goes on from there, so a name may span two buffers.
            const char* stop = end ? end : buffer + n;
            if (std::memchr(p, '\0', static_cast<std::size_t>(stop - p))) {
                why = "line " + std::to_string(lineNumber) +
                      " holds a NUL byte; a list has one picture name a line (as find -print writes them, not -print0)";
                return false;
            }
            line.append(p, stop);
            // Tested after each piece, so input with no newline at all is given up soon after the
            // limit instead of filling the memory. Pictures taken before a failure stay in the
            // vector.
            if (line.size() > kLongestListLine) {
                why = "line " + std::to_string(lineNumber) + " is longer than a file name can be (" +
                      std::to_string(kLongestListLine) + " bytes); a list has one picture name a line";
                return false;
            }
            if (!end)
                break;
            take();
            p = end + 1;
        }
    }
    // The last line may lack its newline. When it has one, line is empty here and no picture is
    // added.
    take();
    return true;
}

std::string FileNamePart(const std::string& name)
{
    std::string s = name;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string SavePath(const std::string& folder, const Picture& picture)
{
    fs::path saved(picture.saveName);
    saved.replace_extension(".png");
    return join(folder, saved.string());
}

std::string FindClash(const std::vector<Picture>& pictures, const std::vector<std::string>& folders)
{
    // The folders as the system finds them, so that "out" and "./out/" are one.
    std::vector<std::string> real;
    for (const std::string& f : folders) {
        std::error_code ec;
        // weakly_canonical also takes a folder that is not made yet: it resolves the part that
        // exists and keeps the rest as text.
        fs::path canonical = fs::weakly_canonical(fs::absolute(f, ec), ec).lexically_normal();
        if (canonical.has_parent_path() && canonical.filename().empty())
            canonical = canonical.parent_path();  // "out/" is "out"
        real.push_back(ec ? f : canonical.string());
    }
    for (std::size_t i = 0; i < real.size(); ++i)
        for (std::size_t j = i + 1; j < real.size(); ++j)
            if (real[i] == real[j])
                return "--save and --save-window name the same folder, " + folders[i] +
                       ": each picture would be saved twice under one name";
    if (folders.empty())
        return {};
    // Every folder gets the same names: a clash in one is a clash in each.
    std::unordered_map<std::string, std::size_t> taken;
    taken.reserve(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        fs::path saved(pictures[i].saveName);
        saved.replace_extension(".png");
        // emplace keeps an earlier entry and returns it, so at->second is the first picture with
        // this name: "x.jpg" and "x.bmp" both become "x.png", and the second is reported against
        // the first.
        const auto [at, fresh] = taken.emplace(saved.lexically_normal().string(), i);
        if (!fresh)
            return pictures[at->second].name + " and " + pictures[i].name + " would both be saved as " +
                   SavePath(folders[0], pictures[i]);
    }
    return {};
}

}  // namespace batchinputs
