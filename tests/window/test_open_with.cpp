// Files from outside the window: a picture given to the program at start loads as "Load Image"
// loads it (the window's OpenFile, which main calls once the window is shown), and the
// program's own command line (--help, --version, usage errors) as a user meets it.
#include "paths.h"
#include "text.h"
#include "vision/Commands.h"
#include "window_support.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace wintest {

namespace {

class OpenWithWindow : public WindowTest {};

}  // namespace

TEST_F(OpenWithWindow, PictureGivenAtStartLoadsAsLoadImageAndTheDialogRemembersIt)
{
    // Extensions in any case, and a name that only the bytes tell is a picture.
    for (const std::string name : {"Shot.JPG", "scene.Png", "scene-without-extension"}) {
        SCOPED_TRACE(name);
        const std::string path = (fs::path(dir) / name).string();
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(name == "Shot.JPG" ? ".jpg" : ".png", Scene(), bytes));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->OpenFile(QString::fromStdString(path));
        EXPECT_TRUE(dialogs.requests.empty());
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(form->Worker(), nullptr);
        ReferenceEngine reference;
        ASSERT_EQ(commands::LoadPicture(reference.engine, path), 1);
        EXPECT_TRUE(Same(windowSurface(), SurfaceMat(reference.engine.WindowBitmap())));
        EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), path);

        // "Load Image" then starts from it.
        dialogs.answers.push_back(QString());
        click("BtnLoadImage");
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].fileName.toStdString(), path);
        dialogs.requests.clear();
    }
}

TEST_F(OpenWithWindow, UnreadablePictureGivenAtStartSaysWhatLoadImageSaysAndTheWindowStaysUsable)
{
    const std::string good = writePicture("good.png", Scene());
    const std::string cut = (fs::path(dir) / "cut.png").string();
    fs::copy_file(good, cut);
    fs::resize_file(cut, fs::file_size(good) / 2);
    for (const std::string& path : {cut, (fs::path(dir) / "missing.bmp").string()}) {
        SCOPED_TRACE(path);
        // What "Load Image" says about it, in a window of its own.
        dialogs.messages.clear();
        loadThroughDialog(path);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        const QString expected = dialogs.messages[0];

        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        const cv::Mat before = windowSurface();
        dialogs.messages.clear();
        form->OpenFile(QString::fromStdString(path));
        EXPECT_EQ(dialogs.messages, std::vector<QString>{expected});
        EXPECT_TRUE(Same(windowSurface(), before));
        EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), path);
        // "Reload" tries that file again and says the same; a good picture then loads.
        click("BtnReload");
        EXPECT_EQ(dialogs.messages.size(), 2u);
        loadThroughDialog(good);
        EXPECT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(engine().WorkingRegion(), cv::Rect(120, 90, 400, 300));
    }
}

// Names are bytes: a file whose name is not UTF-8 (here a Latin-1 "é", byte 0xe9, and an ESC)
// opens from the command line's bytes, as a dropped file named by its URL, and through the open
// dialog (whose answer Qt gives as text, the bad byte become U+FFFD); what the window shows of
// such a name has its control characters written out.
TEST_F(OpenWithWindow, NamesThatAreNotUtf8OpenFromEverySideAndShowEscaped)
{
    const std::string name = "caf\xe9\x1b.png";
    const std::string path = writePicture(name, Scene());
    ASSERT_TRUE(fs::exists(path));
    ReferenceEngine reference;
    ASSERT_EQ(commands::LoadPicture(reference.engine, path), 1);
    const cv::Mat expected = SurfaceMat(reference.engine.WindowBitmap());
    const QString asText = QFile::decodeName(QByteArray(path.data(), qsizetype(path.size())));
    ASSERT_TRUE(asText.contains(QChar::ReplacementCharacter)) << "the name should not be UTF-8";

    struct Side {
        const char* name;
        std::function<void()> open;
    } const sides[] = {
        {"command line", [&] { form->OpenFileName(path); }},
        {"given as text", [&] { form->OpenFile(asText); }},
        {"dropped", [&] { form->FormDropFile(QUrl::fromLocalFile(asText).toLocalFile()); }},
        {"open dialog", [&] { loadThroughDialog(asText.toStdString()); }},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        dialogs.messages.clear();
        side.open();
        EXPECT_TRUE(dialogs.messages.empty()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].toStdString());
        EXPECT_TRUE(Same(windowSurface(), expected));
        // "Reload" with nothing loaded since reads the same file again.
        dialogs.messages.clear();
        click("BtnReload");
        EXPECT_TRUE(dialogs.messages.empty());
    }

    // A dropped file's URL holds the bytes percent-encoded: the drop opens exactly that file.
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QByteArray encoded = QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/");
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(encoded), QUrl::TolerantMode);
    ASSERT_EQ(url.toEncoded().toStdString(), "file://" + encoded.toStdString());
    QMimeData data;
    data.setUrls({url});
    // As the system drops it: through the window, to the widget that takes drops.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->windowHandle(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->windowHandle(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(Same(windowSurface(), expected));

    // A name's control characters and bytes that are no UTF-8, shown in a message box, are
    // written out: here a save under an extension the writers do not know.
    dialogs.messages.clear();
    dialogs.answers.push_back(QFile::decodeName((fs::path(dir) / "shot.p\x1bg").string().c_str()));
    click("BtnSave");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].toStdString(),
              "Error - SaveImage()\nno picture format this program writes has the extension .p\\x1bg");
}

// The program itself, run as a user runs it.
TEST(WindowProgram, AnswersHelpAndVersionWithoutADisplayAndRefusesUnknownOptions)
{
    const std::string out = testpaths::MakeTempDir("window-program");
    ASSERT_FALSE(out.empty());
    const auto run = [&](const std::string& env, const std::string& args, std::string& stdoutText,
                         std::string& stderrText, const std::string& stdoutTo = "") {
        const std::string into = stdoutTo.empty() ? ">'" + out + "/out'" : stdoutTo;
        fs::remove(out + "/out");
        const std::string command =
            env + " '" SHAPEBENCH_WINDOW_PROGRAM "' " + args + " " + into + " 2>'" + out + "/err' </dev/null";
        const int status = std::system(command.c_str());
        stdoutText = testtext::Slurp(out + "/out");
        stderrText = testtext::Slurp(out + "/err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string o, e;
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    EXPECT_EQ(run(noDisplay, "--help", o, e), 0);
    EXPECT_EQ(o.rfind("usage: shapebench [FILE]\n", 0), 0u) << o;
    EXPECT_EQ(e, "");
    EXPECT_EQ(run(noDisplay, "pic.png -h", o, e), 0);
    EXPECT_EQ(o.rfind("usage: shapebench", 0), 0u) << o;
    EXPECT_EQ(run(noDisplay, "--version", o, e), 0);
    EXPECT_EQ(o.rfind("shapebench ", 0), 0u) << o;
    EXPECT_EQ(o.find('\n'), o.size() - 1) << o;
    // Into a full disk or a closed output they are lost: said, and no success.
    const struct {
        const char* args;
        const char* into;
        const char* said;
    } lost[] = {
        {"--help", ">/dev/full",
         "shapebench: the help cannot be written to the standard output: No space left on device\n"},
        {"--version", ">&-", "shapebench: the version cannot be written to the standard output: Bad file descriptor\n"},
    };
    for (const auto& c : lost) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(noDisplay, c.args, o, e, c.into), 1);
        EXPECT_EQ(e, c.said);
    }

    // Usage errors after Qt has taken its own options: one line and a hint, exit status 2.
    // With a runtime folder of its own, so that Qt has nothing to say about a missing one.
    const std::string runtime = out + "/runtime";
    ASSERT_TRUE(fs::create_directory(runtime));
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string offscreen = "env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" + runtime + "'";
    EXPECT_EQ(run(offscreen, "--fast pic.png", o, e), 2);
    EXPECT_EQ(o, "");
    EXPECT_EQ(e, "shapebench: unknown option --fast\ntry 'shapebench --help'\n");
    EXPECT_EQ(run(offscreen, "-platform offscreen -x", o, e), 2);
    EXPECT_EQ(e, "shapebench: unknown option -x\ntry 'shapebench --help'\n");
    fs::remove_all(out);
}

// Started with its standard output and error closed, the program keeps those numbers for
// themselves: Qt's event descriptor, opened next, would otherwise take number 1 and get what is
// written to the standard output, and so on.
TEST(WindowProgram, StartedWithoutStandardStreamsKeepsTheirNumbersFromOtherFiles)
{
    const std::string runtime = testpaths::MakeTempDir("window-runtime");
    ASSERT_FALSE(runtime.empty());
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string picture = testpaths::Image("pic6.png");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(1);
        ::close(2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::execl(SHAPEBENCH_WINDOW_PROGRAM, SHAPEBENCH_WINDOW_PROGRAM, picture.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    auto target = [&](const std::string& entry) {
        std::error_code ec;
        const fs::path link = fs::read_symlink(fs::path(fds) / entry, ec);
        return ec ? std::string() : link.string();
    };
    // Until the program runs (before exec the child still holds this test's descriptors) and
    // Qt's event descriptor is open (the application object exists).
    const fs::path program = fs::canonical(SHAPEBENCH_WINDOW_PROGRAM);
    std::string eventFd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (eventFd.empty() && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program)
            for (const auto& e : fs::directory_iterator(fds, ec))
                if (target(e.path().filename().string()) == "anon_inode:[eventfd]")
                    eventFd = e.path().filename().string();
        if (eventFd.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string out = target("1");
    const std::string err = target("2");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(runtime);
    ASSERT_FALSE(eventFd.empty()) << "the program opened no event descriptor";
    EXPECT_NE(eventFd, "1");
    EXPECT_NE(eventFd, "2");
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
}

}  // namespace wintest
