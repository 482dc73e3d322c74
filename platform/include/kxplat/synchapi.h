// Mutexes and semaphores, named (shared by every process of the machine) or unnamed
// (private to the process), and waiting on them.
#pragma once

#include "fileapi.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
// WAIT_TIMEOUT (258) is in winerror.h.

#define MUTANT_QUERY_STATE 0x0001u
#define MUTEX_MODIFY_STATE MUTANT_QUERY_STATE
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTANT_QUERY_STATE)
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

// A name is "Global\x", "Local\x" or "x" (local); names are case-sensitive and x holds no further "\".
// On success the last error is ERROR_ALREADY_EXISTS when the name was taken (bInitialOwner is then
// ignored), 0 otherwise. A name held by an object of another type fails with ERROR_INVALID_HANDLE.
KXPLAT_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES securityAttributes, BOOL initialOwner, LPCWSTR name);
KXPLAT_API HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
KXPLAT_API BOOL ReleaseMutex(HANDLE mutex);

KXPLAT_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES securityAttributes, LONG initialCount, LONG maximumCount,
                                   LPCWSTR name);
KXPLAT_API HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum (the count is unchanged).
KXPLAT_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended holding it: the caller now owns it),
// WAIT_TIMEOUT, or WAIT_FAILED with the last error. 0 polls; INFINITE waits for ever.
KXPLAT_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
