// What the CIM object files share among themselves.
#pragma once

#include <new>

#include "wmi/cim/model.h"
#include "wmi/path/object_path.h"

namespace kxplat::wmi::internal {

// The instance's class and key values as a path; false when a key has no value.
bool InstancePathOf(const InstanceData& data, ObjectPath* path);

// Runs a COM method body, turning what the standard library throws into its HRESULT.
template <class F>
HRESULT Guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return WBEM_E_OUT_OF_MEMORY;
    } catch (...) {
        return WBEM_E_FAILED;
    }
}

}  // namespace kxplat::wmi::internal
