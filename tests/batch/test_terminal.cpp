// The progress line of a run over many pictures, in a real terminal: a terminal multiplexer
// (tmux) runs the batch command in a pane, and the test reads the screen as a person would see
// it, while the run goes on, after it ends, and after Ctrl+C typed into it.
#include "paths.h"
#include "text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A tmux server of the test's own (its socket in the test's folder), killed at the end.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("terminal");
        ASSERT_FALSE(dir.empty());
        int status = -1;
        const std::string version = testtext::CommandOutput("tmux -V", &status);
        ASSERT_EQ(status, 0) << "tmux is needed for this test (scripts/deps installs it): " << version;
        socket = (fs::path(dir) / "tmux.sock").string();
        list = (fs::path(dir) / "list.txt").string();
        std::ofstream out(list);
        for (int i = 0; i < 5000; ++i)
            out << testpaths::Image("pic6.png") << "\n";
    }
    void TearDown() override
    {
        testtext::CommandOutput(Tmux("kill-server"));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Tmux(const std::string& args) const { return "tmux -S " + Quote(socket) + " " + args; }

    // Starts the batch command in a pane of its own: results into a file, stderr on the screen.
    // The shell stays after it, says the exit status and keeps the pane open.
    void Start(const std::string& session, const std::string& batchArgs)
    {
        const std::string command = "trap : INT; cd " + Quote(dir) + "; " + Quote(testpaths::BatchCommand()) + " " +
                                    batchArgs + " >" + session + ".out; echo EXIT=$?; sleep 600";
        int status = -1;
        const std::string said =
            testtext::CommandOutput(Tmux("new-session -d -x 150 -y 12 -s " + session + " " + Quote(command)), &status);
        ASSERT_EQ(status, 0) << said;
    }

    std::string Screen(const std::string& session) const
    {
        return testtext::CommandOutput(Tmux("capture-pane -p -t " + session));
    }

    // The screen as soon as it shows a line matching pattern; empty after the deadline.
    std::string WaitFor(const std::string& session, const std::regex& pattern, int seconds = 120) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string screen = Screen(session);
            if (std::regex_search(screen, pattern))
                return screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the screen never showed what was waited for; it shows:\n" << Screen(session);
        return {};
    }

    std::string dir, socket, list;
};

const std::regex kProgress(R"((^|\n)(\d+)/(\d+) pictures, [0-9]+\.[0-9] pictures per second, [0-9hms ]+ left *(\n|$))");
const std::regex kSummary(R"((^|\n)(\d+) pictures, 0 failed, [0-9]+\.[0-9] pictures per second *\n)");
const std::regex kExit(R"((^|\n)EXIT=(\d+))");

// While the run goes on, one line shows how far it is; at the end the summary stands where the
// line was, and nothing of the line is left.
TEST_F(Terminal, TheProgressLineUpdatesInPlaceAndGivesWayToTheSummary)
{
    std::ofstream(fs::path(dir) / "short.txt")
        << testtext::Slurp(list).substr(0, testtext::Slurp(list).size() / 5);  // 1000 pictures
    Start("run", "--jobs 1 --list short.txt find-square");
    const std::string during = WaitFor("run", kProgress);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(during, m, kProgress)) << during;
    EXPECT_EQ(m[3], "1000");
    const int firstSeen = std::stoi(m[2]);
    // Updated in place: later the line shows more done, and is still one line.
    std::string later;
    for (int i = 0; i < 400 && later.empty(); ++i) {
        const std::string screen = Screen("run");
        std::smatch n;
        if (std::regex_search(screen, n, kProgress) && std::stoi(n[2]) > firstSeen)
            later = screen;
        else if (std::regex_search(screen, kExit))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!later.empty()) {
        EXPECT_EQ(std::count(later.begin(), later.end(), '/'), 1) << "one progress line:\n" << later;
    }

    const std::string after = WaitFor("run", kExit);
    ASSERT_TRUE(std::regex_search(after, m, kSummary)) << after;
    EXPECT_EQ(m[2], "1000");
    EXPECT_FALSE(std::regex_search(after, kProgress)) << after;
    EXPECT_EQ(after.find("/1000"), std::string::npos) << "nothing of the progress line is left:\n" << after;
    ASSERT_TRUE(std::regex_search(after, m, kExit));
    EXPECT_EQ(m[2], "0");
    // The summary is the first line of the screen: it took the progress line's place.
    EXPECT_TRUE(std::regex_search(after.substr(0, after.find('\n') + 1), kSummary)) << after;
}

// Ctrl+C typed into the terminal: the run stops taking pictures, the summary replaces the
// progress line, exit status 130, and every result line written is whole.
TEST_F(Terminal, CtrlCEndsTheRunWithTheSummaryAndStatus130)
{
    Start("stop", "--jobs 2 --list list.txt find-square");
    ASSERT_FALSE(WaitFor("stop", kProgress).empty());
    testtext::CommandOutput(Tmux("send-keys -t stop C-c"));
    const std::string after = WaitFor("stop", kExit);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(after, m, kExit)) << after;
    EXPECT_EQ(m[2], "130");
    ASSERT_TRUE(std::regex_search(after, m, kSummary)) << after;
    const int done = std::stoi(m[2]);
    EXPECT_GT(done, 0);
    EXPECT_LT(done, 5000);
    EXPECT_FALSE(std::regex_search(after, kProgress)) << after;
    const std::string out = testtext::Slurp(fs::path(dir) / "stop.out");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), done);
}

// Where stderr is no terminal there is no progress line, unless --progress asks for it.
TEST_F(Terminal, NoProgressLineWhereStderrIsNoTerminalUnlessAskedFor)
{
    std::ofstream(fs::path(dir) / "short.txt")
        << testtext::Slurp(list).substr(0, testtext::Slurp(list).size() / 50);  // 100 pictures
    const std::string batch =
        "cd " + Quote(dir) + " && " + Quote(testpaths::BatchCommand()) + " --jobs 1 --list short.txt";
    int status = -1;
    testtext::CommandOutput(batch + " find-square >/dev/null 2>plain.err", &status);
    EXPECT_EQ(status, 0);
    testtext::CommandOutput(batch + " --progress find-square >/dev/null 2>asked.err", &status);
    EXPECT_EQ(status, 0);
    const std::string plain = testtext::Slurp(fs::path(dir) / "plain.err");
    const std::string asked = testtext::Slurp(fs::path(dir) / "asked.err");
    EXPECT_TRUE(std::regex_match(plain, std::regex(R"(100 pictures, 0 failed, [0-9.]+ pictures per second\n)")))
        << plain;
    EXPECT_NE(asked.find("\r1"), std::string::npos) << asked;
    EXPECT_NE(asked.find("/100 pictures, "), std::string::npos) << asked;
    EXPECT_TRUE(
        std::regex_search(asked, std::regex(R"(\r\s+\r100 pictures, 0 failed, [0-9.]+ pictures per second\n$)")))
        << asked;
}

}  // namespace
