// Kernel objects that WaitForSingleObject can wait on.
#pragma once

#include "core/handles.h"

namespace kxplat::detail {

class WaitableObject : public KernelObject {
public:
    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with *error.
    virtual DWORD Wait(DWORD milliseconds, DWORD* error) = 0;
};

}  // namespace kxplat::detail
