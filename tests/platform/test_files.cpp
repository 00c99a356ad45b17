// Files read and written by the platform layer: only regular files are read, without ever
// waiting on a pipe, and a save replaces its file whole or leaves it as it was.
#include "fulldisk.h"
#include "paths.h"
#include "platform/Files.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

using testtext::Slurp;

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

mode_t Umask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("files");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// A picture's worth of bytes that is not all one value, so that a cut or a mix-up shows.
std::string Bytes(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return s;
}

}  // namespace

TEST_F(Files, ReplaceFileWritesANewFileWithTheUsualPermissions)
{
    const fs::path target = dir / "new.png";
    const std::string bytes = Bytes(300000, 1);
    std::string reason;
    ASSERT_TRUE(ReplaceFile(target.string(), bytes.data(), bytes.size(), reason)) << reason;
    EXPECT_EQ(Slurp(target), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~Umask());
    EXPECT_EQ(Listing(dir), std::set<std::string>{"new.png"}) << "the temporary file was left behind";
}

TEST_F(Files, ReplaceFileReplacesAnExistingFileAndKeepsItsPermissionBits)
{
    const fs::path target = dir / "kept.bmp";
    Put(target, Bytes(5000, 2));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string bytes = Bytes(1000, 3);  // shorter: nothing of the old file may remain
    std::string reason;
    ASSERT_TRUE(ReplaceFile(target.string(), bytes.data(), bytes.size(), reason)) << reason;
    EXPECT_EQ(Slurp(target), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Listing(dir), std::set<std::string>{"kept.bmp"});
}

// As editors do: the file the link points to gets the new bytes, and the link stays a link.
TEST_F(Files, ReplaceFileThroughALinkReplacesTheFileItPointsTo)
{
    fs::create_directory(dir / "pictures");
    const fs::path real = dir / "pictures" / "real.png";
    Put(real, "old");
    fs::create_symlink("pictures/real.png", dir / "relative.png");
    fs::create_symlink(dir / "relative.png", dir / "chain.png");
    fs::create_symlink("pictures/later.png", dir / "dangling.png");

    struct Case {
        const char* link;
        fs::path file;
    } const cases[] = {
        {"relative.png", real},
        {"chain.png", real},                               // a link to a link
        {"dangling.png", dir / "pictures" / "later.png"},  // the file it names is made
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string bytes = Bytes(2000, ++seed);
        std::string reason;
        ASSERT_TRUE(ReplaceFile((dir / c.link).string(), bytes.data(), bytes.size(), reason)) << reason;
        EXPECT_TRUE(fs::is_symlink(dir / c.link));
        EXPECT_EQ(Slurp(c.file), bytes);
    }
    EXPECT_EQ(Listing(dir / "pictures"), (std::set<std::string>{"later.png", "real.png"}));
}

// Folders, pipes, devices and sockets are no place for a picture: refused before anything is
// opened (a pipe would wait for a reader for ever), and left exactly as they were.
TEST_F(Files, ReplaceFileRefusesWhatIsNoRegularFileAndLeavesItAsItWas)
{
    fs::create_directory(dir / "folder.png");
    Put(dir / "folder.png" / "inside", "x");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe.png", dir / "to-pipe.png");
    fs::create_symlink("/dev/full", dir / "full.png");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket.png").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        const char* reason;
    } const cases[] = {
        {"folder.png", "Is a directory"},
        {"pipe.png", "not a regular file (a named pipe)"},
        {"to-pipe.png", "not a regular file (a named pipe)"},
        {"full.png", "not a regular file (a device)"},
        {"socket.png", "not a regular file (a socket)"},
    };
    const std::set<std::string> before = Listing(dir);
    const std::string bytes = Bytes(100000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(ReplaceFile((dir / c.name).string(), bytes.data(), bytes.size(), reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(Listing(dir), before);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "to-pipe.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "full.png"));
    EXPECT_TRUE(fs::is_socket(dir / "socket.png"));
    EXPECT_EQ(Slurp(dir / "folder.png" / "inside"), "x");
    ::close(sock);
}

// A write that fails half-way (the disk is full) leaves the earlier file whole and no
// temporary file behind: on a small file system filled up where the machine lets the test
// mount one, and with a limit on the file size, which any machine allows.
TEST_F(Files, ReplaceFileOnAFullDiskLeavesTheEarlierFileWhole)
{
    const std::string bytes = Bytes(600000, 5);
    const std::string earlier = Bytes(20000, 6);

    const fs::path small = dir / "small";
    fs::create_directory(small);
    {
        fulldisk::SmallFileSystem fs(small.string(), 256);
        if (fs.mounted()) {
            SCOPED_TRACE("full tmpfs");
            Put(small / "picture.bmp", earlier);
            ASSERT_TRUE(fs.fill("filler"));
            const std::set<std::string> before = Listing(small);
            std::string reason;
            EXPECT_FALSE(ReplaceFile((small / "picture.bmp").string(), bytes.data(), bytes.size(), reason));
            EXPECT_EQ(reason, "No space left on device");
            EXPECT_EQ(Slurp(small / "picture.bmp"), earlier);
            EXPECT_EQ(Listing(small), before);
        } else {
            std::printf("no tmpfs could be mounted here; the file size limit stands in for a full disk\n");
        }
    }

    SCOPED_TRACE("file size limit");
    Put(dir / "picture.bmp", earlier);
    const std::set<std::string> before = Listing(dir);
    std::string reason;
    bool written;
    {
        fulldisk::FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.active());
        written = ReplaceFile((dir / "picture.bmp").string(), bytes.data(), bytes.size(), reason);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(reason, "File too large");
    EXPECT_EQ(Slurp(dir / "picture.bmp"), earlier);
    EXPECT_EQ(Listing(dir), before);
}

TEST_F(Files, InputFileOpensOnlyRegularFilesWithoutWaiting)
{
    Put(dir / "picture.png", "picture bytes");
    fs::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe.png", dir / "to-pipe.png");
    fs::create_symlink(dir / "picture.png", dir / "to-picture.png");

    struct Case {
        std::string name;
        InputFile::Failure failure;
        const char* reason;
    } const cases[] = {
        {(dir / "missing.png").string(), InputFile::Failure::Missing, "the file does not exist"},
        {"", InputFile::Failure::Missing, "the file does not exist"},
        {(dir / "folder.png").string(), InputFile::Failure::NotRegular, "not a regular file (a folder)"},
        {(dir / "pipe.png").string(), InputFile::Failure::NotRegular, "not a regular file (a named pipe)"},
        {(dir / "to-pipe.png").string(), InputFile::Failure::NotRegular, "not a regular file (a named pipe)"},
        {"/dev/zero", InputFile::Failure::NotRegular, "not a regular file (a device)"},
        {(dir / "to-picture.png").string(), InputFile::Failure::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFile file;
        EXPECT_EQ(file.Open(c.name), c.failure == InputFile::Failure::None);
        EXPECT_EQ(file.failure(), c.failure);
        EXPECT_EQ(file.reason(), c.reason);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
}

// Whatever happens to the name after the check, the bytes read and the name handed to a
// library lead to the file that was checked: a pipe swapped in cannot block them.
TEST_F(Files, InputFileKeepsReadingTheFileItChecked)
{
    const fs::path name = dir / "picture.png";
    const std::string bytes = Bytes(200000, 7);
    Put(name, bytes);
    InputFile file;
    ASSERT_TRUE(file.Open(name.string())) << file.reason();
    EXPECT_EQ(file.Size(), bytes.size());

    fs::rename(name, dir / "moved.png");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);

    std::vector<unsigned char> start, all;
    ASSERT_TRUE(file.ReadStart(16, start));
    EXPECT_EQ(std::string(start.begin(), start.end()), bytes.substr(0, 16));
    ASSERT_TRUE(file.ReadAll(all, 1 << 20));
    EXPECT_EQ(std::string(all.begin(), all.end()), bytes);
    const std::string stable = file.StableName();
    EXPECT_NE(stable, name.string()) << "this system offers no name for an open file";
    EXPECT_EQ(Slurp(stable), bytes);

    // More than the limit is not read at all.
    std::vector<unsigned char> some;
    EXPECT_FALSE(file.ReadAll(some, 1000));
    EXPECT_EQ(file.failure(), InputFile::Failure::TooLarge);
}

TEST_F(Files, QuietStandardErrorMutesOnlyWhenAskedAndOnlyWhileItLives)
{
    // The standard error goes to a file for the test, then back.
    const fs::path captured = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_NE(std::freopen(captured.c_str(), "w", stderr), nullptr);

    auto say = [](const char* text) {
        ASSERT_EQ(::write(STDERR_FILENO, text, std::char_traits<char>::length(text)),
                  static_cast<ssize_t>(std::char_traits<char>::length(text)));
    };
    say("before\n");
    {
        QuietStandardError quiet;  // not muted: everything passes
        say("shown\n");
    }
    MuteLibraryMessages(true);
    {
        QuietStandardError quiet;
        say("libpng error: Read Error\n");
    }
    MuteLibraryMessages(false);
    say("after\n");

    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(Slurp(captured), "before\nshown\nafter\n");
}

// Pictures read on several threads at once: their mutings overlap without nesting (the first
// made is the first gone). The standard error stays muted until the last one goes, and is the
// real one again after that, not the /dev/null another had put in its place.
TEST_F(Files, QuietStandardErrorOverlappingMutingsGiveTheStandardErrorBack)
{
    const fs::path captured = dir / "stderr-overlap.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_NE(std::freopen(captured.c_str(), "w", stderr), nullptr);
    auto say = [](const char* text) {
        ASSERT_EQ(::write(STDERR_FILENO, text, std::char_traits<char>::length(text)),
                  static_cast<ssize_t>(std::char_traits<char>::length(text)));
    };

    MuteLibraryMessages(true);
    auto first = std::make_unique<QuietStandardError>();
    std::unique_ptr<QuietStandardError> second;
    std::thread([&] { second = std::make_unique<QuietStandardError>(); }).join();
    say("both muted\n");
    first.reset();
    say("second still muted\n");
    std::thread([&] { second.reset(); }).join();
    say("after\n");
    MuteLibraryMessages(false);

    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(Slurp(captured), "after\n");
}
