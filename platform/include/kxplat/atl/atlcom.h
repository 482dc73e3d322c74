// The COM class library, object part: object roots, COM maps, the final object classes,
// creators, the class factory, the coclass base and IProvideClassInfoImpl.
//
//     class CMyProv : public IWbemInstProviderImpl<CMyProv>,
//                     public CComCoClass<CMyProv, &CLSID_MyProv>,
//                     public CComObjectRootEx<CComMultiThreadModel>,
//                     public IProvideClassInfoImpl<&CLSID_MyProv, &LIBID_MyLib, 1, 0> {
//     public:
//         DECLARE_REGISTRY_RESOURCEID(102)
//         BEGIN_COM_MAP(CMyProv)
//             COM_INTERFACE_ENTRY(IWbemServices)
//             COM_INTERFACE_ENTRY(IWbemProviderInit)
//             COM_INTERFACE_ENTRY(IProvideClassInfo)
//         END_COM_MAP()
//         ...
//     };
//     _ATL_OBJMAP_ENTRY g_objectMap[] = { KX_OBJECT_ENTRY(CMyProv) };
#pragma once

#include <limits>
#include <new>

#include "atlbase.h"

namespace ATL __attribute__((visibility("hidden"))) {

// ---------------------------------------------------------------------------------------------
// Object roots

class CComObjectRootBase {
public:
    CComObjectRootBase() noexcept : m_dwRef(0) {}
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}
    HRESULT _AtlFinalConstruct() noexcept { return S_OK; }
    void _AtlFinalRelease() noexcept {}
    static void WINAPI ObjectMain(bool /*bStarting*/) noexcept {}
    static const _ATL_CATMAP_ENTRY* GetCategoryMap() noexcept { return nullptr; }

    LONG m_dwRef;
};

// The reference count (changed atomically) and the object's critical section, initialised
// when the object is built: a failure there fails the creation.
template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    typedef typename ThreadModel::AutoDeleteCriticalSection _AutoDelCritSec;
    typedef CComCritSecLock<_AutoDelCritSec> ObjectLock;

    HRESULT _AtlInitialConstruct() noexcept { return m_critsec.Init(); }
    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }
    // Keeps the object alive while FinalConstruct hands itself around.
    void InternalFinalConstructAddRef() noexcept { InternalAddRef(); }
    void InternalFinalConstructRelease() noexcept { InternalRelease(); }
    HRESULT Lock() noexcept { return m_critsec.Lock(); }
    HRESULT Unlock() noexcept { return m_critsec.Unlock(); }

private:
    _AutoDelCritSec m_critsec;
};

// ---------------------------------------------------------------------------------------------
// COM maps. The first entry also answers IID_IUnknown; the class is abstract until the final
// object class gives it QueryInterface, AddRef and Release.

#define BEGIN_COM_MAP(x)                                                    \
public:                                                                     \
    typedef x _ComMapClass;                                                 \
    IUnknown* _KxComMapFind(REFIID iid) noexcept                            \
    {                                                                       \
        const bool _kxUnknown = ATL::InlineIsEqualUnknown(iid);

#define COM_INTERFACE_ENTRY_IID(iid_, x)                                    \
    if (_kxUnknown || ATL::InlineIsEqualGUID(iid, iid_))                    \
        return static_cast<x*>(this);

#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(kxplat::IidOf<x>(), x)

// Interface x reached through x2 (for an interface inherited along two paths).
#define COM_INTERFACE_ENTRY2(x, x2)                                         \
    if (_kxUnknown || ATL::InlineIsEqualGUID(iid, kxplat::IidOf<x>()))      \
        return static_cast<x*>(static_cast<x2*>(this));

#define END_COM_MAP()                                                                \
    return nullptr;                                                                  \
    }                                                                                \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) noexcept           \
    {                                                                                \
        if (!ppvObject)                                                              \
            return E_POINTER;                                                        \
        IUnknown* found = _KxComMapFind(iid);                                        \
        *ppvObject = found;                                                          \
        if (!found)                                                                  \
            return E_NOINTERFACE;                                                    \
        found->AddRef();                                                             \
        return S_OK;                                                                 \
    }                                                                                \
    IUnknown* GetUnknown() noexcept { return _KxComMapFind(IID_IUnknown); }          \
    ULONG STDMETHODCALLTYPE AddRef() override = 0;                                   \
    ULONG STDMETHODCALLTYPE Release() override = 0;                                  \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override = 0;

// ---------------------------------------------------------------------------------------------
// Final object classes

// The object a creator builds: raises the module's lock count for its lifetime.
template <class Base>
class CComObject final : public Base {
public:
    typedef Base _BaseClass;
    explicit CComObject(void* = nullptr) noexcept { _pAtlModule->Lock(); }
    ~CComObject()
    {
        this->m_dwRef = -(std::numeric_limits<LONG>::max() / 2);
        this->FinalRelease();
        this->_AtlFinalRelease();
        _pAtlModule->Unlock();
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

    // A new object with no reference yet (FinalConstruct run): the caller adds the first.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) noexcept;
};

// A class factory kept in the object map: the module's reference does not count in the lock
// count, every further reference (a client's) does.
template <class Base>
class CComObjectCached final : public Base {
public:
    typedef Base _BaseClass;
    explicit CComObjectCached(void* = nullptr) noexcept {}
    ~CComObjectCached()
    {
        this->m_dwRef = -(std::numeric_limits<LONG>::max() / 2);
        this->FinalRelease();
        this->_AtlFinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override
    {
        ULONG l = this->InternalAddRef();
        if (l == 2)
            _pAtlModule->Lock();
        return l;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        else if (l == 1)
            _pAtlModule->Unlock();
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
};

// Lives without counting in the module's lock count (objects owned by the module itself).
template <class Base>
class CComObjectNoLock final : public Base {
public:
    typedef Base _BaseClass;
    explicit CComObjectNoLock(void* = nullptr) noexcept {}
    ~CComObjectNoLock()
    {
        this->m_dwRef = -(std::numeric_limits<LONG>::max() / 2);
        this->FinalRelease();
        this->_AtlFinalRelease();
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppvObject) noexcept override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
};

// ---------------------------------------------------------------------------------------------
// Creators

// Builds T1 (its critical section, FinalConstruct) and asks it for riid; pv is what the final
// object class receives (a class factory's instance creator).
template <class T1>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        T1* p = new (std::nothrow) T1(pv);
        if (!p)
            return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->_AtlInitialConstruct();
        if (SUCCEEDED(hr))
            hr = p->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = p->_AtlFinalConstruct();
        p->InternalFinalConstructRelease();
        if (hr == S_OK)
            hr = p->QueryInterface(riid, ppv);
        if (hr != S_OK)
            delete p;
        return hr;
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// T1 without an outer unknown, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) noexcept
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp) noexcept
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (!p)
        return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->_AtlInitialConstruct();
    if (SUCCEEDED(hr))
        hr = p->FinalConstruct();
    if (SUCCEEDED(hr))
        hr = p->_AtlFinalConstruct();
    p->InternalFinalConstructRelease();
    if (hr != S_OK) {
        delete p;
        return hr;
    }
    *pp = p;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The class factory

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    // The object map hands the class's instance creator over as pv.
    void SetVoid(void* pv) noexcept { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) noexcept override
    {
        if (!ppvObj)
            return E_POINTER;
        *ppvObj = nullptr;
        // An outer object may only ask for IUnknown.
        if (pUnkOuter && !InlineIsEqualUnknown(riid))
            return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override
    {
        if (fLock)
            _pAtlModule->Lock();
        else
            _pAtlModule->Unlock();
        return S_OK;
    }

    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The coclass base

#define DECLARE_CLASSFACTORY() \
    typedef ATL::CComCreator<ATL::CComObjectCached<ATL::CComClassFactory>> _ClassFactoryCreatorClass;

#define DECLARE_NOT_AGGREGATABLE(x)                                                            \
public:                                                                                        \
    typedef ATL::CComCreator2<ATL::CComCreator<ATL::CComObject<x>>,                            \
                              ATL::CComFailCreator<CLASS_E_NOAGGREGATION>> _CreatorClass;

// The class's registration: its registry script, resource `x` of type "REGISTRY".
#define DECLARE_REGISTRY_RESOURCEID(x)                                  \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) noexcept       \
    {                                                                   \
        return ATL::_pAtlModule->UpdateRegistryFromResource(x, bRegister); \
    }

template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_NOT_AGGREGATABLE(T)

    static constexpr const CLSID& GetObjectCLSID() noexcept { return *pclsid; }
    static LPCOLESTR WINAPI GetObjectDescription() noexcept { return nullptr; }
    void SetVoid(void*) noexcept {}

    // A new object of the class through riid (CLASS_E_NOAGGREGATION with an outer unknown).
    template <class Q>
    static HRESULT CreateInstance(Q** pp) noexcept
    {
        return T::_CreatorClass::CreateInstance(nullptr, kxplat::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
};

// The object-map entry of a class: its CLSID, registration, cached class factory, instance
// creator, ObjectMain and category map, in the order the server registers and serves them.
#define KX_OBJECT_ENTRY(x)                                                                       \
    {&x::GetObjectCLSID(), &x::UpdateRegistry, &x::_ClassFactoryCreatorClass::CreateInstance,     \
     &x::_CreatorClass::CreateInstance, nullptr, &x::ObjectMain, &x::GetCategoryMap}

// ---------------------------------------------------------------------------------------------
// IProvideClassInfoImpl: the coclass's type information from the registered type library
// (LoadRegTypeLib of the LIBID and version), loaded once and kept until the module goes.

template <const CLSID* pcoclsid, const GUID* plibid = &CAtlModule::m_libid, WORD wMajor = 1, WORD wMinor = 0>
class IProvideClassInfoImpl : public IProvideClassInfo {
public:
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** pptinfo) noexcept override
    {
        if (!pptinfo)
            return E_POINTER;
        *pptinfo = nullptr;
        CAtlModule* module = _pAtlModule;
        HRESULT hr = S_OK;
        {
            CComCritSecLock<CComCriticalSection> lock(module->m_csStaticDataInitAndTypeInfo);
            if (!s_cache.pInfo) {
                CComPtr<ITypeLib> lib;
                hr = LoadRegTypeLib(*plibid, wMajor, wMinor, 0, &lib);
                ITypeInfo* info = nullptr;
                if (SUCCEEDED(hr))
                    hr = lib->GetTypeInfoOfGuid(*pcoclsid, &info);
                if (SUCCEEDED(hr)) {
                    s_cache.pInfo = info;
                    module->AddTypeInfoCache(&s_cache);
                }
            }
            if (s_cache.pInfo) {
                *pptinfo = s_cache.pInfo;
                s_cache.pInfo->AddRef();
            }
        }
        return hr;
    }

private:
    static inline _ATL_TYPEINFO_CACHE s_cache = {nullptr, nullptr};
};

}  // namespace ATL
