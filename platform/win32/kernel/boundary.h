// The edge of the kernel API: nothing the standard library throws may escape it.
#pragma once

#include <new>

#include "kxplat/errhandlingapi.h"
#include "kxplat/winerror.h"

namespace kxplat::detail {

// Runs `body`; a throw becomes `failure` with the last error set as the platform would report it.
template <class R, class F>
R Boundary(R failure, F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return failure;
}

// Converts an errno of a file-system call into the Win32 error the platform gives for it.
DWORD ErrorFromErrno(int error);

}  // namespace kxplat::detail
