// What the CIM object files share among themselves, and with the repository and the service: the
// HRESULT boundary of a WMI call.
#pragma once

#include "core/boundary.h"
#include "wmi/cim/model.h"
#include "wmi/path/object_path.h"

namespace kxplat::wmi::internal {

// The instance's class and key values as a path; false when a key has no value.
bool InstancePathOf(const InstanceData& data, ObjectPath* path);

// Runs a WMI call body, turning what the standard library throws into its HRESULT.
template <class F>
HRESULT Guarded(F&& body) noexcept
{
    return detail::ErrorBoundary<HRESULT>(WBEM_E_OUT_OF_MEMORY, WBEM_E_FAILED, body);
}

}  // namespace kxplat::wmi::internal
