// Forked children and a pipe to pace them, for tests of objects shared between processes.
// A child reports through its exit code only (no test macros run in it).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace kxtest {

template <class F>
pid_t ForkChild(F&& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(std::forward<F>(body)());
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int JoinChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Signal {
public:
    Signal()
    {
        if (pipe(fd_) != 0)
            fd_[0] = fd_[1] = -1;
    }
    ~Signal()
    {
        close(fd_[0]);
        close(fd_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void Raise()
    {
        char c = 1;
        [[maybe_unused]] ssize_t n = write(fd_[1], &c, 1);
    }
    // True when raised within `ms`.
    bool Await(int ms = 5000)
    {
        pollfd p{fd_[0], POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char c;
        return read(fd_[0], &c, 1) == 1;
    }

private:
    int fd_[2];
};

}  // namespace kxtest
