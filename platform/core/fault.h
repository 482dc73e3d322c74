// Fault injection seen from inside the platform.
#pragma once

#include <atomic>

#include "kxplat/errhandlingapi.h"
#include "kxplat/types.h"

namespace kxplat::detail {

extern std::atomic<int> g_armedFaults;
bool TakeFault(const char* api, DWORD* error);

// True (with the error to report) when a test armed a failure for `api`.
// Costs one relaxed load when nothing is armed.
inline bool InjectedFault(const char* api, DWORD* error)
{
    if (g_armedFaults.load(std::memory_order_relaxed) == 0)
        return false;
    return TakeFault(api, error);
}

// The same for a call that reports failure through the thread's last error: true with it set.
inline bool InjectedLastError(const char* api)
{
    DWORD e;
    if (!InjectedFault(api, &e))
        return false;
    SetLastError(e);
    return true;
}

}  // namespace kxplat::detail
