/*
 * Starts the batch program with posix_spawn, waits for it to end and returns its exit status and
 * output. Both streams go through files in a temporary directory, so a child that writes a lot
 * cannot stall on a full pipe while the parent waits.
 */
#include "run.h"

#include "paths.h"
#include "text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace extras {

Outcome RunBatch(const std::vector<std::string>& args)
{
    Outcome outcome;
    const std::string dir = testpaths::MakeTempDir("run");
    const std::string outPath = dir + "/out";
    const std::string errPath = dir + "/err";
    const std::string program = testpaths::BatchCommand();

    // posix_spawn wants a null-terminated array of char*. The pointers lead into program and args,
    // which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int wstatus = 0;
        // A child ended by a signal fails WIFEXITED, so status keeps its -1.
        if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
            outcome.status = WEXITSTATUS(wstatus);
        outcome.out = testtext::Slurp(outPath);
        outcome.err = testtext::Slurp(errPath);
    } else {
        outcome.err = "could not start " + program;
    }
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    ::rmdir(dir.c_str());
    return outcome;
}

}  // namespace extras
