// The COM class library, base part: smart pointers and strings, critical sections and thread
// models, the registrar, and the module objects of an in-process server.
//
// Everything in namespace ATL is private to each module that includes it (hidden visibility),
// so two servers in one process never share a module pointer, a lock count or an object map.
// The few pieces compiled into the platform say so with KXATL_EXPORT.
//
// A server is built around three process-wide objects of its own, in this order:
//     _ATL_OBJMAP_ENTRY g_objectMap[] = { KX_OBJECT_ENTRY(CMyProv), ... };   // atlcom.h
//     ATL::CAtlComModule ATL::_AtlComModule(g_objectMap);
//     class CMyModule : public ATL::CAtlDllModuleT<CMyModule> {
//     public:
//         DECLARE_LIBID(LIBID_MyLib)
//         DECLARE_REGISTRY_APPID_RESOURCEID(101, "{...}")
//     } _AtlModule;
// and exports DllMain, DllCanUnloadNow, DllGetClassObject, DllRegisterServer and
// DllUnregisterServer forwarding to _AtlModule.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>

#include "../com.h"
#include "../errhandlingapi.h"
#include "../libloaderapi.h"
#include "../oaidl.h"
#include "../objbase.h"
#include "../oleauto.h"
#include "../winnls.h"
#include "../winreg.h"

#define KXATL_EXPORT __attribute__((visibility("default")))

#ifndef OLESTR
#define OLESTR(s) u##s
#endif

namespace ATL __attribute__((visibility("hidden"))) {

inline bool InlineIsEqualGUID(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool InlineIsEqualUnknown(REFGUID iid) { return IsEqualGUID(iid, IID_IUnknown); }

// Length and equality of strings, spelled out here so that the templates need no C library.
inline UINT _AtlOleLen(LPCOLESTR s) noexcept
{
    UINT n = 0;
    while (s[n])
        ++n;
    return n;
}
inline bool _AtlSameText(const OLECHAR* a, UINT na, const OLECHAR* b, UINT nb) noexcept
{
    if (na != nb)
        return false;
    for (UINT i = 0; i < na; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CComPtr, CComQIPtr

template <class T>
class CComPtr {
public:
    CComPtr() noexcept : p(nullptr) {}
    CComPtr(T* lp) noexcept : p(lp)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& lp) noexcept : CComPtr(lp.p) {}
    CComPtr(CComPtr&& lp) noexcept : p(std::exchange(lp.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* lp) noexcept
    {
        if (lp)
            lp->AddRef();
        Attach(lp);
        return *this;
    }
    CComPtr& operator=(const CComPtr& lp) noexcept { return *this = lp.p; }
    CComPtr& operator=(CComPtr&& lp) noexcept
    {
        if (this != std::addressof(lp))
            Attach(std::exchange(lp.p, nullptr));
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const { return *p; }
    T* operator->() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }
    // For out parameters: the pointer must be empty, as on the platform (nothing is released).
    T** operator&() noexcept
    {
        assert(p == nullptr);
        return &p;
    }

    void Release() noexcept
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Takes over a reference the caller owns, releasing what was held.
    void Attach(T* p2) noexcept
    {
        T* old = std::exchange(p, p2);
        if (old)
            old->Release();
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** ppT) const noexcept
    {
        if (!ppT)
            return E_POINTER;
        *ppT = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept
    {
        if (!p)
            return E_POINTER;
        return p->QueryInterface(kxplat::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept
    {
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, kxplat::IidOf<T>(), reinterpret_cast<void**>(&p));
    }

    T* p;
};

template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(const CComQIPtr& lp) noexcept : CComPtr<T>(lp.p) {}
    // Asks lp for T; stays empty when lp is null or has no T.
    CComQIPtr(IUnknown* lp) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        if (lp)
            lp->QueryInterface(kxplat::IidOf<T>(), reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr& operator=(const CComQIPtr& lp) noexcept
    {
        CComPtr<T>::operator=(lp.p);
        return *this;
    }
    CComQIPtr& operator=(T* lp) noexcept
    {
        CComPtr<T>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        T* found = nullptr;
        if (lp)
            lp->QueryInterface(kxplat::IidOf<T>(), reinterpret_cast<void**>(&found));
        this->Attach(found);
        return *this;
    }
};

// ---------------------------------------------------------------------------------------------
// CComBSTR. A failed allocation leaves the string null (where the platform's library would
// raise an exception): callers that must know check the result of Copy or CopyTo.

class CComBSTR {
public:
    CComBSTR() noexcept : m_str(nullptr) {}
    explicit CComBSTR(int nSize) noexcept : m_str(nSize > 0 ? ::SysAllocStringLen(nullptr, static_cast<UINT>(nSize)) : nullptr) {}
    CComBSTR(int nSize, LPCOLESTR sz) noexcept
        : m_str(nSize >= 0 ? ::SysAllocStringLen(sz, static_cast<UINT>(nSize)) : nullptr)
    {
    }
    CComBSTR(LPCOLESTR pSrc) noexcept : m_str(pSrc ? ::SysAllocString(pSrc) : nullptr) {}
    CComBSTR(const CComBSTR& src) noexcept : m_str(src.Copy()) {}
    CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
    ~CComBSTR() { ::SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src) noexcept
    {
        if (m_str != src.m_str)
            Attach(src.Copy());
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& src) noexcept
    {
        if (this != std::addressof(src))
            Attach(std::exchange(src.m_str, nullptr));
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR pSrc) noexcept
    {
        if (pSrc != m_str)
            Attach(pSrc ? ::SysAllocString(pSrc) : nullptr);
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    BSTR* operator&() noexcept { return &m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }

    BSTR Copy() const noexcept { return m_str ? ::SysAllocStringLen(m_str, ::SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* pbstr) const noexcept
    {
        if (!pbstr)
            return E_POINTER;
        *pbstr = Copy();
        return (!*pbstr && m_str) ? E_OUTOFMEMORY : S_OK;
    }
    void Attach(BSTR src) noexcept
    {
        if (m_str != src) {
            ::SysFreeString(m_str);
            m_str = src;
        }
    }
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept { Attach(nullptr); }

    HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept
    {
        if (!lpsz || nLen <= 0)
            return S_OK;
        const UINT have = Length();
        BSTR joined = ::SysAllocStringLen(nullptr, have + static_cast<UINT>(nLen));
        if (!joined)
            return E_OUTOFMEMORY;
        for (UINT i = 0; i < have; ++i)
            joined[i] = m_str[i];
        for (int i = 0; i < nLen; ++i)
            joined[have + static_cast<UINT>(i)] = lpsz[i];
        Attach(joined);
        return S_OK;
    }
    HRESULT Append(LPCOLESTR lpsz) noexcept { return Append(lpsz, lpsz ? static_cast<int>(_AtlOleLen(lpsz)) : 0); }
    HRESULT Append(const CComBSTR& bstrSrc) noexcept { return AppendBSTR(bstrSrc.m_str); }
    HRESULT AppendBSTR(BSTR p) noexcept { return Append(p, static_cast<int>(::SysStringLen(p))); }
    CComBSTR& operator+=(LPCOLESTR pszSrc) noexcept
    {
        Append(pszSrc);
        return *this;
    }
    CComBSTR& operator+=(const CComBSTR& bstrSrc) noexcept
    {
        Append(bstrSrc);
        return *this;
    }

    // Code unit by code unit; a null string equals the empty one.
    bool operator==(const CComBSTR& other) const noexcept { return _AtlSameText(m_str, Length(), other.m_str, other.Length()); }
    bool operator==(LPCOLESTR psz) const noexcept { return _AtlSameText(m_str, Length(), psz, psz ? _AtlOleLen(psz) : 0); }
    bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }

    BSTR m_str;
};

// ---------------------------------------------------------------------------------------------
// CComVariant. A failed allocation leaves VT_ERROR with E_OUTOFMEMORY, as on the platform.

class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { ::VariantInit(this); }
    ~CComVariant() { Clear(); }
    CComVariant(const VARIANT& varSrc) noexcept
    {
        vt = VT_EMPTY;
        InternalCopy(&varSrc);
    }
    CComVariant(const CComVariant& varSrc) noexcept : CComVariant(static_cast<const VARIANT&>(varSrc)) {}
    CComVariant(LPCOLESTR lpszSrc) noexcept
    {
        vt = VT_EMPTY;
        *this = lpszSrc;
    }
    CComVariant(const CComBSTR& bstrSrc) noexcept : CComVariant(static_cast<LPCOLESTR>(bstrSrc.m_str)) {}
    CComVariant(bool bSrc) noexcept
    {
        vt = VT_BOOL;
        boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // LONG and INT are int here: VT_I4 unless told VT_INT.
    CComVariant(int nSrc, VARTYPE vtSrc = VT_I4) noexcept
    {
        vt = vtSrc == VT_INT ? VT_INT : VT_I4;
        lVal = nSrc;
    }
    // ULONG, UINT and DWORD: VT_UI4 unless told VT_UINT.
    CComVariant(unsigned int nSrc, VARTYPE vtSrc = VT_UI4) noexcept
    {
        vt = vtSrc == VT_UINT ? VT_UINT : VT_UI4;
        ulVal = nSrc;
    }
    CComVariant(BYTE nSrc) noexcept
    {
        vt = VT_UI1;
        bVal = nSrc;
    }
    CComVariant(short nSrc) noexcept
    {
        vt = VT_I2;
        iVal = nSrc;
    }
    CComVariant(unsigned short nSrc) noexcept
    {
        vt = VT_UI2;
        uiVal = nSrc;
    }
    CComVariant(LONGLONG nSrc) noexcept
    {
        vt = VT_I8;
        llVal = nSrc;
    }
    CComVariant(ULONGLONG nSrc) noexcept
    {
        vt = VT_UI8;
        ullVal = nSrc;
    }
    CComVariant(float fltSrc) noexcept
    {
        vt = VT_R4;
        fltVal = fltSrc;
    }
    CComVariant(double dblSrc) noexcept
    {
        vt = VT_R8;
        dblVal = dblSrc;
    }
    CComVariant(IUnknown* pSrc) noexcept
    {
        vt = VT_UNKNOWN;
        punkVal = pSrc;
        if (punkVal)
            punkVal->AddRef();
    }
    CComVariant(IDispatch* pSrc) noexcept
    {
        vt = VT_DISPATCH;
        pdispVal = pSrc;
        if (pdispVal)
            pdispVal->AddRef();
    }

    CComVariant& operator=(const CComVariant& varSrc) noexcept
    {
        if (this != &varSrc)
            InternalCopy(&varSrc);
        return *this;
    }
    CComVariant& operator=(const VARIANT& varSrc) noexcept
    {
        if (static_cast<const VARIANT*>(this) != &varSrc)
            InternalCopy(&varSrc);
        return *this;
    }
    CComVariant& operator=(LPCOLESTR lpszSrc) noexcept
    {
        BSTR copy = lpszSrc ? ::SysAllocString(lpszSrc) : nullptr;
        Clear();
        vt = VT_BSTR;
        bstrVal = copy;
        if (!copy && lpszSrc) {
            vt = VT_ERROR;
            scode = E_OUTOFMEMORY;
        }
        return *this;
    }
    CComVariant& operator=(bool bSrc) noexcept
    {
        Clear();
        vt = VT_BOOL;
        boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
        return *this;
    }
    CComVariant& operator=(int nSrc) noexcept
    {
        Clear();
        vt = VT_I4;
        lVal = nSrc;
        return *this;
    }
    CComVariant& operator=(unsigned int nSrc) noexcept
    {
        Clear();
        vt = VT_UI4;
        ulVal = nSrc;
        return *this;
    }

    // Same type and value (strings code unit by code unit, interfaces by identity).
    bool operator==(const VARIANT& varSrc) const noexcept
    {
        if (vt != varSrc.vt)
            return false;
        switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BSTR:
            return _AtlSameText(bstrVal, ::SysStringLen(bstrVal), varSrc.bstrVal, ::SysStringLen(varSrc.bstrVal));
        case VT_BOOL:
            return boolVal == varSrc.boolVal;
        case VT_I1:
        case VT_UI1:
            return bVal == varSrc.bVal;
        case VT_I2:
        case VT_UI2:
            return iVal == varSrc.iVal;
        case VT_R4:
            return fltVal == varSrc.fltVal;
        case VT_R8:
        case VT_DATE:
            return dblVal == varSrc.dblVal;
        case VT_I8:
        case VT_UI8:
        case VT_CY:
            return llVal == varSrc.llVal;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return punkVal == varSrc.punkVal;
        default:
            return lVal == varSrc.lVal;
        }
    }

    HRESULT Clear() noexcept { return ::VariantClear(this); }
    HRESULT Copy(const VARIANT* pSrc) noexcept { return ::VariantCopy(this, pSrc); }
    HRESULT CopyTo(BSTR* pstrDest) const noexcept
    {
        if (!pstrDest)
            return E_POINTER;
        *pstrDest = nullptr;
        if (vt == VT_BSTR) {
            *pstrDest = ::SysAllocStringLen(bstrVal, ::SysStringLen(bstrVal));
            return *pstrDest ? S_OK : E_OUTOFMEMORY;
        }
        VARIANT text;
        ::VariantInit(&text);
        HRESULT hr = ::VariantChangeType(&text, this, 0, VT_BSTR);
        if (SUCCEEDED(hr))
            *pstrDest = text.bstrVal;
        return hr;
    }
    // Takes over pSrc's value (pSrc is left VT_EMPTY).
    HRESULT Attach(VARIANT* pSrc) noexcept
    {
        if (!pSrc)
            return E_INVALIDARG;
        HRESULT hr = Clear();
        if (FAILED(hr))
            return hr;
        *static_cast<VARIANT*>(this) = *pSrc;
        pSrc->vt = VT_EMPTY;
        return S_OK;
    }
    // Hands the value to pDest (cleared first); this is left VT_EMPTY.
    HRESULT Detach(VARIANT* pDest) noexcept
    {
        if (!pDest)
            return E_POINTER;
        HRESULT hr = ::VariantClear(pDest);
        if (FAILED(hr))
            return hr;
        *pDest = *static_cast<VARIANT*>(this);
        vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) noexcept
    {
        return ::VariantChangeType(this, pSrc ? pSrc : this, 0, vtNew);
    }

private:
    void InternalCopy(const VARIANT* pSrc) noexcept
    {
        HRESULT hr = Copy(pSrc);
        if (FAILED(hr)) {
            vt = VT_ERROR;
            scode = hr;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Critical sections (recursive, as the platform's are) and thread models.

// Init can fail (E_OUTOFMEMORY); Lock and Unlock of a section never initialised do nothing.
class KXATL_EXPORT CComCriticalSection {
public:
    CComCriticalSection() noexcept : m_sec(nullptr) {}
    ~CComCriticalSection() = default;  // Term is explicit, as on the platform
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init() noexcept;
    HRESULT Term() noexcept;
    HRESULT Lock() noexcept;
    HRESULT Unlock() noexcept;
    bool IsInitialized() const noexcept { return m_sec != nullptr; }

private:
    void* m_sec;
};

// Initialised at construction (a failure leaves it uninitialised) and deleted at destruction.
class CComAutoCriticalSection : public CComCriticalSection {
public:
    CComAutoCriticalSection() noexcept { (void)CComCriticalSection::Init(); }
    ~CComAutoCriticalSection() { (void)CComCriticalSection::Term(); }

private:
    HRESULT Init();  // not for this class: it initialises itself
    HRESULT Term();
};

// Initialised explicitly (its owner reports the failure), deleted at destruction.
class CComSafeDeleteCriticalSection : public CComCriticalSection {
public:
    ~CComSafeDeleteCriticalSection() { (void)CComCriticalSection::Term(); }
};

class CComAutoDeleteCriticalSection : public CComSafeDeleteCriticalSection {};

class CComFakeCriticalSection {
public:
    HRESULT Lock() noexcept { return S_OK; }
    HRESULT Unlock() noexcept { return S_OK; }
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
};

class CComMultiThreadModelNoCS {
public:
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComFakeCriticalSection AutoDeleteCriticalSection;
    typedef CComFakeCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
public:
    static ULONG WINAPI Increment(LONG* p) noexcept { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return CComMultiThreadModelNoCS::Decrement(p); }
    typedef CComAutoCriticalSection AutoCriticalSection;
    typedef CComAutoDeleteCriticalSection AutoDeleteCriticalSection;
    typedef CComCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

typedef CComMultiThreadModel CComObjectThreadModel;
typedef CComMultiThreadModel CComGlobalsThreadModel;

// Holds a critical section for a scope.
template <class TLock>
class CComCritSecLock {
public:
    explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) noexcept : m_cs(cs), m_bLocked(false)
    {
        if (bInitialLock)
            Lock();
    }
    ~CComCritSecLock()
    {
        if (m_bLocked)
            Unlock();
    }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;
    HRESULT Lock() noexcept
    {
        HRESULT hr = m_cs.Lock();
        m_bLocked = SUCCEEDED(hr);
        return hr;
    }
    void Unlock() noexcept
    {
        m_cs.Unlock();
        m_bLocked = false;
    }

private:
    TLock& m_cs;
    bool m_bLocked;
};

// ---------------------------------------------------------------------------------------------
// The registrar: runs registry scripts.
//
//   HKCR                                        -- roots: HKCR HKLM HKCU and their long names
//   {
//       NoRemove CLSID                          -- never removed (its contents are)
//       {
//           ForceRemove {GUID} = s 'Name'       -- deleted with its subtree before it is written,
//           {                                      and removed whole
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'    -- a named value (s, d, m, b)
//               }
//           }
//       }
//       Delete Old.Key                          -- deleted while registering
//   }
//
// Tokens are separated by white space; a quoted token ('it''s') is never a keyword.
// %NAME% is replaced (names without regard to case) before the script is read; %% is a '%'.
// Registration creates each key and writes its values. Removal deletes the named values, then
// each key whose script entry is neither NoRemove nor Delete once no subkey is left under it;
// a ForceRemove key goes whole; keys and values that are missing are passed over.
// A script that cannot be read fails with DISP_E_EXCEPTION before anything is written; the
// first registry failure stops the run with HRESULT_FROM_WIN32 of it, what was done staying done.

struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

// What a module adds its replacements through.
struct IRegistrarBase {
    virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;

protected:
    ~IRegistrarBase() = default;
};

class KXATL_EXPORT CRegObject : public IRegistrarBase {
public:
    CRegObject() noexcept;
    ~CRegObject();
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    HRESULT FinalConstruct() noexcept { return S_OK; }
    // A later replacement of the same name wins.
    HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept override;
    HRESULT STDMETHODCALLTYPE ClearReplacements() noexcept override;

    HRESULT StringRegister(LPCOLESTR bstrData) noexcept;
    HRESULT StringUnregister(LPCOLESTR bstrData) noexcept;
    // The script is resource (szType, nID) of the module szFileName names, UTF-8 text.
    HRESULT ResourceRegister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept;
    HRESULT ResourceUnregister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept;
    HRESULT ResourceRegisterSz(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept;
    HRESULT ResourceUnregisterSz(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept;
    // The same from a module already loaded.
    HRESULT ModuleResourceRun(HMODULE module, LPCOLESTR szID, LPCOLESTR szType, BOOL bRegister) noexcept;

private:
    HRESULT Run(LPCOLESTR script, bool doRegister) noexcept;
    HRESULT FileResourceRun(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType, bool doRegister) noexcept;
    void* m_replacements;
};

// The module whose code or data holds `address` (no reference is taken).
KXATL_EXPORT HINSTANCE AtlModuleOfAddress(const void* address) noexcept;
// "Module" (the module's path with each ' doubled, for the script's quotes) and "Module_Raw"
// (the path as it is). The path's failure, or a path of MAX_PATH characters or more, is given.
KXATL_EXPORT HRESULT AtlAddModuleReplacements(HMODULE module, IRegistrarBase* pRegistrar) noexcept;

// Type libraries of a module: resource TYPELIB 1 of hInstTypeLib, or the one lpszIndex names.
// Register: LoadTypeLib, then RegisterTypeLib with the module's folder as help directory.
KXATL_EXPORT HRESULT AtlLoadTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex, BSTR* pbstrPath,
                                    ITypeLib** ppTypeLib) noexcept;
KXATL_EXPORT HRESULT AtlRegisterTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex) noexcept;
KXATL_EXPORT HRESULT AtlUnRegisterTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex) noexcept;

// ---------------------------------------------------------------------------------------------
// The object map and the module objects.

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
typedef HRESULT(WINAPI _ATL_UPDATEREGISTRYFUNC)(BOOL bRegister);
typedef void(WINAPI _ATL_OBJECTMAINFUNC)(bool bStarting);

struct _ATL_CATMAP_ENTRY {
    int iType;
    const GUID* pcatid;
};
#define _ATL_CATMAP_ENTRY_END 0
typedef const _ATL_CATMAP_ENTRY*(_ATL_CATMAPFUNC)();

// One class of the server. pCF caches the class factory from the first request to unload.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    _ATL_UPDATEREGISTRYFUNC* pfnUpdateRegistry;
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;
    _ATL_OBJECTMAINFUNC* pfnObjectMain;
    _ATL_CATMAPFUNC* pfnGetCategoryMap;
};

// Category maps are always empty here: registering one writes nothing.
inline HRESULT AtlRegisterClassCategoriesHelper(REFCLSID, const _ATL_CATMAP_ENTRY* pCatMap, BOOL) noexcept
{
    return !pCatMap || pCatMap->iType == _ATL_CATMAP_ENTRY_END ? S_OK : E_NOTIMPL;
}

// The COM module: the object map, the critical section under which class factories are made,
// and the module that holds the type library.
class CAtlComModule {
public:
    template <size_t N>
    explicit CAtlComModule(_ATL_OBJMAP_ENTRY (&map)[N]) noexcept;
    ~CAtlComModule() { Term(); }
    CAtlComModule(const CAtlComModule&) = delete;
    CAtlComModule& operator=(const CAtlComModule&) = delete;

    // Releases the cached class factories and deletes the critical section.
    void Term() noexcept
    {
        if (m_cbSize == 0)
            return;
        for (_ATL_OBJMAP_ENTRY* e = m_ppAutoObjMapFirst; e != m_ppAutoObjMapLast; ++e)
            if (IUnknown* cf = std::exchange(e->pCF, nullptr))
                cf->Release();
        m_csObjMap.Term();
        m_cbSize = 0;
    }
    HINSTANCE TypeLibInstance() const noexcept { return AtlModuleOfAddress(this); }

    UINT m_cbSize;
    _ATL_OBJMAP_ENTRY* m_ppAutoObjMapFirst;
    _ATL_OBJMAP_ENTRY* m_ppAutoObjMapLast;
    CComCriticalSection m_csObjMap;
};

// Defined by each server over its object map: ATL::CAtlComModule ATL::_AtlComModule(map);
extern CAtlComModule _AtlComModule;

class CAtlModule;
// The server's one module object, set by its constructor.
inline CAtlModule* _pAtlModule = nullptr;

// Cached type information (IProvideClassInfoImpl), released when the module goes.
struct _ATL_TYPEINFO_CACHE {
    ITypeInfo* pInfo;
    _ATL_TYPEINFO_CACHE* pNext;
};

class CAtlModule {
public:
    // Set when a critical section of the module objects cannot be initialised: the load fails.
    static inline bool m_bInitFailed = false;
    static inline GUID m_libid = {};

    CAtlModule() noexcept
    {
        _pAtlModule = this;
        if (FAILED(m_csStaticDataInitAndTypeInfo.Init()))
            m_bInitFailed = true;
    }
    virtual ~CAtlModule() { Term(); }
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    void Term() noexcept
    {
        if (!m_csStaticDataInitAndTypeInfo.IsInitialized())
            return;
        for (_ATL_TYPEINFO_CACHE* c = std::exchange(m_pTypeInfos, nullptr); c; c = c->pNext)
            if (ITypeInfo* ti = std::exchange(c->pInfo, nullptr))
                ti->Release();
        m_csStaticDataInitAndTypeInfo.Term();
    }

    virtual LONG Lock() noexcept { return static_cast<LONG>(CComGlobalsThreadModel::Increment(&m_nLockCnt)); }
    virtual LONG Unlock() noexcept { return static_cast<LONG>(CComGlobalsThreadModel::Decrement(&m_nLockCnt)); }
    virtual LONG GetLockCount() noexcept { return std::atomic_ref<LONG>(m_nLockCnt).load(); }
    // Replacements every script of the module gets (besides "Module" and "Module_Raw").
    virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* /*pRegistrar*/) noexcept { return S_OK; }

    // Runs registry script nResID (type "REGISTRY") of this module with "Module" (the module's
    // path, each ' doubled for the script's quotes), "Module_Raw" (the path as it is), the
    // common replacements and pMapEntries (ended by a null key).
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept
    {
        return UpdateRegistryFromResource(MAKEINTRESOURCEW(nResID), bRegister, pMapEntries);
    }
    HRESULT UpdateRegistryFromResource(LPCOLESTR lpszRes, BOOL bRegister, _ATL_REGMAP_ENTRY* pMapEntries = nullptr) noexcept
    {
        CRegObject ro;
        HMODULE self = AtlModuleOfAddress(this);
        HRESULT hr = AtlAddModuleReplacements(self, &ro);
        if (SUCCEEDED(hr))
            hr = AddCommonRGSReplacements(&ro);
        for (_ATL_REGMAP_ENTRY* e = pMapEntries; SUCCEEDED(hr) && e && e->szKey; ++e)
            hr = ro.AddReplacement(e->szKey, e->szData);
        if (FAILED(hr))
            return hr;
        return ro.ModuleResourceRun(self, lpszRes, u"REGISTRY", bRegister);
    }

    // Keeps `cache` until the module goes; called under m_csStaticDataInitAndTypeInfo.
    void AddTypeInfoCache(_ATL_TYPEINFO_CACHE* cache) noexcept
    {
        cache->pNext = m_pTypeInfos;
        m_pTypeInfos = cache;
    }

    LONG m_nLockCnt = 0;
    CComCriticalSection m_csStaticDataInitAndTypeInfo;

private:
    _ATL_TYPEINFO_CACHE* m_pTypeInfos = nullptr;
};

template <size_t N>
CAtlComModule::CAtlComModule(_ATL_OBJMAP_ENTRY (&map)[N]) noexcept
    : m_cbSize(sizeof(CAtlComModule)), m_ppAutoObjMapFirst(map), m_ppAutoObjMapLast(map + N)
{
    if (FAILED(m_csObjMap.Init()))
        CAtlModule::m_bInitFailed = true;
}

#define DECLARE_LIBID(libid) \
    static void InitLibId() noexcept { ATL::CAtlModule::m_libid = libid; }

// The module's AppID: GetAppId, the "APPID" replacement of every script, and the AppID
// script (resource resid) that DllRegisterServer and DllUnregisterServer run.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                             \
    static LPCOLESTR GetAppId() noexcept { return OLESTR(appid); }                                 \
    static HRESULT WINAPI UpdateRegistryAppId(BOOL bRegister) noexcept                             \
    {                                                                                              \
        return ATL::_pAtlModule->UpdateRegistryFromResource(resid, bRegister);                     \
    }                                                                                              \
    HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase* pRegistrar) noexcept override            \
    {                                                                                              \
        return pRegistrar->AddReplacement(OLESTR("APPID"), GetAppId());                             \
    }

template <class T>
class CAtlModuleT : public CAtlModule {
public:
    CAtlModuleT() noexcept
    {
        T::InitLibId();
        ObjectMain(true);
    }
    ~CAtlModuleT() override { ObjectMain(false); }

    static void InitLibId() noexcept {}
    static LPCOLESTR GetAppId() noexcept { return OLESTR(""); }
    static HRESULT WINAPI UpdateRegistryAppId(BOOL) noexcept { return S_OK; }

    // Every class's UpdateRegistry and (empty) category map, then the type library.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE) noexcept
    {
        HRESULT hr = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = _AtlComModule.m_ppAutoObjMapFirst; SUCCEEDED(hr) && e != _AtlComModule.m_ppAutoObjMapLast; ++e) {
            hr = e->pfnUpdateRegistry(TRUE);
            if (SUCCEEDED(hr))
                hr = AtlRegisterClassCategoriesHelper(*e->pclsid, e->pfnGetCategoryMap ? e->pfnGetCategoryMap() : nullptr, TRUE);
        }
        if (SUCCEEDED(hr) && bRegTypeLib)
            hr = AtlRegisterTypeLib(_AtlComModule.TypeLibInstance(), nullptr);
        return hr;
    }
    HRESULT UnregisterServer(BOOL bUnRegTypeLib) noexcept
    {
        HRESULT hr = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = _AtlComModule.m_ppAutoObjMapFirst; SUCCEEDED(hr) && e != _AtlComModule.m_ppAutoObjMapLast; ++e) {
            hr = AtlRegisterClassCategoriesHelper(*e->pclsid, e->pfnGetCategoryMap ? e->pfnGetCategoryMap() : nullptr, FALSE);
            if (SUCCEEDED(hr))
                hr = e->pfnUpdateRegistry(FALSE);
        }
        if (SUCCEEDED(hr) && bUnRegTypeLib)
            hr = AtlUnRegisterTypeLib(_AtlComModule.TypeLibInstance(), nullptr);
        return hr;
    }

private:
    static void ObjectMain(bool bStarting) noexcept
    {
        for (_ATL_OBJMAP_ENTRY* e = _AtlComModule.m_ppAutoObjMapFirst; e != _AtlComModule.m_ppAutoObjMapLast; ++e)
            if (e->pfnObjectMain)
                e->pfnObjectMain(bStarting);
    }
};

// Keeps the thread's locale and sets LOCALE_SYSTEM_DEFAULT for a registration.
class CAtlSystemLocaleScope {
public:
    CAtlSystemLocaleScope() noexcept : m_lcid(::GetThreadLocale()) { ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~CAtlSystemLocaleScope() { ::SetThreadLocale(m_lcid); }
    CAtlSystemLocaleScope(const CAtlSystemLocaleScope&) = delete;
    CAtlSystemLocaleScope& operator=(const CAtlSystemLocaleScope&) = delete;

private:
    LCID m_lcid;
};

template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
public:
    BOOL WINAPI DllMain(DWORD dwReason, LPVOID /*lpReserved*/) noexcept
    {
        return dwReason == DLL_PROCESS_ATTACH && CAtlModule::m_bInitFailed ? FALSE : TRUE;
    }
    HRESULT DllCanUnloadNow() noexcept { return static_cast<T*>(this)->GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept
    {
        return static_cast<T*>(this)->GetClassObject(rclsid, riid, ppv);
    }
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) noexcept
    {
        CAtlSystemLocaleScope locale;
        T* pT = static_cast<T*>(this);
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        if (SUCCEEDED(hr))
            hr = pT->RegisterServer(bRegTypeLib);
        return hr;
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) noexcept
    {
        CAtlSystemLocaleScope locale;
        T* pT = static_cast<T*>(this);
        HRESULT hr = pT->UnregisterServer(bUnRegTypeLib);
        if (SUCCEEDED(hr))
            hr = T::UpdateRegistryAppId(FALSE);
        return hr;
    }

    // The entry's class factory, made on the first request under the COM module's critical
    // section and kept until unload, asked for riid.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        HRESULT hr = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = _AtlComModule.m_ppAutoObjMapFirst; e != _AtlComModule.m_ppAutoObjMapLast; ++e) {
            if (!e->pfnGetClassObject || !InlineIsEqualGUID(rclsid, *e->pclsid))
                continue;
            if (!e->pCF) {
                CComCritSecLock<CComCriticalSection> lock(_AtlComModule.m_csObjMap);
                if (!e->pCF)
                    hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                              reinterpret_cast<void**>(&e->pCF));
            }
            if (e->pCF)
                hr = e->pCF->QueryInterface(riid, ppv);
            break;
        }
        if (!*ppv && hr == S_OK)
            hr = CLASS_E_CLASSNOTAVAILABLE;
        return hr;
    }
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
