// GUID text forms and task memory.
#include <cstdlib>

#include "core/fault.h"
#include "kxplat/com.h"
#include "kxplat/wstr.h"

namespace {

constexpr int kGuidChars = 38;  // without the terminator

void WriteGuid(REFGUID g, char16_t* out)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    BYTE bytes[16] = {
        static_cast<BYTE>(g.Data1 >> 24), static_cast<BYTE>(g.Data1 >> 16), static_cast<BYTE>(g.Data1 >> 8),
        static_cast<BYTE>(g.Data1),       static_cast<BYTE>(g.Data2 >> 8),  static_cast<BYTE>(g.Data2),
        static_cast<BYTE>(g.Data3 >> 8),  static_cast<BYTE>(g.Data3),
    };
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = g.Data4[i];
    char16_t* p = out;
    *p++ = u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = u'-';
        *p++ = kHex[bytes[i] >> 4];
        *p++ = kHex[bytes[i] & 0xF];
    }
    *p++ = u'}';
    *p = 0;
}

// The braced form, exactly 38 characters.
bool ParseBraced(LPCOLESTR s, GUID* out)
{
    if (kxplat::WcsNLen(s, kGuidChars + 1) != kGuidChars || s[0] != u'{' || s[kGuidChars - 1] != u'}')
        return false;
    return kxplat::detail::ParseGuidDigits(s + 1, *out);
}

HRESULT StringFromGuidAlloc(REFGUID g, LPOLESTR* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (!*out)
        return E_OUTOFMEMORY;
    WriteGuid(g, *out);
    return S_OK;
}

HRESULT GuidFromString(LPCOLESTR s, GUID* out, HRESULT bad)
{
    if (!out)
        return E_INVALIDARG;
    GUID g{};
    if (s && !ParseBraced(s, &g)) {
        *out = GUID_NULL;
        return bad;
    }
    *out = g;
    return S_OK;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("CoTaskMemAlloc", &e))
        return nullptr;
    return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("CoTaskMemRealloc", &e))
        return nullptr;
    if (!pv)
        return std::malloc(cb ? cb : 1);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < kGuidChars + 1)
        return 0;
    WriteGuid(rguid, lpsz);
    return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("StringFromCLSID", &e))
        return static_cast<HRESULT>(e);
    return StringFromGuidAlloc(rclsid, lplpsz);
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("StringFromIID", &e))
        return static_cast<HRESULT>(e);
    return StringFromGuidAlloc(rclsid, lplpsz);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("CLSIDFromString", &e))
        return static_cast<HRESULT>(e);
    return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("IIDFromString", &e))
        return static_cast<HRESULT>(e);
    return GuidFromString(lpsz, lpiid, E_INVALIDARG);
}
