// The path-parser object (CLSID_WbemDefPath) as providers use it.
#include "kxplat/testing.h"
#include "wmi_fixture.h"

namespace kxtest {
namespace {

ComPtr<IWbemPath> Parse(const char16_t* text, HRESULT expected = S_OK)
{
    ComPtr<IWbemPath> path;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemPath,
                               reinterpret_cast<void**>(&path)),
              S_OK);
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, text), expected) << kxplat::ToUtf8(text);
    return path;
}

std::u16string GetText(IWbemPath* path, LONG flags)
{
    ULONG size = 0;
    EXPECT_EQ(path->GetText(flags, &size, nullptr), S_OK);
    std::u16string text(size, u'?');
    EXPECT_EQ(path->GetText(flags, &size, text.data()), S_OK);
    text.resize(size ? size - 1 : 0);
    return text;
}

TEST(WbemPath, InfoClassServerAndNamespaces)
{
    constexpr ULONGLONG kNative = WBEMPATH_INFO_NATIVE_PATH | WBEMPATH_INFO_V1_COMPLIANT;
    struct Case {
        const char16_t* text;
        ULONGLONG info;
        const char16_t* cls;  // null: no class part
        const char16_t* server;
        ULONG namespaces, keys;
    } cases[] = {
        {uR"(\\SRV\root\ZEL:KX_Fan.CreationClassName="KX_Fan",DeviceID="1")",
         kNative | WBEMPATH_INFO_HAS_MACHINE_NAME | WBEMPATH_INFO_PATH_HAD_SERVER | WBEMPATH_INFO_IS_INST_REF |
             WBEMPATH_INFO_IS_COMPOUND,
         u"KX_Fan", u"SRV", 2, 2},
        {uR"(KX_Fan.DeviceID="1")", kNative | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_IS_INST_REF, u"KX_Fan",
         nullptr, 0, 1},
        {uR"(root\ZEL:KX_Fan)", kNative | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_IS_CLASS_REF, u"KX_Fan",
         nullptr, 2, 0},
        {uR"(KX_Sys=@)",
         kNative | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_SINGLETON |
             WBEMPATH_INFO_CONTAINS_SINGLETON,
         u"KX_Sys", nullptr, 0, 0},
        {uR"(K="v")", kNative | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_HAS_IMPLIED_KEY,
         u"K", nullptr, 0, 1},
        {uR"(\\.\root\ZEL)",
         kNative | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_PATH_HAD_SERVER | WBEMPATH_INFO_SERVER_NAMESPACE_ONLY,
         nullptr, u".", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.text));
        ComPtr<IWbemPath> path = Parse(c.text);
        ULONGLONG info = 0;
        EXPECT_EQ(path->GetInfo(0, &info), S_OK);
        EXPECT_EQ(info, c.info);
        char16_t buffer[64];
        ULONG size = 64;
        if (c.cls) {
            EXPECT_EQ(path->GetClassName(&size, buffer), S_OK);
            EXPECT_EQ(std::u16string(buffer), c.cls);
            EXPECT_EQ(path->IsSameClassName(u"kx_FAN"), std::u16string(c.cls) == u"KX_Fan" ? TRUE : FALSE);
        } else {
            EXPECT_NE(path->GetClassName(&size, buffer), S_OK);
        }
        size = 64;
        if (c.server) {
            EXPECT_EQ(path->GetServer(&size, buffer), S_OK);
            EXPECT_EQ(std::u16string(buffer), c.server);
        } else {
            EXPECT_EQ(path->GetServer(&size, buffer), WBEM_E_NOT_AVAILABLE);
        }
        ULONG count = 99;
        EXPECT_EQ(path->GetNamespaceCount(&count), S_OK);
        EXPECT_EQ(count, c.namespaces);
        ComPtr<IWbemPathKeyList> keys;
        if (c.cls) {
            ASSERT_EQ(path->GetKeyList(&keys), S_OK);
            EXPECT_EQ(keys->GetCount(&count), S_OK);
            EXPECT_EQ(count, c.keys);
        } else {
            EXPECT_EQ(path->GetKeyList(&keys), WBEM_E_NOT_AVAILABLE);
        }
    }
}

TEST(WbemPath, TextForms)
{
    ComPtr<IWbemPath> path = Parse(uR"(//SRV/root/ZEL:KX_Fan.DeviceID="1",CreationClassName="KX_Fan")");
    const char16_t* rel = uR"(KX_Fan.CreationClassName="KX_Fan",DeviceID="1")";
    EXPECT_EQ(GetText(path, 0), std::u16string(uR"(root\ZEL:)") + rel);
    EXPECT_EQ(GetText(path, WBEMPATH_GET_SERVER_TOO), std::u16string(uR"(\\SRV\root\ZEL:)") + rel);
    EXPECT_EQ(GetText(path, WBEMPATH_GET_RELATIVE_ONLY), rel);
    EXPECT_EQ(GetText(path, WBEMPATH_GET_NAMESPACE_ONLY), uR"(root\ZEL)");
    EXPECT_EQ(GetText(path, WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY), uR"(\\SRV\root\ZEL)");
    EXPECT_EQ(GetText(path, WBEMPATH_GET_ORIGINAL), uR"(//SRV/root/ZEL:KX_Fan.DeviceID="1",CreationClassName="KX_Fan")");
    char16_t small[4];
    ULONG size = 4;
    EXPECT_EQ(path->GetText(WBEMPATH_GET_RELATIVE_ONLY, &size, small), WBEM_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, std::u16string_view(rel).size() + 1);
}

TEST(WbemPath, KeysAsWmiGivesThem)
{
    ComPtr<IWbemPath> path =
        Parse(uR"(X.A="q\"uo",B=5,C=-7,D=TRUE,E=4294967296,F="\\\\S\\root:Y.K=\"1\"",G=-9223372036854775808)");
    ComPtr<IWbemPathKeyList> keys;
    ASSERT_EQ(path->GetKeyList(&keys), S_OK);
    struct Case {
        const char16_t* name;
        VARTYPE vt;
        const char16_t* text;  // the value as text
        ULONG type;
    } cases[] = {
        {u"A", VT_BSTR, uR"(q"uo)", CIM_STRING},
        {u"B", VT_I4, u"5", CIM_SINT32},
        {u"C", VT_I4, u"-7", CIM_SINT32},
        {u"D", VT_BOOL, u"True", CIM_BOOLEAN},
        {u"E", VT_BSTR, u"4294967296", CIM_SINT64},
        {u"F", VT_BSTR, uR"(\\S\root:Y.K="1")", CIM_STRING},  // an embedded path is a string
        {u"G", VT_BSTR, u"-9223372036854775808", CIM_SINT64},
    };
    for (ULONG i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        char16_t name[8];
        ULONG size = 8, type = 0;
        VARIANT value;
        ASSERT_EQ(keys->GetKey2(i, 0, &size, name, &value, &type), S_OK);
        EXPECT_EQ(std::u16string(name), cases[i].name);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(value.vt, cases[i].vt);
        EXPECT_EQ(type, cases[i].type);
        ASSERT_EQ(VariantChangeType(&value, &value, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
        EXPECT_EQ(std::u16string(value.bstrVal), cases[i].text);
        VariantClear(&value);
    }
    ULONG size = 8;
    char16_t name[8];
    VARIANT value;
    EXPECT_EQ(keys->GetKey2(std::size(cases), 0, &size, name, &value, nullptr), WBEM_E_INVALID_PARAMETER);
}

TEST(WbemPath, NameBufferRules)
{
    ComPtr<IWbemPath> path = Parse(uR"(X.DeviceID="1")");
    ComPtr<IWbemPathKeyList> keys;
    ASSERT_EQ(path->GetKeyList(&keys), S_OK);
    char16_t name[16] = u"untouched";
    ULONG size = 0;
    EXPECT_EQ(keys->GetKey2(0, 0, &size, nullptr, nullptr, nullptr), S_OK);  // the size it needs
    EXPECT_EQ(size, 9u);
    size = 8;
    EXPECT_EQ(keys->GetKey2(0, 0, &size, name, nullptr, nullptr), WBEM_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::u16string(name), u"untouched");
    size = 9;
    EXPECT_EQ(keys->GetKey2(0, 0, &size, name, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"DeviceID");

    ComPtr<IWbemPath> implied = Parse(uR"(X="v")");
    ASSERT_EQ(implied->GetKeyList(&keys), S_OK);
    size = 16;
    EXPECT_EQ(keys->GetKey2(0, 0, &size, name, nullptr, nullptr), S_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(name[0], u'\0');
}

TEST(WbemPath, Refusals)
{
    Parse(uR"(X.Name=)", WBEM_E_INVALID_PARAMETER);
    Parse(uR"(X.Name="a" )", WBEM_E_INVALID_PARAMETER);
    ComPtr<IWbemPath> path = Parse(u"X.A=1");
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, nullptr), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(path->SetText(0, u"X"), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_RELATIVE, uR"(\\S\root:X)"), WBEM_E_INVALID_PARAMETER);
    ULONGLONG info = 0;
    EXPECT_EQ(path->GetInfo(0, &info), S_OK);
    EXPECT_TRUE(info & WBEMPATH_INFO_IS_INST_REF);  // a refused text leaves the path as it was
}

TEST(WbemPath, FaultInjection)
{
    ComPtr<IWbemPath> path = Parse(u"X.A=1");
    ComPtr<IWbemPathKeyList> keys;
    ULONG count;
    kxplat::testing::FailCall("IWbemPath::SetText", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    kxplat::testing::FailCall("IWbemPath::GetKeyList", static_cast<DWORD>(WBEM_E_FAILED));
    kxplat::testing::FailCall("IWbemPathKeyList::GetCount", static_cast<DWORD>(WBEM_E_UNEXPECTED));
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, u"X.A=1"), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(path->GetKeyList(&keys), WBEM_E_FAILED);
    ASSERT_EQ(path->GetKeyList(&keys), S_OK);
    EXPECT_EQ(keys->GetCount(&count), WBEM_E_UNEXPECTED);
    kxplat::testing::ClearFaults();
}

}  // namespace
}  // namespace kxtest
