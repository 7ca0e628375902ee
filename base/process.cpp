/*
 * Starts programs with posix_spawnp from an argument vector, with standard input, output and error
 * opened on /dev/null. One entry point detaches the child and reaps it on a background thread; the
 * other blocks for the exit status.
 */
#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Passed to posix_spawnp, so the child inherits this process's environment.
extern char** environ;

namespace base {

namespace {

pid_t spawn(const std::vector<std::string>& arguments, bool detach) {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is opened read-only and 1 and 2 write-only, all on the null device.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETSID starts the child in a new session.
    if (detach) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns an error number instead of setting errno; any nonzero value counts as
    // failure.
    return failed ? -1 : pid;
}

}  // namespace

bool start_detached(const std::vector<std::string>& arguments) {
    pid_t pid = spawn(arguments, true);
    if (pid < 0) return false;
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

int run_and_wait(const std::vector<std::string>& arguments) {
    pid_t pid = spawn(arguments, false);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    // A child ended by a signal also gives -1, the same as one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace base
