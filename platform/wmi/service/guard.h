// The edge of the WMI service's COM interfaces: nothing the standard library throws escapes
// them (Guarded, shared with the CIM objects), and tests can make a chosen call fail.
#pragma once

#include "core/fault.h"
#include "kxplat/wbemcli.h"
#include "wmi/cim/internal.h"

namespace kxplat::wmi {

using internal::Guarded;

// True, with the HRESULT to report, when a test armed a failure of `api`.
inline bool Faulted(const char* api, HRESULT* hr)
{
    DWORD e;
    if (!detail::InjectedFault(api, &e))
        return false;
    *hr = static_cast<HRESULT>(e);
    return true;
}

}  // namespace kxplat::wmi
