// COM activation: built-in classes, classes of registered modules, the registry's errors,
// and modules kept until their DllCanUnloadNow lets them go.
#include "kxplat/libloaderapi.h"
#include "kxplat/testing.h"
#include "wmi_fixture.h"

namespace kxtest {
namespace {

class Activation : public ::testing::Test {
protected:
    TempMachine machine_;
};

TEST_F(Activation, BuiltInClassesNeedNoRegistry)
{
    struct Case {
        const CLSID& clsid;
        const IID& iid;
    } cases[] = {
        {CLSID_WbemDefPath, IID_IWbemPath},
        {CLSID_WbemLocator, IID_IWbemLocator},
        {CLSID_WbemAdministrativeLocator, IID_IWbemLocator},
        {CLSID_WbemContext, IID_IWbemContext},
    };
    for (const Case& c : cases) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, reinterpret_cast<void**>(&object)), S_OK);
        EXPECT_TRUE(object);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        ComPtr<IUnknown> made;
        EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, reinterpret_cast<void**>(&made)), S_OK);
        EXPECT_EQ(factory->CreateInstance(made, c.iid, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
    }
    ComPtr<IUnknown> wrong;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&wrong)),
              E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemPath,
                               reinterpret_cast<void**>(&wrong)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, RegistryErrors)
{
    constexpr CLSID unknown = kxplat::MakeGuid("{00000000-1111-2222-3333-444444444444}");
    constexpr CLSID noFile = kxplat::MakeGuid("{00000000-1111-2222-3333-444444444445}");
    constexpr CLSID noExport = kxplat::MakeGuid("{00000000-1111-2222-3333-444444444446}");
    RegisterServer(noFile, "/nonexistent/Nothing.so");
    RegisterServer(noExport, KXTEST_PLATFORM);  // a module without DllGetClassObject
    struct Case {
        const CLSID& clsid;
        HRESULT expected;
    } cases[] = {{unknown, REGDB_E_CLASSNOTREG}, {noFile, CO_E_DLLNOTFOUND}, {noExport, CO_E_ERRORINDLL}};
    for (const Case& c : cases) {
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&object)),
                  c.expected);
    }
}

TEST_F(Activation, FaultInjection)
{
    kxplat::testing::FailCall("CoCreateInstance", static_cast<DWORD>(E_OUTOFMEMORY));
    kxplat::testing::FailCall("CoGetClassObject", static_cast<DWORD>(REGDB_E_READREGDB));
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              E_OUTOFMEMORY);
    EXPECT_EQ(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_READREGDB);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Activation, ApartmentCallsAreAccepted)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(Activation, ModuleIsLoadedOnceAndFreedWhenUnused)
{
    RegisterServer(kTestProviderClsid, KXTEST_PROVIDER);
    RegisterServer(kTestQueryProviderClsid, KXTEST_PROVIDER);
    ComPtr<IWbemProviderInit> first, second;
    ASSERT_EQ(CoCreateInstance(kTestProviderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemProviderInit,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    HMODULE module = GetModuleHandleW(u"KxTestProv");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(CoCreateInstance(kTestQueryProviderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemProviderInit,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(GetModuleHandleW(u"KxTestProv"), module);
    CoFreeUnusedLibraries();  // objects alive: DllCanUnloadNow says no
    EXPECT_EQ(GetModuleHandleW(u"KxTestProv"), module);
    first.Reset();
    second.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"KxTestProv"), nullptr);
}

}  // namespace
}  // namespace kxtest
