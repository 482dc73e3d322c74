// BSTR: one block holding the byte length, the characters and a null character; the BSTR
// points at the characters.
#include <cstdlib>
#include <cstring>

#include "core/fault.h"
#include "kxplat/oleauto.h"
#include "kxplat/wstr.h"

namespace {

constexpr size_t kPrefix = sizeof(DWORD);
// The byte count must fit the 4-byte prefix together with the terminator.
constexpr UINT kMaxBytes = 0xFFFFFFFFu - kPrefix - sizeof(OLECHAR);

// `bytes` from `data` (zeros when data is null), then a null character.
BSTR Allocate(const void* data, UINT bytes)
{
    if (bytes > kMaxBytes)
        return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    DWORD length = bytes;
    std::memcpy(block, &length, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, bytes);
    else
        std::memset(block + kPrefix, 0, bytes);
    std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + kPrefix);
}

bool CharsFit(size_t chars)
{
    return chars <= kMaxBytes / sizeof(OLECHAR);
}

// Builds the new string before freeing the old one, so psz may point into *pbstr.
INT Replace(BSTR* pbstr, const OLECHAR* psz, size_t chars)
{
    if (!pbstr || !CharsFit(chars))
        return FALSE;
    BSTR fresh = Allocate(psz, static_cast<UINT>(chars * sizeof(OLECHAR)));
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SysAllocString", &e) || !psz)
        return nullptr;
    size_t chars = kxplat::WcsLen(psz);
    return CharsFit(chars) ? Allocate(psz, static_cast<UINT>(chars * sizeof(OLECHAR))) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SysAllocStringLen", &e) || !CharsFit(ui))
        return nullptr;
    return Allocate(strIn, static_cast<UINT>(ui * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SysAllocStringByteLen", &e))
        return nullptr;
    return Allocate(psz, len);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SysReAllocString", &e))
        return FALSE;
    return Replace(pbstr, psz, psz ? kxplat::WcsLen(psz) : 0);
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, unsigned int len)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SysReAllocStringLen", &e))
        return FALSE;
    return Replace(pbstr, psz, len);
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(reinterpret_cast<BYTE*>(bstrString) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    DWORD length;
    std::memcpy(&length, reinterpret_cast<const BYTE*>(bstr) - kPrefix, kPrefix);
    return length;
}

UINT SysStringLen(BSTR pbstr)
{
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
