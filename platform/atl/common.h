// What the class library's compiled part shares: fault injection and the HRESULT boundary.
#pragma once

#include "core/boundary.h"
#include "core/fault.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/winerror.h"

namespace kxatl {

// True (with the HRESULT to give) when a test armed a failure for `api`.
inline bool Injected(const char* api, HRESULT* hr)
{
    DWORD e;
    if (!kxplat::detail::InjectedFault(api, &e))
        return false;
    *hr = static_cast<HRESULT>(e);
    return true;
}

// The thread's last error as an HRESULT (E_FAIL when none was set).
inline HRESULT LastError()
{
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// Runs `body`; nothing the standard library throws gets out (E_OUTOFMEMORY, E_UNEXPECTED).
using kxplat::detail::ComBoundary;

}  // namespace kxatl
