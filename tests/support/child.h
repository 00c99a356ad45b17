#pragma once
// A program of the build run as a child process, without a shell: its standard streams from and
// into files, a deadline after which it is killed, and what it left behind.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testchild {

/** How a child ended and what it wrote. */
struct Outcome {
    int status = -1;        // exit status; -1 when killed (by a signal or the deadline) or not started
    bool timedOut = false;  // killed at the deadline
    long peakKiB = 0;       // the child's largest resident size
    std::string out, err;   // its standard output (unless sent elsewhere) and error
};

/** What the child starts with besides its arguments. */
struct Options {
    std::string input = "/dev/null";  // the standard input: a file, or "-" closed
    std::string output;               // where stdout goes instead of Outcome::out: a file, or "-" closed
    std::vector<std::string> env;     // NAME=VALUE pairs set in the child
    long fileSizeLimit = 0;           // bytes a file may grow to in the child (writes past it fail); 0: none
};

/** A running child. Its stdout and stderr go to files in scratch, removed when read by Wait. */
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch,
          const Options& options = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    /** What the child has written to its standard output so far. */
    std::string OutSoFar() const;
    /** Waits for the end, killing the child after the deadline (Outcome::timedOut). */
    Outcome Wait(int deadlineSeconds);

private:
    std::filesystem::path m_out, m_err;
    pid_t m_pid = -1;
};

/** Starts the program and waits for it. */
Outcome Run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch,
            const Options& options = {}, int deadlineSeconds = 300);

}  // namespace testchild
