#include <cstdlib>
#include <cstring>

#include "boundary.h"
#include "core/fault.h"
#include "kxplat/winbase.h"

namespace {

// Each block carries its size and a mark ahead of the caller's bytes, so that LocalSize can
// answer and LocalFree can refuse a pointer it did not hand out.
struct alignas(16) Header {
    size_t size;
    size_t mark;
};
constexpr size_t kMark = 0x4B584C4F43414Cull;

Header* HeaderOf(HLOCAL mem)
{
    return reinterpret_cast<Header*>(static_cast<char*>(mem) - sizeof(Header));
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    if (kxplat::detail::InjectedLastError("LocalAlloc"))
        return nullptr;
    if (bytes > SIZE_MAX - sizeof(Header)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* block = (flags & LMEM_ZEROINIT) ? calloc(1, sizeof(Header) + bytes) : malloc(sizeof(Header) + bytes);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<Header*>(block);
    *header = Header{bytes, kMark};
    return header + 1;
}

HLOCAL LocalFree(HLOCAL mem)
{
    if (!mem)
        return nullptr;
    if (kxplat::detail::InjectedLastError("LocalFree"))
        return mem;
    Header* header = HeaderOf(mem);
    if (header->mark != kMark) {
        SetLastError(ERROR_INVALID_HANDLE);
        return mem;
    }
    header->mark = 0;
    free(header);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL mem)
{
    if (!mem || HeaderOf(mem)->mark != kMark) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return HeaderOf(mem)->size;
}
