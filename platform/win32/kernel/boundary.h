// The edge of the kernel API: nothing the standard library throws may escape it (Boundary).
#pragma once

#include "core/boundary.h"
#include "kxplat/types.h"

namespace kxplat::detail {

// Converts an errno of a file-system call into the Win32 error the platform gives for it.
DWORD ErrorFromErrno(int error);

}  // namespace kxplat::detail
