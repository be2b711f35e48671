// Linked into every program of a -DVANTULI_SANITIZE_THREAD=ON build
// (cmake/Sanitizers.cmake), and into nothing else.
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// QProcess starts a program with clone(CLONE_VM | CLONE_VFORK), running Qt's
// code in this process's memory until exec. The thread sanitizer takes every
// clone for a fork and resets its own state for the child, which here is the
// parent's: the process then dies at its next thread start or reports races
// that are not there. In this build such a clone is made a real fork, which
// the sanitizer follows; any other clone goes on as asked.
extern "C" int clone(int (*function)(void *), void *stack, int flags, void *argument, ...)
{
    va_list more;
    va_start(more, argument);
    auto *parentTid = va_arg(more, pid_t *);
    void *tls = va_arg(more, void *);
    auto *childTid = va_arg(more, pid_t *);
    va_end(more);
    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkLike) == vforkLike && !(flags & (CLONE_THREAD | CLONE_SETTLS | CLONE_CHILD_SETTID))) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(function(argument));
        if (pid > 0 && (flags & CLONE_PIDFD)) {
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) {
                ::kill(pid, SIGKILL);
                return -1;
            }
            *parentTid = pidfd;
        } else if (pid > 0 && (flags & CLONE_PARENT_SETTID)) {
            *parentTid = pid;
        }
        return pid;
    }
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
