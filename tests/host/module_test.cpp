// The library loaded as WMI loads it: its class objects and lock count, the log lines that
// frame each load, its self-registration and its type library.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "class_table.h"
#include "host_fixture.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/testing.h"
#include "kxplat/testing_clock.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "platform/atl/registry_view.h"

namespace {

using kxatltest::Dump;
using kxatltest::KeyExists;
using kxatltest::StringValue;

constexpr SYSTEMTIME kTime{2026, 3, 6, 7, 14, 5, 9, 42};

std::string Utf8(std::u16string_view text)
{
    return kxplat::ToUtf8(std::u16string(text));
}

std::u16string ClsidText(const CLSID& clsid)
{
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return text;
}

// The library, loaded by its platform name on a machine of the test's own, the clock stopped.
class Library : public ::testing::Test {
protected:
    Library() { kxplat::testing::SetFixedLocalTime(&kTime); }
    ~Library() override
    {
        Unload();
        kxplat::testing::SetFixedLocalTime(nullptr);
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Load()); }

    void Load()
    {
        module = LoadLibraryW(u"KXWmiSensor.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
        canUnloadNow = Export<HRESULT (*)()>("DllCanUnloadNow");
        registerServer = Export<HRESULT (*)()>("DllRegisterServer");
        unregisterServer = Export<HRESULT (*)()>("DllUnregisterServer");
        ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer && Export<void*>("DllMain"));
    }
    void Unload()
    {
        if (module)
            FreeLibrary(std::exchange(module, nullptr));
    }

    template <class F>
    F Export(const char* name)
    {
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }

    CComPtr<IClassFactory> Factory(const CLSID& clsid)
    {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        return factory;
    }

    std::string LogText() const
    {
        return kxtest::ReadBytes(machine.OnDriveC("Windows/system32/wbem/logs/KXWBEMServer.log"));
    }

    kxtest::TempMachine machine;
    HMODULE module = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
};

TEST_F(Library, EachClassHasOneCachedFactoryAndOtherClsidsNone)
{
    std::set<IUnknown*> factories;
    for (const ClassRow& row : kClassRows) {
        CComPtr<IClassFactory> factory = Factory(row.clsid);
        CComPtr<IUnknown> again;
        ASSERT_EQ(getClassObject(row.clsid, IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(factory.p), again.p) << Utf8(row.providerClass);
        factories.insert(again.p);
    }
    EXPECT_EQ(factories.size(), kClassCount);

    EXPECT_EQ(getClassObject(kClassRows[0].clsid, IID_IClassFactory, nullptr), E_POINTER);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kLibId, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
}

// Every row of the class table builds its provider.
TEST_F(Library, CreatorsRefuseAggregationAndANullPointerAndBuildEveryProvider)
{
    for (const ClassRow& row : kClassRows) {
        CComPtr<IClassFactory> factory = Factory(row.clsid);
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &made), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWbemServices, nullptr), E_POINTER);
        made = reinterpret_cast<void*>(1);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWbemServices, &made), S_OK) << Utf8(row.providerClass);
        factory.Release();
        EXPECT_EQ(canUnloadNow(), S_FALSE) << "a live provider object keeps the library";
        static_cast<IWbemServices*>(made)->Release();
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(Library, CanUnloadNowOnlyWithoutAHeldFactoryOrAServerLock)
{
    EXPECT_EQ(canUnloadNow(), S_OK);
    CComPtr<IClassFactory> fan = Factory(kClassRows[ClassRowIndex(u"CKXFanProv")].clsid);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    CComPtr<IClassFactory> meter = Factory(kClassRows[ClassRowIndex(u"CKXPowerMeterProv")].clsid);
    fan.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(meter->LockServer(TRUE), S_OK);
    meter.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // the server lock alone
    Factory(kClassRows[0].clsid)->LockServer(FALSE);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(Library, TheLogFramesEveryLoadAtInformation)
{
    Unload();
    ASSERT_NO_FATAL_FAILURE(Load());
    Unload();
    const std::string loaded = "03/07/2026 14:05:09.042 [Information] "
                               "KXWmiSensor.DLL!CKXWmiSensorModule::CKXWmiSensorModule| DLL is loaded.\r\n";
    const std::string unloaded = "03/07/2026 14:05:09.042 [Information] "
                                 "KXWmiSensor.DLL!CKXWmiSensorModule::~CKXWmiSensorModule| DLL is unloaded.\r\n";
    // UTF-16LE without a byte-order mark.
    EXPECT_EQ(LogText(), kxtest::Utf16le(loaded + unloaded + loaded + unloaded));
}

TEST(LibraryLoad, ACriticalSectionThatCannotBeInitialisedFailsTheLoad)
{
    kxtest::TempMachine machine;
    for (int skip : {0, 1}) {  // the COM module's, then the module's own
        kxplat::testing::FailCall("CComCriticalSection::Init", static_cast<DWORD>(E_OUTOFMEMORY), 1, skip);
        EXPECT_EQ(LoadLibraryW(u"KXWmiSensor.dll"), nullptr) << skip;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    }
    HMODULE module = LoadLibraryW(u"KXWmiSensor.dll");
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
}

// What registration writes for every row, and for one row every key and value exactly.
void ExpectRegistered()
{
    const std::string libid = Utf8(kLibIdText);
    for (const ClassRow& row : kClassRows) {
        SCOPED_TRACE(Utf8(row.providerClass));
        const std::string friendly = Utf8(row.providerClass) + " Object";
        const std::u16string clsid = ClsidText(row.clsid), key = u"CLSID\\" + clsid;
        EXPECT_EQ(StringValue(row.progId), friendly);
        EXPECT_EQ(StringValue(std::u16string(row.progId) + u"\\CLSID"), Utf8(clsid));
        EXPECT_EQ(StringValue(row.viProgId), friendly);
        EXPECT_EQ(StringValue(std::u16string(row.viProgId) + u"\\CLSID"), Utf8(clsid));
        EXPECT_EQ(StringValue(std::u16string(row.viProgId) + u"\\CurVer"), Utf8(row.progId));
        EXPECT_EQ(StringValue(key), friendly);
        EXPECT_EQ(StringValue(key + u"\\ProgID"), Utf8(row.progId));
        EXPECT_EQ(StringValue(key + u"\\VersionIndependentProgID"), Utf8(row.viProgId));
        EXPECT_EQ(StringValue(key + u"\\InprocServer32"), KXWMISENSOR_MODULE);
        EXPECT_EQ(StringValue(key + u"\\InprocServer32", u"ThreadingModel"), "both");
        EXPECT_EQ(StringValue(key, u"AppID"), libid);
        EXPECT_EQ(StringValue(key + u"\\TypeLib"), libid);
        EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    }

    const std::string c = "CLSID\\{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}";
    EXPECT_EQ(Dump(kxplat::FromUtf8(c)), (std::vector<std::string>{
                                             c,
                                             c + " [AppID] s:" + libid,
                                             c + " [] s:CKXFanProv Object",
                                             c + "\\InprocServer32",
                                             c + "\\InprocServer32 [ThreadingModel] s:both",
                                             c + "\\InprocServer32 [] s:" KXWMISENSOR_MODULE,
                                             c + "\\ProgID",
                                             c + "\\ProgID [] s:KXWmiSensor.KXFanProv.1",
                                             c + "\\Programmable",
                                             c + "\\TypeLib",
                                             c + "\\TypeLib [] s:" + libid,
                                             c + "\\VersionIndependentProgID",
                                             c + "\\VersionIndependentProgID [] s:KXWmiSensor.KXFanProv",
                                         }));
    EXPECT_EQ(Dump(u"KXWmiSensor.KXFanProv.1"),
              (std::vector<std::string>{"KXWmiSensor.KXFanProv.1", "KXWmiSensor.KXFanProv.1 [] s:CKXFanProv Object",
                                        "KXWmiSensor.KXFanProv.1\\CLSID",
                                        "KXWmiSensor.KXFanProv.1\\CLSID [] s:{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}"}));
    EXPECT_EQ(Dump(u"KXWmiSensor.KXFanProv"),
              (std::vector<std::string>{"KXWmiSensor.KXFanProv", "KXWmiSensor.KXFanProv [] s:CKXFanProv Object",
                                        "KXWmiSensor.KXFanProv\\CLSID",
                                        "KXWmiSensor.KXFanProv\\CLSID [] s:{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}",
                                        "KXWmiSensor.KXFanProv\\CurVer",
                                        "KXWmiSensor.KXFanProv\\CurVer [] s:KXWmiSensor.KXFanProv.1"}));
    // Row 43 alone has a ProgID that is not its version-independent one plus ".1".
    EXPECT_EQ(StringValue(u"KXWmiSensor.KXSystemPhysicalPowerSupplyProv\\CurVer"),
              "KXWmiSensor.KXSystemPhysPowSupplyProv.1");

    EXPECT_EQ(Dump(u"AppID\\" + std::u16string(kLibIdText)),
              (std::vector<std::string>{"AppID\\" + libid, "AppID\\" + libid + " [] s:KXWmiSensor"}));
    EXPECT_EQ(Dump(u"AppID\\KXWmiSensor.DLL"),
              (std::vector<std::string>{"AppID\\KXWmiSensor.DLL", "AppID\\KXWmiSensor.DLL [AppID] s:" + libid}));
    const std::u16string typelib = u"TypeLib\\" + std::u16string(kLibIdText) + u"\\1.0";
    EXPECT_EQ(StringValue(typelib), "KXWmiSensor 1.0 Type Library");
    EXPECT_EQ(StringValue(typelib + u"\\409\\win64"), KXWMISENSOR_MODULE);
}

TEST_F(Library, RegistrationWritesTheAppIdEveryClassAndTheTypeLibrary)
{
    ASSERT_EQ(registerServer(), S_OK);
    ExpectRegistered();
}

TEST_F(Library, RegisteringTwiceLeavesTheSameKeys)
{
    ASSERT_EQ(registerServer(), S_OK);
    const std::vector<std::string> once = Dump(u"");
    HKEY stray = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + ClsidText(kClassRows[0].clsid) + u"\\Stray").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &stray, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stray);
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(Dump(u""), once);  // the class key is written from scratch
}

TEST_F(Library, UnregistrationRemovesWhatRegistrationWroteButTheSharedKeys)
{
    const std::vector<std::string> before = Dump(u"");
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(unregisterServer(), S_OK);
    int gone = 0;
    for (const ClassRow& row : kClassRows)
        for (const std::u16string& key : {u"CLSID\\" + ClsidText(row.clsid), std::u16string(row.progId),
                                          std::u16string(row.viProgId)}) {
            EXPECT_FALSE(KeyExists(key)) << Utf8(key);
            ++gone;
        }
    EXPECT_EQ(gone, 3 * 45);
    EXPECT_FALSE(KeyExists(u"AppID\\" + std::u16string(kLibIdText)));
    EXPECT_FALSE(KeyExists(u"AppID\\KXWmiSensor.DLL"));
    EXPECT_FALSE(KeyExists(u"TypeLib\\" + std::u16string(kLibIdText)));
    EXPECT_TRUE(KeyExists(u"CLSID"));
    EXPECT_TRUE(KeyExists(u"AppID"));

    // Nothing else is left behind but the shared keys (TypeLib is the platform's).
    const auto shared = [](const std::string& key) {
        return key == "\\CLSID" || key == "\\AppID" || key == "\\TypeLib";
    };
    std::vector<std::string> after = Dump(u""), expected = before;
    std::erase_if(after, shared);
    std::erase_if(expected, shared);
    EXPECT_EQ(after, expected);
}

TEST_F(Library, RegistrationKeepsTheThreadLocale)
{
    ASSERT_TRUE(SetThreadLocale(1031));
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 1031u);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 1031u);
}

TEST_F(Library, TheFirstFailingRegistryCallStopsRegistrationWithItsError)
{
    // The AppID script's two values and the first class's twelve get through; the second
    // class's first value does not.
    kxplat::testing::FailCall("RegSetValueExW", ERROR_ACCESS_DENIED, 1, 14);
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kxplat::testing::FaultsFired("RegSetValueExW"), 1);
    EXPECT_TRUE(KeyExists(u"CLSID\\" + ClsidText(kClassRows[0].clsid)));
    EXPECT_FALSE(KeyExists(u"CLSID\\" + ClsidText(kClassRows[1].clsid)));
    EXPECT_FALSE(KeyExists(u"TypeLib\\" + std::u16string(kLibIdText)));

}

TEST_F(Library, AKeyThatCannotBeCreatedStopsRegistrationBeforeAnyClass)
{
    kxplat::testing::FailCall("RegCreateKeyExW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(KeyExists(u"AppID\\KXWmiSensor.DLL"));
    EXPECT_FALSE(KeyExists(u"CLSID\\" + ClsidText(kClassRows[0].clsid)));
}

TEST_F(Library, TheTypeLibraryHoldsOneCoclassPerClassInTableOrder)
{
    ASSERT_EQ(registerServer(), S_OK);
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 1033, &lib), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, kLibId);
    EXPECT_EQ(libAttr->lcid, 1033u);
    EXPECT_EQ(libAttr->syskind, SYS_WIN64);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(libAttr);
    CComBSTR name, doc;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_TRUE(name == u"KXWmiSensor");
    EXPECT_TRUE(doc == u"KXWmiSensor 1.0 Type Library");

    ASSERT_EQ(lib->GetTypeInfoCount(), kClassCount);
    for (UINT i = 0; i < kClassCount; ++i) {
        const ClassRow& row = kClassRows[i];
        SCOPED_TRACE(Utf8(row.providerClass));
        CComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfo(i, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, row.clsid);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FAGGREGATABLE);
        EXPECT_EQ(attr->wMajorVerNum, 1);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        EXPECT_EQ(attr->cImplTypes, 1);
        info->ReleaseTypeAttr(attr);
        CComBSTR coclass, help;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &coclass, &help, nullptr, nullptr), S_OK);
        EXPECT_TRUE(coclass == row.providerClass);
        EXPECT_TRUE(help == row.helpString);
        INT implFlags = 0;
        HREFTYPE ref = 0;
        ASSERT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
        EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
        CComPtr<ITypeInfo> unknown;
        ASSERT_EQ(info->GetRefTypeInfo(ref, &unknown), S_OK);
        ASSERT_EQ(unknown->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, IID_IUnknown);
        unknown->ReleaseTypeAttr(attr);
    }
}

}  // namespace
