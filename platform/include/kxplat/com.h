// The COM core: GUIDs and their text form, task memory, IUnknown and IClassFactory, and a
// small base for reference-counted objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "types.h"
#include "winerror.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

namespace kxplat {
namespace detail {

void InvalidGuidText();  // never defined: reaching it in a constant expression fails the build

constexpr int HexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters), hex digits of either case.
template <class C>
constexpr bool ParseGuidDigits(const C* s, GUID& out)
{
    // Positions of the 16 bytes in the text, in GUID field order.
    constexpr int kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int dash : {8, 13, 18, 23})
        if (s[dash] != '-')
            return false;
    BYTE bytes[16] = {};
    for (int i = 0; i < 16; ++i) {
        int hi = HexValue(static_cast<char32_t>(s[kAt[i]])), lo = HexValue(static_cast<char32_t>(s[kAt[i] + 1]));
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    out.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 | static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    out.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    out.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace detail

// A GUID from its text at compile time, with or without braces: MakeGuid("{...}").
// Malformed text does not compile.
template <size_t N>
consteval GUID MakeGuid(const char (&text)[N])
{
    GUID g{};
    bool ok = false;
    if (N == 37)
        ok = detail::ParseGuidDigits(text, g);
    else if (N == 39 && text[0] == '{' && text[37] == '}')
        ok = detail::ParseGuidDigits(text + 1, g);
    if (!ok)
        detail::InvalidGuidText();
    return g;
}

// The IID of an interface type, declared with KXPLAT_DECLARE_IID next to the interface.
template <class I>
struct InterfaceId;

template <class I>
constexpr const IID& IidOf()
{
    return InterfaceId<std::remove_cv_t<I>>::value;
}

}  // namespace kxplat

#define KXPLAT_DECLARE_IID(Interface, iid)                 \
    template <>                                            \
    struct kxplat::InterfaceId<Interface> {                \
        static constexpr const IID& value = iid;           \
    }

#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {};
inline constexpr IID IID_NULL = {};
inline constexpr CLSID CLSID_NULL = {};
inline constexpr IID IID_IUnknown = kxplat::MakeGuid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = kxplat::MakeGuid("00000001-0000-0000-C000-000000000046");

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    template <class Q>
    HRESULT STDMETHODCALLTYPE QueryInterface(Q** pp)
    {
        return QueryInterface(kxplat::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

KXPLAT_DECLARE_IID(IUnknown, IID_IUnknown);
KXPLAT_DECLARE_IID(IClassFactory, IID_IClassFactory);

namespace kxplat::detail {
template <class T>
void** PpvArg(T** pp)
{
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs a pointer to an interface pointer");
    return reinterpret_cast<void**>(pp);
}
}  // namespace kxplat::detail

#define IID_PPV_ARGS(pp) ::kxplat::IidOf<std::remove_reference_t<decltype(**(pp))>>(), ::kxplat::detail::PpvArg(pp)

// Task memory. A zero-byte request still gives a valid, distinct pointer.
KXPLAT_API LPVOID CoTaskMemAlloc(SIZE_T cb);
// A null pv allocates; a zero cb frees pv and returns null.
KXPLAT_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
KXPLAT_API void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case: the characters written including the
// terminator (39), or 0 when cchMax is smaller.
KXPLAT_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in task memory (free it with CoTaskMemFree).
KXPLAT_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
KXPLAT_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// The braced form only; null text gives GUID_NULL. Bad text: CO_E_CLASSSTRING, E_INVALIDARG
// for IIDFromString. (A ProgID, which the platform looks up in HKCR, is not recognised here.)
KXPLAT_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
KXPLAT_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

namespace kxplat {

// A COM object implementing `Interfaces`: QueryInterface answers IUnknown and each listed
// interface, and the reference count is atomic. It starts at 1, owned by its creator:
//     auto* p = new MyObject();  // one reference
//     ...; p->Release();
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (riid == IidOf<First>())
            *ppv = static_cast<First*>(this);
        else
            (void)((riid == IidOf<Rest>() && (*ppv = static_cast<Rest*>(this), true)) || ...);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace kxplat
