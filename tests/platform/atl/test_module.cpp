// An in-process server built on the class library as the system is: an object map of two
// coclasses, a DLL module with an AppID script and a type library, and the five exports.
#include "kxplat/atl/atlbase.h"
#include "kxplat/atl/atlcom.h"
#include "kxplat/atl/wbemprov.h"
#include "test_module.h"
#include "test_module_ids.h"

namespace {

constexpr CLSID kProv = kxatltest::kProvClsid;
constexpr CLSID kPlain = kxatltest::kPlainClsid;
constexpr GUID kLib = kxatltest::kLibId;

// A WMI instance provider: what it serves is not the point here, only its frame.
class CAtlTestProv : public IWbemInstProviderImpl<CAtlTestProv>,
                     public CComCoClass<CAtlTestProv, &kProv>,
                     public CComObjectRootEx<CComMultiThreadModel>,
                     public IProvideClassInfoImpl<&kProv, &kLib, 1, 0> {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_PROV)

    BEGIN_COM_MAP(CAtlTestProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE Initialize(LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices*, IWbemContext*,
                                         IWbemProviderInitSink* sink) override
    {
        return sink ? sink->SetStatus(WBEM_S_INITIALIZED, 0) : WBEM_E_INVALID_PARAMETER;
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_PROVIDER_NOT_CAPABLE;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_PROVIDER_NOT_CAPABLE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        return sink ? sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr) : WBEM_E_INVALID_PARAMETER;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
};

// A coclass registered through a replacement map of its own.
class CAtlTestPlain : public CComCoClass<CAtlTestPlain, &kPlain>,
                      public CComObjectRootEx<CComMultiThreadModel>,
                      public IProvideClassInfoImpl<&kPlain, &kLib, 1, 0> {
public:
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) noexcept
    {
        _ATL_REGMAP_ENTRY map[] = {{u"FriendlyName", u"CAtlTestPlain Object"},
                                   {u"MODULETYPE", u"InprocServer32"},
                                   {u"MODULEGUID", kxatltest::kLibIdText},
                                   {nullptr, nullptr}};
        return _pAtlModule->UpdateRegistryFromResource(IDR_PLAIN, bRegister, map);
    }

    BEGIN_COM_MAP(CAtlTestPlain)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};

}  // namespace

// The process-wide objects, in the order the library needs them.
_ATL_OBJMAP_ENTRY g_objectMap[] = {KX_OBJECT_ENTRY(CAtlTestProv), KX_OBJECT_ENTRY(CAtlTestPlain)};
ATL::CAtlComModule ATL::_AtlComModule(g_objectMap);

namespace {

class CAtlTestModule : public CAtlDllModuleT<CAtlTestModule> {
public:
    DECLARE_LIBID(kLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_APPID, "{5C0E31A2-7B45-4E3C-9A61-2D8F0B7C4E19}")
} _AtlModule;

}  // namespace

#define KXATLTEST_EXPORT extern "C" __attribute__((visibility("default")))

KXATLTEST_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return _AtlModule.DllMain(reason, reserved);
}

KXATLTEST_EXPORT HRESULT DllCanUnloadNow()
{
    return _AtlModule.DllCanUnloadNow();
}

KXATLTEST_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

KXATLTEST_EXPORT HRESULT DllRegisterServer()
{
    return _AtlModule.DllRegisterServer();
}

KXATLTEST_EXPORT HRESULT DllUnregisterServer()
{
    return _AtlModule.DllUnregisterServer();
}

// The module's lock count, for the tests.
KXATLTEST_EXPORT LONG KxAtlTestLockCount()
{
    return _AtlModule.GetLockCount();
}
