// The service as clients see it: the locator, objects by path, enumeration of a class and
// its subclasses, WQL, writes and class enumeration.
#include "kxplat/testing.h"
#include "wmi_fixture.h"

namespace kxtest {
namespace {

using Names_ = std::vector<std::u16string>;

class Service : public WmiTest {};

TEST_F(Service, ConnectServerNamesTheNamespaceAnyWay)
{
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    struct Case {
        const char16_t* resource;
        HRESULT expected;
    } cases[] = {
        {uR"(root\ZEL)", S_OK},
        {uR"(ROOT\zel)", S_OK},
        {uR"(\\.\root\ZEL)", S_OK},
        {uR"(\\KXTEST\root\ZEL)", S_OK},
        {uR"(\\kxtest.example.org\root\ZEL)", S_OK},
        {u"//./root/ZEL", S_OK},
        {uR"(root\Nope)", WBEM_E_INVALID_NAMESPACE},
        {u"", WBEM_E_INVALID_NAMESPACE},
        {uR"(\\OTHER\root\ZEL)", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.resource));
        ComPtr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(Bstr(c.resource), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
                  c.expected);
        EXPECT_EQ(static_cast<bool>(services), c.expected == S_OK);
        if (services) {  // objects carry the namespace as it was created
            ComPtr<IWbemClassObject> cls;
            ASSERT_EQ(services->GetObject(Bstr(u"Test_Base"), 0, nullptr, &cls, nullptr), S_OK);
            EXPECT_EQ(Text(cls, u"__NAMESPACE"), uR"(root\ZEL)");
        }
    }
}

TEST_F(Service, GetObjectByPath)
{
    struct Case {
        const char16_t* path;
        HRESULT expected;
        const char16_t* pathProperty = nullptr;  // __PATH of what comes back
        const char16_t* value = nullptr;         // its Value
    } cases[] = {
        {u"Test_Static", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static)", u"<null>"},
        {uR"(Test_Static.Name="s1")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static.Name="s1")", u"10"},
        {uR"(test_static.NAME="s1")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static.Name="s1")", u"10"},
        {uR"(Test_Static="s2")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static.Name="s2")", u"20"},
        {uR"(\\.\root\zel:Test_Static.Name="s1")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static.Name="s1")", u"10"},
        {uR"(\\KXTEST\ROOT\ZEL:Test_Static.Name="s1")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Static.Name="s1")", u"10"},
        {uR"(Test_Base.Name="u1")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Sub.Name="u1")", u"30"},
        {uR"(Test_Dyn.Name="b")", S_OK, uR"(\\KXTEST\root\ZEL:Test_Dyn.Name="b")", u"2"},
        {uR"(Test_Dyn.Name="zz")", WBEM_E_NOT_FOUND},
        {u"NoSuchClass", WBEM_E_NOT_FOUND},
        {uR"(Test_Static.Bogus="s1")", WBEM_E_INVALID_OBJECT_PATH},
        {uR"(Test_Static.Name=)", WBEM_E_INVALID_OBJECT_PATH},
        {uR"(\\OTHER\root\ZEL:Test_Static)", WBEM_E_INVALID_OBJECT_PATH},
        {uR"(root\Nope:Test_Static)", WBEM_E_INVALID_NAMESPACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.path));
        ComPtr<IWbemClassObject> object;
        ASSERT_EQ(services_->GetObject(Bstr(c.path), 0, nullptr, &object, nullptr), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_FALSE(object);
            continue;
        }
        EXPECT_EQ(Text(object, u"__PATH"), c.pathProperty);
        EXPECT_EQ(Text(object, u"__SERVER"), u"KXTEST");
        EXPECT_EQ(Text(object, u"Value"), c.value);
    }
}

// A name read up to a NUL inside it would name something else: the whole BSTR is the name.
TEST_F(Service, NamesWithANulInsideAreRefusedWhole)
{
    auto withNul = [](std::u16string_view before, std::u16string_view after) {
        std::u16string text(before);
        text += u'\0';
        text += after;
        return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    };
    BSTR path = withNul(uR"(Test_Static.Name="s1")", u"junk");
    BSTR className = withNul(u"Test_Static", u"x");
    BSTR query = withNul(u"SELECT * FROM Test_Static", u" WHERE Name = 'none'");
    BSTR wql = SysAllocString(u"WQL");
    ComPtr<IWbemClassObject> object;
    EXPECT_EQ(services_->GetObject(path, 0, nullptr, &object, nullptr), WBEM_E_INVALID_OBJECT_PATH);
    EXPECT_FALSE(object);
    EXPECT_TRUE(FAILED(services_->GetObject(className, 0, nullptr, &object, nullptr)));
    ComPtr<IEnumWbemClassObject> results;
    EXPECT_TRUE(FAILED(services_->CreateInstanceEnum(className, 0, nullptr, &results)));
    EXPECT_TRUE(FAILED(services_->ExecQuery(wql, query, 0, nullptr, &results)));

    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    BSTR ns = withNul(uR"(root\ZEL)", u"zz");
    ComPtr<IWbemServices> services;
    EXPECT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
              WBEM_E_INVALID_NAMESPACE);
    for (BSTR b : {path, className, query, wql, ns})
        SysFreeString(b);
}

TEST_F(Service, DeepAndShallowEnumeration)
{
    struct Case {
        const char16_t* cls;
        LONG flags;
        Names_ names;
    } cases[] = {
        {u"Test_Base", 0, {u"a", u"b", u"c", u"s1", u"s2", u"u1"}},
        {u"Test_Base", WBEM_FLAG_SHALLOW, {}},
        {u"Test_Static", 0, {u"s1", u"s2", u"u1"}},
        {u"test_static", WBEM_FLAG_SHALLOW, {u"s1", u"s2"}},
        {u"Test_Dyn", 0, {u"a", u"b", u"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.cls));
        Objects objects;
        EXPECT_EQ(Enum(c.cls, c.flags, &objects), WBEM_S_FALSE);
        EXPECT_EQ(Names(objects), c.names);
    }
    ComPtr<IEnumWbemClassObject> results;
    EXPECT_EQ(services_->CreateInstanceEnum(Bstr(u"Nope"), 0, nullptr, &results), WBEM_E_INVALID_CLASS);
    EXPECT_FALSE(results);
    Objects none;
    EXPECT_EQ(Enum(u"Nope", 0, &none), WBEM_E_INVALID_CLASS);  // semi-synchronous: through Next
}

TEST_F(Service, ProviderObjectsAreDecoratedCopies)
{
    Objects objects;
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &objects), WBEM_S_FALSE);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(Text(objects[0], u"__NAMESPACE"), uR"(root\ZEL)");
    EXPECT_EQ(Text(objects[0], u"__RELPATH"), uR"(Test_Dyn.Name="a")");
    // A client's change stays in its copy.
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 99;
    ASSERT_EQ(objects[0]->Put(u"Value", 0, &v, 0), S_OK);
    Objects again;
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &again), WBEM_S_FALSE);
    EXPECT_EQ(Text(again[0], u"Value"), u"1");
}

TEST_F(Service, Queries)
{
    struct Case {
        const char16_t* wql;
        HRESULT expected;  // of the drained enumeration
        Names_ names;
    } cases[] = {
        {u"SELECT * FROM Test_Base WHERE Value > 5", WBEM_S_FALSE, {u"s1", u"s2", u"u1"}},
        {u"select * from TEST_BASE where Name = 'A' or Name like 'u%'", WBEM_S_FALSE, {u"a", u"u1"}},
        {u"SELECT * FROM Test_Dyn WHERE Value = 2", WBEM_S_FALSE, {u"b"}},
        {u"SELECT * FROM Test_Base WHERE __CLASS = 'Test_Sub'", WBEM_S_FALSE, {u"u1"}},
        {u"SELECT * FROM Test_Base WHERE __THIS ISA 'Test_Static'", WBEM_S_FALSE, {u"s1", u"s2", u"u1"}},
        {u"SELECT Name FROM Test_Dyn WHERE Value >= 2", WBEM_S_FALSE, {u"b", u"c"}},
        {u"SELECT * FROM Nope", WBEM_E_INVALID_CLASS, {}},
        {u"SELECT Bogus FROM Test_Base", WBEM_E_INVALID_QUERY, {}},
        {u"SELECT * FROM Test_Base WHERE More = 1", WBEM_E_INVALID_QUERY, {}},
        {u"SELEC * FROM Test_Base", WBEM_E_INVALID_QUERY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.wql));
        Objects objects;
        EXPECT_EQ(Query(c.wql, &objects), c.expected);
        EXPECT_EQ(Names(objects), c.names);
    }
    ComPtr<IEnumWbemClassObject> results;
    EXPECT_EQ(services_->ExecQuery(Bstr(u"SQL"), Bstr(u"SELECT * FROM Test_Base"), 0, nullptr, &results),
              WBEM_E_INVALID_QUERY_TYPE);
    EXPECT_EQ(services_->ExecQuery(Bstr(u"WQL"), Bstr(u"SELECT * FROM Nope"), 0, nullptr, &results),
              WBEM_E_INVALID_CLASS);  // synchronous: from ExecQuery itself
}

TEST_F(Service, PropertyListsKeepKeysForThePath)
{
    struct Case {
        const char16_t* wql;
        const char16_t* value;  // Value of the result
        const char16_t* path;   // and its __PATH
    } cases[] = {
        {u"SELECT Name FROM Test_Dyn WHERE Name = 'a'", u"<absent>", uR"(\\KXTEST\root\ZEL:Test_Dyn.Name="a")"},
        {u"SELECT Value, __PATH FROM Test_Dyn WHERE Name = 'a'", u"1", uR"(\\KXTEST\root\ZEL:Test_Dyn.Name="a")"},
        {u"SELECT __Path FROM Test_Static WHERE Name = 's1'", u"<absent>", uR"(\\KXTEST\root\ZEL:Test_Static.Name="s1")"},
        {u"SELECT Value FROM Test_Static WHERE Name = 's1'", u"10", u"<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.wql));
        Objects objects;
        ASSERT_EQ(Query(c.wql, &objects), WBEM_S_FALSE);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(Text(objects[0], u"Value"), c.value);
        EXPECT_EQ(Text(objects[0], u"__PATH"), c.path);
        EXPECT_EQ(Text(objects[0], u"__CLASS"), std::u16string(c.wql).find(u"Dyn") != std::u16string::npos
                                                   ? u"Test_Dyn"
                                                   : u"Test_Static");
    }
}

TEST_F(Service, MetaClassQueries)
{
    Objects objects;
    ASSERT_EQ(Query(uR"(SELECT * FROM meta_class WHERE __CLASS = "Test_Static")", &objects), WBEM_S_FALSE);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(Text(objects[0], u"__PATH"), uR"(\\KXTEST\root\ZEL:Test_Static)");
    EXPECT_EQ(Text(objects[0], u"__SERVER"), u"KXTEST");
    EXPECT_EQ(Text(objects[0], u"__GENUS"), u"1");
    objects.clear();
    ASSERT_EQ(Query(u"SELECT * FROM meta_class WHERE __SUPERCLASS = 'Test_Base'", &objects), WBEM_S_FALSE);
    std::vector<std::u16string> classes;
    for (auto& o : objects)
        classes.push_back(Text(o, u"__CLASS"));
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, (Names_{u"Test_Dyn", u"Test_Static"}));
    objects.clear();
    EXPECT_EQ(Query(uR"(SELECT * FROM meta_class WHERE __CLASS = "Nope")", &objects), WBEM_S_FALSE);
    EXPECT_TRUE(objects.empty());
}

TEST_F(Service, QueriesThroughProviders)
{
    Objects objects;
    ASSERT_EQ(Query(u"SELECT * FROM Test_Dyn WHERE Value = 3", &objects), WBEM_S_FALSE);
    ASSERT_NE(Probe(), nullptr);
    EXPECT_EQ(Probe()->execQueryCalls, 0);  // not registered for queries: enumerated, filtered here
    objects.clear();
    ASSERT_EQ(Query(u"SELECT * FROM Test_Query WHERE Value = 2", &objects), WBEM_S_FALSE);
    EXPECT_EQ(Names(objects), Names_{u"b"});  // the provider gave all three; the service filtered
    EXPECT_EQ(Probe()->execQueryCalls, 1);
    int enums = Probe()->enumCalls;
    objects.clear();
    ASSERT_EQ(Query(u"SELECT Name FROM Test_Refuse WHERE Value < 3", &objects), WBEM_S_FALSE);
    EXPECT_EQ(Names(objects), (Names_{u"a", u"b"}));  // refused, so enumerated instead
    EXPECT_EQ(Probe()->execQueryCalls, 2);
    EXPECT_EQ(Probe()->enumCalls, enums + 1);
}

TEST_F(Service, WritesToTheRepositoryAndToProviders)
{
    ComPtr<IWbemClassObject> cls, instance;
    ASSERT_EQ(services_->GetObject(Bstr(u"Test_Static"), 0, nullptr, &cls, nullptr), S_OK);
    ASSERT_EQ(cls->SpawnInstance(0, &instance), S_OK);
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"s3");
    ASSERT_EQ(instance->Put(u"Name", 0, &v, 0), S_OK);
    VariantClear(&v);
    EXPECT_EQ(services_->PutInstance(instance, WBEM_FLAG_UPDATE_ONLY, nullptr, nullptr), WBEM_E_NOT_FOUND);
    EXPECT_EQ(services_->PutInstance(instance, WBEM_FLAG_CREATE_ONLY, nullptr, nullptr), S_OK);
    EXPECT_EQ(services_->PutInstance(instance, WBEM_FLAG_CREATE_ONLY, nullptr, nullptr), WBEM_E_ALREADY_EXISTS);
    ComPtr<IWbemClassObject> found;
    EXPECT_EQ(services_->GetObject(Bstr(uR"(Test_Static.Name="s3")"), 0, nullptr, &found, nullptr), S_OK);
    EXPECT_EQ(services_->DeleteInstance(Bstr(uR"(Test_Static.Name="s3")"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(services_->DeleteInstance(Bstr(uR"(Test_Static.Name="s3")"), 0, nullptr, nullptr), WBEM_E_NOT_FOUND);

    // A dynamic class's instances go to its provider.
    ASSERT_EQ(services_->GetObject(Bstr(u"Test_Dyn"), 0, nullptr, &cls, nullptr), S_OK);
    ASSERT_EQ(cls->SpawnInstance(0, &instance), S_OK);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"d");
    ASSERT_EQ(instance->Put(u"Name", 0, &v, 0), S_OK);
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = 4;
    ASSERT_EQ(instance->Put(u"Value", 0, &v, 0), S_OK);
    EXPECT_EQ(services_->PutInstance(instance, 0, nullptr, nullptr), S_OK);
    Objects objects;
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &objects), WBEM_S_FALSE);
    EXPECT_EQ(Names(objects), (Names_{u"a", u"b", u"c", u"d"}));
    EXPECT_EQ(services_->DeleteInstance(Bstr(uR"(Test_Dyn.Name="d")"), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(services_->DeleteInstance(Bstr(uR"(Test_Dyn.Name="d")"), 0, nullptr, nullptr), WBEM_E_NOT_FOUND);
}

TEST_F(Service, ClassEnumeration)
{
    auto classes = [&](const char16_t* super, LONG flags) {
        ComPtr<IEnumWbemClassObject> results;
        Names_ names;
        EXPECT_EQ(services_->CreateClassEnum(super ? Bstr(super) : nullptr, flags, nullptr, &results), S_OK);
        Objects objects;
        EXPECT_EQ(Drain(results, &objects), WBEM_S_FALSE);
        for (auto& o : objects)
            names.push_back(Text(o, u"__CLASS"));
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(classes(u"Test_Base", 0), (Names_{u"Test_Dyn", u"Test_Static", u"Test_Sub"}));
    EXPECT_EQ(classes(u"Test_Base", WBEM_FLAG_SHALLOW), (Names_{u"Test_Dyn", u"Test_Static"}));
    Names_ top = classes(nullptr, WBEM_FLAG_SHALLOW);
    EXPECT_NE(std::find(top.begin(), top.end(), u"Test_Base"), top.end());
    EXPECT_EQ(std::find(top.begin(), top.end(), u"Test_Static"), top.end());
    ComPtr<IEnumWbemClassObject> results;
    EXPECT_EQ(services_->CreateClassEnum(Bstr(u"Nope"), 0, nullptr, &results), WBEM_E_INVALID_CLASS);
}

TEST_F(Service, FaultInjection)
{
    kxplat::testing::FailCall("IWbemLocator::ConnectServer", static_cast<DWORD>(WBEM_E_ACCESS_DENIED));
    kxplat::testing::FailCall("IWbemServices::ExecQuery", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    ComPtr<IWbemServices> services;
    EXPECT_EQ(locator->ConnectServer(Bstr(uR"(root\ZEL)"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
              WBEM_E_ACCESS_DENIED);
    Objects objects;
    EXPECT_EQ(Query(u"SELECT * FROM Test_Base", &objects), WBEM_E_OUT_OF_MEMORY);
}

}  // namespace
}  // namespace kxtest
