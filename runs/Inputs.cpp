#include "runs/Inputs.h"

#include "vision/pictures/PictureNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <climits>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runs {

namespace fs = std::filesystem;

namespace {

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
    int readError = 0;
    for (;;) {
        // Only the folder's own read sets errno here: each entry's look below may set it too.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            readError = errno;
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = join(folder, name);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;  // gone since the listing
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (recursive)
                entries.push_back({name, true});
            continue;
        }
        if (!IsPictureFileName(name))
            continue;
        if (type == DT_LNK) {
            // A link counts as what it leads to: a picture file, or nothing (a folder, a pipe).
            // A link that leads nowhere (dangling, or a loop) is a picture that cannot be read:
            // it fails with its own reason when its turn comes, and the run goes on.
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                continue;
        } else if (type != DT_REG) {
            continue;
        }
        entries.push_back({name, false});
    }
    ::closedir(dir);
    if (readError != 0)
        errors.push_back(folder + ": the folder cannot be read: " + std::strerror(readError));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        const std::string path = join(folder, e.name);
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
    return picturefile::HasPictureExtension(fileName);
}

void AddFolder(const std::string& folder, bool recursive, std::vector<Picture>& pictures,
               std::vector<std::string>& errors)
{
    const std::size_t before = pictures.size();
    const std::size_t errorsBefore = errors.size();
    walk(folder, "", recursive, pictures, errors);
    // A folder asked for that gives nothing is no empty success: the run says so and fails. A
    // folder that cannot be read has said why already.
    if (pictures.size() == before && errors.size() == errorsBefore)
        errors.push_back(folder +
                         (recursive ? ": no picture in the folder or its sub-folders" : ": no picture in the folder"));
}

bool AddList(int fd, std::vector<Picture>& pictures, std::string& why)
{
    std::string line;
    std::size_t lineNumber = 1;
    auto take = [&] {
        // A list written on Windows ends its lines with CR LF: the CR is no part of the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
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
            const char* stop = end ? end : buffer + n;
            if (std::memchr(p, '\0', static_cast<std::size_t>(stop - p))) {
                why = "line " + std::to_string(lineNumber) +
                      " holds a NUL byte; a list has one picture name a line (as find -print writes them, not -print0)";
                return false;
            }
            line.append(p, stop);
            if (line.size() > kLongestListLine && !(line.size() == kLongestListLine + 1 && line.back() == '\r')) {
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

std::string Resolve(const std::string& name)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(name.empty() ? std::string(".") : name, ec);
    if (ec)
        return name;
    std::vector<std::string> left;  // what is still to be walked, the next step last
    auto push = [&](const fs::path& p) {
        std::vector<std::string> steps;
        for (const fs::path& step : p.relative_path())
            steps.push_back(step.string());
        left.insert(left.end(), steps.rbegin(), steps.rend());
    };
    push(absolute);
    fs::path done = "/";
    int hops = 0;
    while (!left.empty()) {
        const std::string step = left.back();
        left.pop_back();
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / step;
        struct stat st {};
        if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++hops > 40)
                return absolute.lexically_normal().string();  // a loop: the name as given
            const fs::path to(std::string(target, static_cast<std::size_t>(n)));
            if (to.is_absolute())
                done = "/";
            push(to);
            continue;
        }
        done = next;  // a folder or file, or nothing yet: taken as it is spelt
    }
    return done.string();
}

std::string FindClash(const std::vector<Picture>& pictures, const std::vector<std::string>& folders)
{
    // The folders as the system finds them, links followed (dangling ones too: a link to a
    // folder still to be made is that folder), so that "out", "./out/" and a link to it are one.
    std::vector<std::string> real;
    for (const std::string& f : folders)
        real.push_back(Resolve(f));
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
        const auto [at, fresh] = taken.emplace(saved.lexically_normal().string(), i);
        if (!fresh)
            return pictures[at->second].name + " and " + pictures[i].name + " would both be saved as " +
                   SavePath(folders[0], pictures[i]);
    }
    // A saved name that another picture's saved name needs as a folder ("a.png" of a.jpg and
    // "a.png/x.png" of a recursive run's sub-folder a.png): one of the two would fail.
    std::unordered_map<std::string, std::size_t> needed;  // folder -> a picture saved in it
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        fs::path saved(pictures[i].saveName);
        saved.replace_extension(".png");
        for (fs::path p = saved.lexically_normal().parent_path(); !p.empty(); p = p.parent_path()) {
            if (!needed.emplace(p.string(), i).second)
                break;  // its parents are in too
        }
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        fs::path saved(pictures[i].saveName);
        saved.replace_extension(".png");
        const auto at = needed.find(saved.lexically_normal().string());
        if (at != needed.end())
            return pictures[i].name + " would be saved as " + SavePath(folders[0], pictures[i]) + ", the folder " +
                   pictures[at->second].name + " would be saved in (" + SavePath(folders[0], pictures[at->second]) +
                   ")";
    }
    return {};
}

namespace {

bool within(const std::string& path, const std::string& folder)
{
    if (path == folder)
        return true;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The refusal of a save folder that is, or holds, the pictures' folder from.
std::string overlap(const std::string& name, const std::string& real, const std::string& from)
{
    return name +
           (from == real ? " is the folder the pictures come from, " + from + ","
                         : " holds " + from + ", a folder the pictures come from,") +
           " and the saved pictures would replace or mix with the originals (--overwrite-pictures allows it)";
}

// Resolves names folder by folder: each folder once, whatever the number of pictures in it.
class Resolver {
public:
    /** The name with every link followed (the last step too). */
    std::string Full(const std::string& name)
    {
        const std::string parent = Folder(name);
        const std::string joined = join(parent, FileNamePart(name));
        struct stat st {};
        return ::lstat(joined.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? Resolve(joined) : joined;
    }
    /** The folder the name is in, resolved. */
    std::string Folder(const std::string& name)
    {
        std::string parent = fs::path(name).parent_path().string();
        if (parent.empty())
            parent = ".";
        auto at = m_folders.find(parent);
        if (at == m_folders.end())
            at = m_folders.emplace(parent, Resolve(parent)).first;
        return at->second;
    }

private:
    std::unordered_map<std::string, std::string> m_folders;
};

}  // namespace

std::string FindOverwrite(const std::vector<Picture>& pictures, const std::vector<std::string>& folders,
                          const std::vector<std::string>& inputFolders, bool overwriteAllowed)
{
    if (folders.empty())
        return {};
    Resolver resolver;
    std::vector<std::string> roots;
    for (const std::string& f : inputFolders)
        roots.push_back(Resolve(f));
    const char* const option[] = {"--save", "--save-window"};
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const std::string& folder = folders[k];
        const std::string real = Resolve(folder);
        const std::string name = std::string(folders.size() == 1 ? "the save folder" : option[k]) + " " + folder;
        if (!overwriteAllowed) {
            // The save folder is, or holds, a folder the pictures come from.
            std::unordered_map<std::string, bool> seen;
            for (const std::string& root : roots)
                if (within(root, real))
                    return overlap(name, real, root);
            for (const Picture& p : pictures) {
                const std::string from = resolver.Folder(p.name);
                if (!seen.emplace(from, true).second)
                    continue;
                if (within(from, real))
                    return overlap(name, real, from);
            }
        }
        for (const Picture& p : pictures) {
            const std::string savedName = SavePath(folder, p);
            const std::string saved = resolver.Full(savedName);
            if (!overwriteAllowed && saved == resolver.Full(p.name))
                return p.name + " would be replaced by its own saved picture, " + savedName +
                       " (--overwrite-pictures allows it)";
            struct stat st {};
            if (::stat(saved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                bool input = false;
                for (const std::string& root : roots)
                    input = input || within(saved, root);
                if (input || saved == resolver.Folder(p.name))
                    return p.name + " would be saved as " + savedName + ", which is a folder of the pictures";
            }
        }
    }
    return {};
}

}  // namespace runs
