// The edge of a platform API: nothing the standard library throws may get out of it. Each kind of
// API turns a throw into its own error; std::bad_alloc always into its "out of memory".
#pragma once

#include <new>

#include "kxplat/errhandlingapi.h"
#include "kxplat/winerror.h"

namespace kxplat::detail {

// Runs `body`; a throw gives `thrown(true)` for std::bad_alloc and `thrown(false)` for anything else.
template <class R, class F, class T>
R Catching(F&& body, T&& thrown) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return thrown(true);
    } catch (...) {
        return thrown(false);
    }
}

// For a call that gives its error as its result: std::bad_alloc becomes `outOfMemory`, any other
// throw `otherwise`.
template <class R, class F>
R ErrorBoundary(R outOfMemory, R otherwise, F&& body) noexcept
{
    return Catching<R>(body, [&](bool noMemory) { return noMemory ? outOfMemory : otherwise; });
}

// For a call that reports failure through the thread's last error: a throw gives `failure` with the
// last error set as the platform would set it.
template <class R, class F>
R Boundary(R failure, F&& body) noexcept
{
    return Catching<R>(body, [&](bool noMemory) {
        SetLastError(noMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE);
        return failure;
    });
}

// For a COM method: E_OUTOFMEMORY, E_UNEXPECTED.
template <class F>
HRESULT ComBoundary(F&& body) noexcept
{
    return ErrorBoundary<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, body);
}

}  // namespace kxplat::detail
