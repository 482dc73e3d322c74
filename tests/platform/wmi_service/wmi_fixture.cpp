#include "wmi_fixture.h"

#include <algorithm>

#include "kxplat/libloaderapi.h"
#include "kxplat/winreg.h"
#include "kxplat/utf8.h"
#include "wmi/repo/repository.h"

namespace kxtest {
namespace {

const char16_t kSchema[] = uR"(
instance of __Win32Provider as $P { Name = "KxTestProv"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = $P; SupportsGet = TRUE; SupportsPut = TRUE;
    SupportsDelete = TRUE; SupportsEnumeration = TRUE; };
instance of __Win32Provider as $Q { Name = "KxTestQueryProv"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5002}"; };
instance of __InstanceProviderRegistration { Provider = $Q; SupportsEnumeration = TRUE;
    QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "KxTestBadProv"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5003}"; };
instance of __Win32Provider { Name = "KxTestMissing"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5004}"; };

class Test_Base { [key] string Name; uint32 Value; };
class Test_Static : Test_Base { string Extra; };
class Test_Sub : Test_Static { uint32 More; };
[dynamic, provider("KxTestProv")] class Test_Dyn : Test_Base {};
[dynamic, provider("KxTestProv")] class Test_Slow { [key] string Name; uint32 Value; };
[dynamic, provider("KxTestProv")] class Test_Partial { [key] string Name; uint32 Value; };
[dynamic, provider("KxTestProv")] class Test_Late { [key] string Name; uint32 Value; };
[dynamic, provider("KxTestProv")] class Test_Nested { [key] string Name; uint32 Count; };
[dynamic, provider("KxTestQueryProv")] class Test_Query { [key] string Name; uint32 Value; };
[dynamic, provider("KxTestQueryProv")] class Test_Refuse { [key] string Name; uint32 Value; };
[dynamic, provider("KxTestBadProv")] class Test_BadInit { [key] string Name; };
[dynamic, provider("KxTestMissing")] class Test_Missing { [key] string Name; };
[dynamic, provider("NoSuchProvider")] class Test_Unregistered { [key] string Name; };

instance of Test_Static { Name = "s1"; Value = 10; Extra = "x"; };
instance of Test_Static { Name = "s2"; Value = 20; };
instance of Test_Sub { Name = "u1"; Value = 30; More = 1; };
)";

}  // namespace

void RegisterServer(const CLSID& clsid, const std::string& file)
{
    OLECHAR id[40];
    StringFromGUID2(clsid, id, 40);
    std::u16string key = u"CLSID\\" + std::u16string(id) + u"\\InprocServer32";
    std::u16string value = kxplat::FromUtf8(file);
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              0);
    RegCloseKey(h);
}

std::u16string Text(IWbemClassObject* object, const char16_t* property)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(property, 0, &v, nullptr, nullptr)))
        return u"<absent>";
    std::u16string out;
    if (v.vt == VT_NULL)
        out = u"<null>";
    else if (v.vt == VT_BSTR)
        out = v.bstrVal;
    else if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)))
        out = v.bstrVal;
    VariantClear(&v);
    return out;
}

std::vector<std::u16string> Names(const Objects& objects)
{
    std::vector<std::u16string> names;
    for (const auto& o : objects)
        names.push_back(Text(o, u"Name"));
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT Drain(IEnumWbemClassObject* results, Objects* out)
{
    for (;;) {
        IWbemClassObject* batch[10];
        ULONG returned = 0;
        HRESULT hr = results->Next(static_cast<LONG>(WBEM_INFINITE), 10, batch, &returned);
        for (ULONG i = 0; i < returned; ++i)
            out->push_back(ComPtr<IWbemClassObject>::Adopt(batch[i]));
        if (hr != WBEM_S_NO_ERROR)
            return hr;
    }
}

kxplat::MachineConfig WmiTest::Config()
{
    kxplat::MachineConfig config;
    config.netbiosName = u"KXTEST";
    config.dnsHostName = u"kxtest";
    config.dnsDomain = u"example.org";
    return config;
}

WmiTest::WmiTest()
{
    auto& repository = kxplat::wmi::TheRepository();
    EXPECT_EQ(repository.CreateNamespace(u"root\\ZEL"), S_OK);
    kxplat::wmi::MofError error;
    EXPECT_EQ(repository.CompileMof(kSchema, "test.mof", u"root\\ZEL", &error), S_OK) << error.text;
    RegisterServer(kTestProviderClsid, KXTEST_PROVIDER);
    RegisterServer(kTestQueryProviderClsid, KXTEST_PROVIDER);
    RegisterServer(kTestBadInitClsid, KXTEST_PROVIDER);
    services_ = Connect(u"root\\ZEL");
}

WmiTest::~WmiTest()
{
    services_.Reset();
    kxplat::ShutdownWmiService();
}

ComPtr<IWbemServices> WmiTest::Connect(const char16_t* ns)
{
    ComPtr<IWbemLocator> locator;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    ComPtr<IWbemServices> services;
    if (locator) {
        EXPECT_EQ(locator->ConnectServer(Bstr(ns), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    }
    return services;
}

HRESULT WmiTest::Query(const char16_t* wql, Objects* out)
{
    ComPtr<IEnumWbemClassObject> results;
    HRESULT hr = services_->ExecQuery(Bstr(u"WQL"), Bstr(wql), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                      nullptr, &results);
    return FAILED(hr) ? hr : Drain(results, out);
}

HRESULT WmiTest::Enum(const char16_t* cls, LONG flags, Objects* out)
{
    ComPtr<IEnumWbemClassObject> results;
    HRESULT hr = services_->CreateInstanceEnum(Bstr(cls), flags | WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                               nullptr, &results);
    return FAILED(hr) ? hr : Drain(results, out);
}

TestProbe* WmiTest::Probe()
{
    HMODULE module = GetModuleHandleW(u"KxTestProv");
    auto probe = module ? reinterpret_cast<TestProbeProc>(GetProcAddress(module, "KxTestProbe")) : nullptr;
    return probe ? probe() : nullptr;
}

}  // namespace kxtest
