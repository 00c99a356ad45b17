/*
 * Starts a program directly with fork and execv and collects how it ended. The constructor builds
 * argv and the file names before the fork; the child branch then wires descriptors, environment
 * and limits, while the parent returns at once with the pid. Wait polls that pid, kills at the
 * deadline, reads both files and removes them, so OutSoFar is useful only before Wait. The file
 * names in scratch are fixed, so two children running at once need two folders.
 */
#include "child.h"

#include "text.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testchild {

Child::Child(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
             const Options& options)
    : m_out(scratch / ".out"), m_err(scratch / ".err")
{
    // The pointers borrow the callers' strings; the null pointer ends the list, as execv requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Nothing of an earlier run may pass for this one's output.
    std::error_code ignored;
    fs::remove(m_out, ignored);
    fs::remove(m_err, ignored);
    const std::string outName = options.output.empty() || options.output == "-" ? m_out.string() : options.output;
    m_pid = ::fork();
    if (m_pid != 0)
        return;
    // For "-" a real file is opened first and the descriptor closed only after every dup2, so that
    // no later open can land on 0 or 1.
    const int in = ::open(options.input == "-" ? "/dev/null" : options.input.c_str(), O_RDONLY);
    const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Failed set-up and failed execv both show up as exit status 127. _exit leaves without running
    // the parent's exit handlers in the copy.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(127);
    if (options.output == "-")
        ::close(1);
    if (options.input == "-")
        ::close(0);
    // putenv keeps the pointer itself; the strings last until execv replaces the process.
    for (const std::string& e : options.env)
        ::putenv(const_cast<char*>(e.c_str()));
    if (options.fileSizeLimit > 0) {
        // As on a full disk: writes past the limit fail (EFBIG) instead of killing the child.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered. It and the ignored signal both survive execv.
        limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

std::string Child::OutSoFar() const
{
    return testtext::Slurp(m_out);
}

Outcome Child::Wait(int deadlineSeconds)
{
    Outcome o;
    // Reached when fork failed or an earlier Wait already collected the child.
    if (m_pid < 0)
        return o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    int wstatus = 0;
    struct rusage usage {};
    for (;;) {
        if (::wait4(m_pid, &wstatus, WNOHANG, &usage) == m_pid)
            break;
        // Tested after the poll, so a child that has already ended is never reported as late, even
        // with a deadline of 0.
        if (std::chrono::steady_clock::now() > deadline) {
            o.timedOut = true;
            ::kill(m_pid, SIGKILL);
            ::wait4(m_pid, &wstatus, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child killed at the deadline gets -1, as does one ended by a signal.
    o.status = !o.timedOut && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    o.peakKiB = usage.ru_maxrss;
    o.out = testtext::Slurp(m_out);
    o.err = testtext::Slurp(m_err);
    std::error_code ignored;
    fs::remove(m_out, ignored);
    fs::remove(m_err, ignored);
    // The pid is reaped and may be reused by the system, so a second Wait must not touch it.
    m_pid = -1;
    return o;
}

Outcome Run(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
            const Options& options, int deadlineSeconds)
{
    Child child(program, args, scratch, options);
    return child.Wait(deadlineSeconds);
}

}  // namespace testchild
