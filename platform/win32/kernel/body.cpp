#include "body.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "kxplat/synchapi.h"
#include "kxplat/winerror.h"

namespace kxplat::detail {

namespace {

// The caller's thread and process ids, cached; a forked child starts again.
thread_local pid_t t_tid = 0;
pid_t g_pid = 0;
[[maybe_unused]] const int g_forkReset = pthread_atfork(nullptr, nullptr, [] {
    t_tid = 0;
    g_pid = 0;
});

pid_t ThreadId()
{
    if (t_tid == 0)
        t_tid = gettid();
    return t_tid;
}

pid_t ProcessId()
{
    if (g_pid == 0)
        g_pid = getpid();
    return g_pid;
}

std::atomic_ref<int32_t> Owner(ObjectBody* body)
{
    return std::atomic_ref<int32_t>(body->ownerTid);
}

void TakeOwnership(ObjectBody* body, bool abandoned)
{
    if (abandoned)
        body->recursion = 0;
    if (body->recursion++ == 0) {
        body->ownerPid = ProcessId();
        Owner(body).store(ThreadId(), std::memory_order_relaxed);
    }
}

void DropOwnership(ObjectBody* body)
{
    Owner(body).store(0, std::memory_order_relaxed);
    body->ownerPid = 0;
}

timespec MonotonicDeadline(DWORD milliseconds)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// Time left until `deadline`; false when it has passed.
bool Remaining(const timespec& deadline, timespec* left)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_nsec += 1000000000L;
        --left->tv_sec;
    }
    return left->tv_sec > 0 || (left->tv_sec == 0 && left->tv_nsec > 0);
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout)
{
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void InitBody(ObjectBody* body, ObjectKind kind, bool processShared, bool owned, uint32_t count, uint32_t maximum)
{
    std::memset(body, 0, sizeof *body);
    if (kind == ObjectKind::Mutex) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
        pthread_mutex_init(&body->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        // Fresh, so it cannot be busy; a try-lock also keeps it out of lock-order checks.
        if (owned && pthread_mutex_trylock(&body->mutex) == 0)
            TakeOwnership(body, false);
    } else {
        body->count = count;
        body->maximum = maximum;
    }
}

DWORD WaitMutex(ObjectBody* body, DWORD milliseconds, DWORD* error)
{
    int rc;
    if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&body->mutex);
    } else if (milliseconds == INFINITE) {
        rc = pthread_mutex_lock(&body->mutex);
    } else {
        timespec deadline = MonotonicDeadline(milliseconds);
        rc = pthread_mutex_clocklock(&body->mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        TakeOwnership(body, false);
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        pthread_mutex_consistent(&body->mutex);
        TakeOwnership(body, true);
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        *error = rc == EAGAIN ? ERROR_NOT_ENOUGH_QUOTA : ERROR_GEN_FAILURE;  // recursion beyond its limit
        return WAIT_FAILED;
    }
}

DWORD ReleaseMutexBody(ObjectBody* body)
{
    if (Owner(body).load(std::memory_order_relaxed) != ThreadId())
        return ERROR_NOT_OWNER;
    if (--body->recursion == 0)
        DropOwnership(body);
    return pthread_mutex_unlock(&body->mutex) == 0 ? ERROR_SUCCESS : ERROR_NOT_OWNER;
}

bool DisownMutex(ObjectBody* body)
{
    int32_t owner = Owner(body).load(std::memory_order_relaxed);
    if (owner == 0)
        return true;
    if (owner == ThreadId()) {
        // Closing the last handle of a mutex one holds lets it go, however deep the recursion.
        uint32_t depth = body->recursion;
        DropOwnership(body);
        body->recursion = 0;
        while (depth-- > 0)
            pthread_mutex_unlock(&body->mutex);
        return true;
    }
    int rc = pthread_mutex_trylock(&body->mutex);
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&body->mutex);
    else if (rc != 0)
        return false;
    DropOwnership(body);
    body->recursion = 0;
    pthread_mutex_unlock(&body->mutex);
    return true;
}

bool OwnedInThisProcess(const ObjectBody* body)
{
    return std::atomic_ref<const int32_t>(body->ownerTid).load(std::memory_order_relaxed) != 0 &&
           body->ownerPid == ProcessId();
}

DWORD WaitSemaphore(ObjectBody* body, bool processShared, DWORD milliseconds, DWORD*)
{
    std::atomic_ref<uint32_t> count(body->count);
    timespec deadline{};
    if (milliseconds != 0 && milliseconds != INFINITE)
        deadline = MonotonicDeadline(milliseconds);
    for (;;) {
        uint32_t c = count.load(std::memory_order_acquire);
        while (c > 0)
            if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire))
                return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        timespec left;
        if (milliseconds != INFINITE && !Remaining(deadline, &left))
            return WAIT_TIMEOUT;
        // Sleeps only while the count is still 0; a release in between makes it return at once.
        Futex(&body->count, processShared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, 0,
              milliseconds == INFINITE ? nullptr : &left);
    }
}

DWORD ReleaseSemaphoreBody(ObjectBody* body, bool processShared, uint32_t n, uint32_t* previous)
{
    std::atomic_ref<uint32_t> count(body->count);
    uint32_t c = count.load(std::memory_order_relaxed);
    do {
        if (n > body->maximum - c)
            return ERROR_TOO_MANY_POSTS;
    } while (!count.compare_exchange_weak(c, c + n, std::memory_order_release, std::memory_order_relaxed));
    *previous = c;
    Futex(&body->count, processShared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, n > INT_MAX ? INT_MAX : n, nullptr);
    return ERROR_SUCCESS;
}

}  // namespace kxplat::detail
