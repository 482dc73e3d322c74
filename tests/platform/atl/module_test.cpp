// A server built on the class library, loaded as WMI loads one: its exports, class factories,
// lock count, registration and type library.
#include <gtest/gtest.h>

#include <filesystem>

#include "kxplat/atl/atlbase.h"
#include "kxplat/atl/wbemprov.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "registry_view.h"
#include "support/temp_machine.h"
#include "test_module.h"

namespace {

using kxatltest::KeyExists;
using kxatltest::StringValue;

const std::u16string kModulePath = kxplat::FromUtf8(KXATL_TEST_MODULE);
const std::string kFolder = std::string(KXATL_TEST_MODULE).substr(0, std::string(KXATL_TEST_MODULE).rfind('/'));

template <class F>
F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

// The loaded test module and its exports.
class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryW(kModulePath.c_str());
        ASSERT_NE(module, nullptr);
        getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(module, "DllGetClassObject");
        canUnloadNow = Export<HRESULT (*)()>(module, "DllCanUnloadNow");
        registerServer = Export<HRESULT (*)()>(module, "DllRegisterServer");
        unregisterServer = Export<HRESULT (*)()>(module, "DllUnregisterServer");
        lockCount = Export<LONG (*)()>(module, "KxAtlTestLockCount");
        ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer && lockCount);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    CComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        return factory;
    }
    CComPtr<IWbemServices> NewProvider()
    {
        CComPtr<IWbemServices> provider;
        EXPECT_EQ(Factory(kxatltest::kProvClsid)->CreateInstance(nullptr, IID_IWbemServices,
                                                                 reinterpret_cast<void**>(&provider)),
                  S_OK);
        return provider;
    }

    kxtest::TempMachine machine;
    HMODULE module = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    LONG (*lockCount)() = nullptr;
};

TEST_F(Server, GetClassObjectCachesOneFactoryPerClassAndRefusesWhatItCannotServe)
{
    EXPECT_EQ(getClassObject(kxatltest::kProvClsid, IID_IClassFactory, nullptr), E_POINTER);

    void* unknown = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IClassFactory, IID_IClassFactory, &unknown), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(unknown, nullptr);

    void* noInterface = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kxatltest::kProvClsid, IID_IWbemServices, &noInterface), E_NOINTERFACE);
    EXPECT_EQ(noInterface, nullptr);

    CComPtr<IClassFactory> first = Factory(kxatltest::kProvClsid);
    CComPtr<IUnknown> second;
    ASSERT_EQ(getClassObject(kxatltest::kProvClsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(first), second.p);
    EXPECT_NE(static_cast<IClassFactory*>(first), Factory(kxatltest::kPlainClsid).p);
}

TEST_F(Server, CreatorsRefuseAggregationAndANullOutPointer)
{
    CComPtr<IClassFactory> factory = Factory(kxatltest::kProvClsid);
    CComPtr<IWbemServices> outer = NewProvider();
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &made), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IWbemServices, &made), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWbemServices, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &made), E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
}

TEST_F(Server, ObjectsAnswerTheirComMapWithOneIdentity)
{
    CComPtr<IWbemServices> provider = NewProvider();
    CComQIPtr<IWbemProviderInit> init(provider);
    CComQIPtr<IProvideClassInfo> info(provider);
    ASSERT_TRUE(init && info);
    CComPtr<IUnknown> a, b, c;
    provider->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    init->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&c));
    EXPECT_TRUE(a.p && a.p == b.p && b.p == c.p);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(provider->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(provider->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Server, CanUnloadOnlyWhenNoObjectLockOrHeldFactoryIsLeft)
{
    EXPECT_EQ(canUnloadNow(), S_OK);
    {
        CComPtr<IClassFactory> factory = Factory(kxatltest::kProvClsid);
        EXPECT_EQ(canUnloadNow(), S_FALSE);  // a factory a client holds
        CComPtr<IClassFactory> again = Factory(kxatltest::kProvClsid);
        EXPECT_EQ(lockCount(), 1);  // one lock for the factory however often it is held
        again.Release();

        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        factory.Release();
        EXPECT_EQ(lockCount(), 1);  // the server lock alone
        Factory(kxatltest::kProvClsid)->LockServer(FALSE);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);

    CComPtr<IWbemServices> provider = NewProvider();
    EXPECT_EQ(lockCount(), 1);  // the live object
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    CComPtr<IWbemServices> second = NewProvider();
    EXPECT_EQ(lockCount(), 2);
    provider.Release();
    second.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(Server, AnObjectWhoseCriticalSectionCannotBeInitialisedIsNotCreated)
{
    CComPtr<IClassFactory> factory = Factory(kxatltest::kProvClsid);
    kxplat::testing::FailCall("CComCriticalSection::Init", static_cast<DWORD>(E_OUTOFMEMORY));
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWbemServices, &made), E_OUTOFMEMORY);
    EXPECT_EQ(made, nullptr);
    factory.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);  // the failed object's lock went with it
}

TEST_F(Server, ProviderOperationsItDoesNotServeAnswerNotSupported)
{
    CComPtr<IWbemServices> p = NewProvider();
    IWbemServices* nul = nullptr;
    EXPECT_EQ(p->OpenNamespace(nullptr, 0, nullptr, &nul, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->CancelAsyncCall(nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->QueryObjectSink(0, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->GetObject(nullptr, 0, nullptr, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->PutClass(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->PutClassAsync(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->DeleteClass(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->DeleteClassAsync(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->CreateClassEnum(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->CreateClassEnumAsync(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->PutInstance(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->DeleteInstance(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->CreateInstanceEnum(nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->ExecQuery(nullptr, nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->ExecNotificationQuery(nullptr, nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->ExecNotificationQueryAsync(nullptr, nullptr, 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->ExecMethod(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(p->ExecMethodAsync(nullptr, nullptr, 0, nullptr, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    // The provider's own operations are its own.
    EXPECT_EQ(p->PutInstanceAsync(nullptr, 0, nullptr, nullptr), WBEM_E_PROVIDER_NOT_CAPABLE);
}

// Every key and value registration writes for the module, as its scripts say.
void ExpectRegistered()
{
    const std::string libid = kxplat::ToUtf8(kxatltest::kLibIdText);
    const std::u16string prov = std::u16string(u"CLSID\\") + kxatltest::kProvClsidText;
    const std::u16string plain = std::u16string(u"CLSID\\") + kxatltest::kPlainClsidText;
    const std::u16string appid = std::u16string(u"AppID\\") + kxatltest::kLibIdText;
    const std::u16string typelib = std::u16string(u"TypeLib\\") + kxatltest::kLibIdText + u"\\1.0";

    EXPECT_EQ(StringValue(appid), "KXAtlTestModule");
    EXPECT_EQ(StringValue(u"AppID\\KXAtlTestModule.DLL", u"AppID"), libid);

    EXPECT_EQ(kxatltest::Dump(u"KXAtlTest.Prov.1"),
              (std::vector<std::string>{"KXAtlTest.Prov.1", "KXAtlTest.Prov.1 [] s:CAtlTestProv Object",
                                        "KXAtlTest.Prov.1\\CLSID",
                                        "KXAtlTest.Prov.1\\CLSID [] s:{8E2A4F10-3C6B-4D7E-A5F2-91B0C3D4E5F6}"}));
    EXPECT_EQ(StringValue(u"KXAtlTest.Prov\\CurVer"), "KXAtlTest.Prov.1");
    EXPECT_EQ(StringValue(u"KXAtlTest.Prov\\CLSID"), kxplat::ToUtf8(kxatltest::kProvClsidText));

    const std::string p = kxplat::ToUtf8(prov);
    EXPECT_EQ(kxatltest::Dump(prov), (std::vector<std::string>{
                                         p,
                                         p + " [AppID] s:" + libid,
                                         p + " [] s:CAtlTestProv Object",
                                         p + "\\InprocServer32",
                                         p + "\\InprocServer32 [ThreadingModel] s:Both",
                                         p + "\\InprocServer32 [] s:" KXATL_TEST_MODULE,
                                         p + "\\ProgID",
                                         p + "\\ProgID [] s:KXAtlTest.Prov.1",
                                         p + "\\Programmable",
                                         p + "\\TypeLib",
                                         p + "\\TypeLib [] s:" + libid,
                                         p + "\\VersionIndependentProgID",
                                         p + "\\VersionIndependentProgID [] s:KXAtlTest.Prov",
                                     }));
    EXPECT_EQ(StringValue(plain), "CAtlTestPlain Object");
    EXPECT_EQ(StringValue(plain + u"\\InprocServer32"), KXATL_TEST_MODULE);
    EXPECT_EQ(StringValue(plain + u"\\TypeLib"), libid);

    EXPECT_EQ(StringValue(typelib), "KXAtlTest 1.0 Type Library");
    EXPECT_EQ(StringValue(typelib + u"\\FLAGS"), "0");
    EXPECT_EQ(StringValue(typelib + u"\\HELPDIR"), kFolder);
    EXPECT_EQ(StringValue(typelib + u"\\0\\win64"), KXATL_TEST_MODULE);
}

TEST_F(Server, RegistrationWritesTheScriptsKeysAndTheTypeLibraryAndRegisteringAgainRewritesThem)
{
    ASSERT_EQ(registerServer(), S_OK);
    ExpectRegistered();

    HKEY stray = nullptr;
    const std::u16string prov = std::u16string(u"CLSID\\") + kxatltest::kProvClsidText;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (prov + u"\\Stray").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &stray, nullptr),
              0);
    RegCloseKey(stray);
    ASSERT_EQ(registerServer(), S_OK);
    ExpectRegistered();
    EXPECT_FALSE(KeyExists(prov + u"\\Stray"));
}

TEST_F(Server, RemovalKeepsTheSharedKeysAndRemovingTwiceFailsAtTheTypeLibrary)
{
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(KeyExists(u"CLSID"));
    EXPECT_TRUE(KeyExists(u"AppID"));
    for (const std::u16string& gone :
         {std::u16string(u"CLSID\\") + kxatltest::kProvClsidText, std::u16string(u"CLSID\\") + kxatltest::kPlainClsidText,
          std::u16string(u"KXAtlTest.Prov.1"), std::u16string(u"KXAtlTest.Prov"),
          std::u16string(u"AppID\\") + kxatltest::kLibIdText, std::u16string(u"AppID\\KXAtlTestModule.DLL"),
          std::u16string(u"TypeLib\\") + kxatltest::kLibIdText})
        EXPECT_FALSE(KeyExists(gone)) << kxplat::ToUtf8(gone);

    EXPECT_EQ(unregisterServer(), TYPE_E_REGISTRYACCESS);
}

TEST_F(Server, TheFirstFailingStepStopsRegistration)
{
    // The AppID script cannot write its first key: no class is registered.
    kxplat::testing::FailCall("RegCreateKeyExW", ERROR_ACCESS_DENIED, 1, 1);
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(KeyExists(std::u16string(u"CLSID\\") + kxatltest::kProvClsidText));

    // The module's path cannot be read: the script is not run.
    kxplat::testing::FailCall("GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(KeyExists(u"AppID\\KXAtlTestModule.DLL"));

    // The type library cannot be registered: the classes stay registered.
    kxplat::testing::FailCall("RegisterTypeLib", static_cast<DWORD>(TYPE_E_REGISTRYACCESS));
    EXPECT_EQ(registerServer(), TYPE_E_REGISTRYACCESS);
    EXPECT_TRUE(KeyExists(std::u16string(u"CLSID\\") + kxatltest::kPlainClsidText));
    EXPECT_FALSE(KeyExists(std::u16string(u"TypeLib\\") + kxatltest::kLibIdText));
}

TEST_F(Server, GetClassInfoAnswersTheCoclassFromTheRegisteredTypeLibrary)
{
    CComPtr<IWbemServices> provider = NewProvider();
    CComQIPtr<IProvideClassInfo> classInfo(provider);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(classInfo->GetClassInfo(&info), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(classInfo->GetClassInfo(nullptr), E_POINTER);

    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kxatltest::kProvClsid);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FAGGREGATABLE);
    EXPECT_EQ(attr->cImplTypes, 1);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    info->ReleaseTypeAttr(attr);

    CComBSTR name, doc;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_TRUE(name == u"CAtlTestProv");
    EXPECT_TRUE(doc == u"AtlTestProv \"Class\"");

    INT implFlags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(info->GetImplTypeFlags(1, &implFlags), TYPE_E_ELEMENTNOTFOUND);
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    CComPtr<ITypeInfo> unknown;
    ASSERT_EQ(info->GetRefTypeInfo(ref, &unknown), S_OK);
    ASSERT_EQ(unknown->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IUnknown);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    unknown->ReleaseTypeAttr(attr);

    CComPtr<ITypeLib> lib;
    UINT index = 9;
    ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(lib->GetTypeInfoCount(), 2u);

    // The information is kept: another object gets the same type description.
    CComPtr<ITypeInfo> again;
    ASSERT_EQ(CComQIPtr<IProvideClassInfo>(NewProvider())->GetClassInfo(&again), S_OK);
    EXPECT_EQ(again.p, info.p);
}

TEST_F(Server, TypeLibrariesLoadFromTheModuleByPathAndIndex)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(kModulePath.c_str(), &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kxatltest::kLibId);
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->wLibFlags, 0);
    lib->ReleaseTLibAttr(attr);
    CComBSTR name, doc;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_TRUE(name == u"KXAtlTest");
    EXPECT_TRUE(doc == u"KXAtlTest 1.0 Type Library");
    CComPtr<ITypeInfo> plain;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kxatltest::kPlainClsid, &plain), S_OK);
    TYPEKIND kind = TKIND_MAX;
    EXPECT_EQ(lib->GetTypeInfoType(1, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
    CComPtr<ITypeInfo> missing;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IUnknown, &missing), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfo(2, &missing), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(missing);

    const struct {
        const char16_t* suffix;
        HRESULT expected;
    } cases[] = {
        {u"\\1", S_OK},
        {u"\\2", TYPE_E_UNSUPFORMAT},
        {u"\\3", TYPE_E_INVDATAREAD},
        {u"\\9", TYPE_E_CANTLOADLIBRARY},
    };
    for (const auto& c : cases) {
        CComPtr<ITypeLib> other;
        EXPECT_EQ(LoadTypeLib((kModulePath + c.suffix).c_str(), &other), c.expected) << kxplat::ToUtf8(c.suffix);
        EXPECT_EQ(other.p != nullptr, c.expected == S_OK);
    }
    CComPtr<ITypeLib> none;
    EXPECT_EQ(LoadTypeLib(u"/no/such/module.so", &none), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(Server, TypeLibraryRegistrationIsFoundByVersionAndRemovedOnlyAsFarAsItReaches)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLibEx(kModulePath.c_str(), REGKIND_REGISTER, &lib), S_OK);
    const std::u16string key = std::u16string(u"TypeLib\\") + kxatltest::kLibIdText;
    EXPECT_EQ(StringValue(key + u"\\1.0\\0\\win64"), KXATL_TEST_MODULE);
    EXPECT_FALSE(KeyExists(key + u"\\1.0\\HELPDIR"));

    CComPtr<ITypeLib> found, none;
    EXPECT_EQ(LoadRegTypeLib(kxatltest::kLibId, 1, 0, 1033, &found), S_OK);  // the neutral locale serves 1033
    EXPECT_EQ(LoadRegTypeLib(kxatltest::kLibId, 2, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(kxatltest::kLibId, 1, 1, 0, &none), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(kxatltest::kProvClsid, 1, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);

    // Another version keeps the LIBID key.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\2.0\\0\\win64").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &other, nullptr),
              0);
    RegCloseKey(other);
    ASSERT_EQ(UnRegisterTypeLib(kxatltest::kLibId, 1, 0, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(KeyExists(key + u"\\1.0"));
    EXPECT_TRUE(KeyExists(key + u"\\2.0"));
    EXPECT_EQ(UnRegisterTypeLib(kxatltest::kLibId, 1, 0, 0, SYS_WIN64), TYPE_E_REGISTRYACCESS);
    ASSERT_EQ(UnRegisterTypeLib(kxatltest::kLibId, 2, 0, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(KeyExists(key));
}

TEST(ServerLoad, AModulePathWithAQuoteIsRegisteredAsItIs)
{
    kxtest::TempMachine machine;
    const std::filesystem::path copy = machine.Folder() / "it's here" / "KXAtlTestModule.so";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(KXATL_TEST_MODULE, copy);
    HMODULE module = LoadLibraryW(kxplat::FromUtf8(copy.string()).c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    EXPECT_EQ(StringValue(std::u16string(u"CLSID\\") + kxatltest::kProvClsidText + u"\\InprocServer32"), copy.string());
    EXPECT_EQ(StringValue(std::u16string(u"TypeLib\\") + kxatltest::kLibIdText + u"\\1.0\\HELPDIR"),
              copy.parent_path().string());
    FreeLibrary(module);
}

TEST(ServerLoad, ACriticalSectionThatCannotBeInitialisedFailsTheLoad)
{
    kxtest::TempMachine machine;
    for (int skip : {0, 1}) {  // the COM module's, then the module's own
        kxplat::testing::FailCall("CComCriticalSection::Init", static_cast<DWORD>(E_OUTOFMEMORY), 1, skip);
        EXPECT_EQ(LoadLibraryW(kModulePath.c_str()), nullptr) << skip;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    }
    HMODULE module = LoadLibraryW(kModulePath.c_str());
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
}

}  // namespace
