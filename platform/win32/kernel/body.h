// The state of one mutex or semaphore and the operations on it, wherever it lives: the
// process's heap (unnamed objects) or the machine's shared table (named objects).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "kxplat/types.h"

namespace kxplat::detail {

// A FileShare object is no handle's object: it records the share modes of the machine's opens
// of one file.
enum class ObjectKind : uint32_t { None = 0, Mutex = 1, Semaphore = 2, FileShare = 3 };

struct ObjectBody {
    pthread_mutex_t mutex;  // robust and recursive
    int32_t ownerTid;       // the owning thread (0: none), kept beside the mutex so that the last
    int32_t ownerPid;       // close can tell whether a thread's robust list still points here
    uint32_t recursion;
    uint32_t count;  // a semaphore's count, also its futex word
    uint32_t maximum;
};

// Lays out a body; a mutex is owned by the calling thread when `owned`.
void InitBody(ObjectBody* body, ObjectKind kind, bool processShared, bool owned, uint32_t count, uint32_t maximum);

// WAIT_OBJECT_0, WAIT_ABANDONED (the owner ended holding it; the caller owns it now),
// WAIT_TIMEOUT, or WAIT_FAILED with *error.
DWORD WaitMutex(ObjectBody* body, DWORD milliseconds, DWORD* error);
// 0, or ERROR_NOT_OWNER when the calling thread does not own it.
DWORD ReleaseMutexBody(ObjectBody* body);
// On the object's last close: true when the memory may go (no owner, or the calling thread
// owned it and let go); false while another live thread owns it.
bool DisownMutex(ObjectBody* body);
// True when a thread of this process owns the mutex.
bool OwnedInThisProcess(const ObjectBody* body);

DWORD WaitSemaphore(ObjectBody* body, bool processShared, DWORD milliseconds, DWORD* error);
// 0 with the count before the release, or ERROR_TOO_MANY_POSTS (count unchanged).
DWORD ReleaseSemaphoreBody(ObjectBody* body, bool processShared, uint32_t count, uint32_t* previous);

}  // namespace kxplat::detail
