#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cim_support.h"
#include "kxplat/testing.h"

namespace {

using namespace cimtest;
using kxplat::ComPtr;

class CimObject : public ::testing::Test {
protected:
    void TearDown() override { kxplat::testing::ClearFaults(); }

    ComPtr<IWbemClassObject> FanClass() { return NewClassObject(schema.fan, kScope); }

    // An instance of KX_Fan with both keys given.
    ComPtr<IWbemClassObject> Fan(std::u16string_view id = u"Fan 1", std::u16string_view name = u"n")
    {
        ComPtr<IWbemClassObject> inst;
        EXPECT_EQ(FanClass()->SpawnInstance(0, &inst), S_OK);
        Put(inst, u"DeviceID", Bstr(id));
        Put(inst, u"Name", Bstr(name));
        return inst;
    }

    static HRESULT Put(IWbemClassObject* o, const char16_t* name, VARIANT v, CIMTYPE type = 0)
    {
        HRESULT hr = o->Put(name, 0, &v, type);
        VariantClear(&v);
        return hr;
    }

    // "I4:5" or "NULL", with the CIM type and flavour, or the failure.
    static std::string Get(IWbemClassObject* o, const char16_t* name, CIMTYPE* type = nullptr, LONG* flavor = nullptr)
    {
        Var v;
        HRESULT hr = o->Get(name, 0, &v, type, flavor);
        return hr == S_OK ? Describe(v.v) : "hr " + std::to_string(hr);
    }

    static std::vector<std::u16string> Names(IWbemClassObject* o, LONG flags, const char16_t* qualifier = nullptr,
                                             VARIANT* value = nullptr)
    {
        SAFEARRAY* names = nullptr;
        EXPECT_EQ(o->GetNames(qualifier, flags, value, &names), S_OK) << flags;
        return names ? Strings(names) : std::vector<std::u16string>();
    }

    Schema schema;
};

using Strs = std::vector<std::u16string>;

TEST_F(CimObject, SystemPropertiesOfAnInstanceComeFromItsClassKeysAndScope)
{
    auto inst = Fan(u"Fan \"1\"", u"a\\b");
    struct Row {
        const char16_t* name;
        std::string value;
        CIMTYPE type;
    };
    const std::string relpath = R"(BSTR:KX_Fan.DeviceID="Fan \"1\"",Name="a\\b")";
    const std::vector<Row> rows = {
        {u"__GENUS", "I4:2", CIM_SINT32},
        {u"__CLASS", "BSTR:KX_Fan", CIM_STRING},
        {u"__SUPERCLASS", "BSTR:KX_Element", CIM_STRING},
        {u"__DYNASTY", "BSTR:KX_Element", CIM_STRING},
        {u"__RELPATH", relpath, CIM_STRING},
        {u"__PATH", R"(BSTR:\\SRV\root\ZEL:)" + relpath.substr(5), CIM_STRING},
        {u"__SERVER", "BSTR:SRV", CIM_STRING},
        {u"__NAMESPACE", "BSTR:root\\ZEL", CIM_STRING},
        {u"__DERIVATION", "ARRAY{BSTR:KX_Element}", CIM_STRING | CIM_FLAG_ARRAY},
        {u"__PROPERTY_COUNT", "I4:8", CIM_SINT32},
        {u"__relpath", relpath, CIM_STRING},
    };
    for (const Row& r : rows) {
        CIMTYPE type = 0;
        LONG flavor = -1;
        EXPECT_EQ(Get(inst, r.name, &type, &flavor), r.value) << Utf8(r.name);
        EXPECT_EQ(type, r.type) << Utf8(r.name);
        EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_SYSTEM) << Utf8(r.name);
    }
    EXPECT_EQ(Put(inst, u"__CLASS", Bstr(u"Other")), WBEM_E_READ_ONLY);
    EXPECT_EQ(Put(inst, u"__RELPATH", Null()), WBEM_E_READ_ONLY);
}

TEST_F(CimObject, SystemPropertiesOfClassesAndIncompleteInstances)
{
    auto cls = FanClass();
    EXPECT_EQ(Get(cls, u"__GENUS"), "I4:1");
    EXPECT_EQ(Get(cls, u"__RELPATH"), "BSTR:KX_Fan");
    EXPECT_EQ(Get(cls, u"__PATH"), R"(BSTR:\\SRV\root\ZEL:KX_Fan)");
    auto root = NewClassObject(schema.element, kScope);
    EXPECT_EQ(Get(root, u"__SUPERCLASS"), "NULL");
    EXPECT_EQ(Get(root, u"__DYNASTY"), "BSTR:KX_Element");
    EXPECT_EQ(Get(root, u"__DERIVATION"), "ARRAY{}");

    ComPtr<IWbemClassObject> inst;
    ASSERT_EQ(cls->SpawnInstance(0, &inst), S_OK);
    Put(inst, u"DeviceID", Bstr(u"Fan 1"));  // Name, the other key, stays null
    EXPECT_EQ(Get(inst, u"__RELPATH"), "NULL");
    EXPECT_EQ(Get(inst, u"__PATH"), "NULL");
    EXPECT_EQ(Get(inst, u"__SERVER"), "BSTR:SRV");

    auto unscoped = NewInstanceObject(InstanceData::Spawn(schema.fan), {});
    Put(unscoped, u"DeviceID", Bstr(u"x"));
    Put(unscoped, u"Name", Bstr(u"y"));
    EXPECT_EQ(Get(unscoped, u"__RELPATH"), R"(BSTR:KX_Fan.DeviceID="x",Name="y")");
    EXPECT_EQ(Get(unscoped, u"__PATH"), "NULL");
    EXPECT_EQ(Get(unscoped, u"__SERVER"), "NULL");
}

TEST(CimRelativePath, KeysInCaseBlindOrderWithTheirValuesFormatted)
{
    auto cls = std::make_shared<ClassDef>();
    cls->name = u"C";
    cls->properties = {Prop(u"beta", CIM_SINT32, u"C", true), Prop(u"Alpha", CIM_STRING, u"C", true),
                       Prop(u"Gamma", CIM_UINT64, u"C", true), Prop(u"delta", CIM_BOOLEAN, u"C", true),
                       Prop(u"Plain", CIM_STRING, u"C")};
    InstanceData d = InstanceData::Spawn(cls);
    EXPECT_EQ(d.RelativePath(), u"") << "keys without values";
    const CimValue values[] = {CimValue::Signed(CIM_SINT32, -5), CimValue::Text(CIM_STRING, u"q\"\\"),
                               CimValue::Unsigned(CIM_UINT64, UINT64_MAX), CimValue::Boolean(true),
                               CimValue::Text(CIM_STRING, u"z")};
    for (size_t i = 0; i < std::size(values); ++i)
        d.Set(i, values[i]);
    EXPECT_EQ(d.RelativePath(), uR"(C.Alpha="q\"\\",beta=-5,delta=TRUE,Gamma=18446744073709551615)");

    auto keyless = std::make_shared<ClassDef>();
    keyless->name = u"Single";
    keyless->properties = {Prop(u"Value", CIM_UINT32, u"Single")};
    EXPECT_EQ(InstanceData::Spawn(keyless).RelativePath(), u"Single=@");
}

TEST_F(CimObject, PutRefusesUnknownAndMistypedPropertiesAndKeepsTheValue)
{
    auto inst = Fan();
    EXPECT_EQ(Put(inst, u"Speed", I4(65535)), S_OK);
    EXPECT_EQ(Put(inst, u"NoSuch", I4(1)), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Put(inst, u"Speed", I4(1), CIM_UINT16), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(Put(inst, u"Speed", Bstr(u"1")), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(Get(inst, u"Speed"), "I4:65535");
    EXPECT_EQ(Put(inst, u"SPEED", I4(-1), CIM_UINT32), S_OK) << "the property's own type may be named";
    CIMTYPE type = 0;
    LONG flavor = -1;
    EXPECT_EQ(Get(inst, u"speed", &type, &flavor), "I4:-1");
    EXPECT_EQ(type, CIM_UINT32);
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_LOCAL);
    EXPECT_EQ(Get(inst, u"Caption", nullptr, &flavor), "BSTR:cap");
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_PROPAGATED);

    EXPECT_EQ(Put(inst, u"Big", Bstr(u"18446744073709551615")), S_OK);
    EXPECT_EQ(Get(inst, u"Big"), "BSTR:18446744073709551615");
    EXPECT_EQ(Put(inst, u"Levels", ArrayOf(VT_I4, {})), S_OK);
    EXPECT_EQ(Get(inst, u"Levels"), "ARRAY{}");
    EXPECT_EQ(inst->Put(u"Active", 0, nullptr, 0), S_OK) << "a null VARIANT pointer puts null";
    EXPECT_EQ(Get(inst, u"Active"), "NULL");
    EXPECT_EQ(Get(inst, u"NoSuch"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    EXPECT_EQ(inst->Get(nullptr, 0, nullptr, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
}

TEST_F(CimObject, InjectedFaultsFailTheChosenCall)
{
    auto cls = FanClass();
    kxplat::testing::FailCall("IWbemClassObject::SpawnInstance", WBEM_E_OUT_OF_MEMORY, 1, 2);
    ComPtr<IWbemClassObject> a, b, c, d;
    EXPECT_EQ(cls->SpawnInstance(0, &a), S_OK);
    EXPECT_EQ(cls->SpawnInstance(0, &b), S_OK);
    EXPECT_EQ(cls->SpawnInstance(0, &c), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(cls->SpawnInstance(0, &d), S_OK);
    kxplat::testing::FailCall("IWbemClassObject::Put", WBEM_E_FAILED);
    EXPECT_EQ(Put(a, u"Speed", I4(5)), WBEM_E_FAILED);
    EXPECT_EQ(Get(a, u"Speed"), "I4:100") << "a failed Put changes nothing";
    kxplat::testing::FailCall("IWbemClassObject::Get", WBEM_E_NOT_FOUND);
    EXPECT_EQ(Get(a, u"Speed"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    EXPECT_EQ(kxplat::testing::FaultsFired("IWbemClassObject::Get"), 1);
}

TEST_F(CimObject, GetNamesFiltersByOriginKindAndQualifier)
{
    auto inst = Fan();
    const Strs system = {u"__GENUS", u"__CLASS", u"__SUPERCLASS", u"__DYNASTY", u"__RELPATH",
                         u"__PROPERTY_COUNT", u"__DERIVATION", u"__SERVER", u"__NAMESPACE", u"__PATH"};
    const Strs all = {u"Active", u"Big", u"Caption", u"DeviceID", u"Levels", u"Name", u"owner", u"Speed"};
    Strs everything = system;
    everything.insert(everything.end(), all.begin(), all.end());
    Var five, wrong;
    five.v = I4(5000);
    wrong.v = I4(1);
    struct Row {
        const char* what;
        LONG flags;
        const char16_t* qualifier;
        VARIANT* value;
        Strs names;
    };
    const std::vector<Row> rows = {
        {"always", WBEM_FLAG_ALWAYS, nullptr, nullptr, everything},
        {"nonsystem", WBEM_FLAG_NONSYSTEM_ONLY, nullptr, nullptr, all},
        {"system", WBEM_FLAG_SYSTEM_ONLY, nullptr, nullptr, system},
        {"keys", WBEM_FLAG_KEYS_ONLY, nullptr, nullptr, {u"DeviceID", u"Name"}},
        {"refs", WBEM_FLAG_REFS_ONLY, nullptr, nullptr, {u"owner"}},
        {"local", WBEM_FLAG_LOCAL_ONLY, nullptr, nullptr, {u"Active", u"Big", u"DeviceID", u"Levels", u"owner", u"Speed"}},
        {"propagated", WBEM_FLAG_PROPAGATED_ONLY, nullptr, nullptr, {u"Caption", u"Name"}},
        {"local keys", WBEM_FLAG_LOCAL_ONLY | WBEM_FLAG_KEYS_ONLY, nullptr, nullptr, {u"DeviceID"}},
        {"with key", WBEM_FLAG_ONLY_IF_TRUE, u"KEY", nullptr, {u"DeviceID", u"Name"}},
        {"without key", WBEM_FLAG_ONLY_IF_FALSE | WBEM_FLAG_NONSYSTEM_ONLY, u"key", nullptr,
         {u"Active", u"Big", u"Caption", u"Levels", u"owner", u"Speed"}},
        {"identical", WBEM_FLAG_ONLY_IF_IDENTICAL, u"MaxValue", &five.v, {u"Speed"}},
        {"not identical", WBEM_FLAG_ONLY_IF_IDENTICAL, u"MaxValue", &wrong.v, {}},
        {"by CIMTYPE", WBEM_FLAG_ONLY_IF_TRUE, u"CIMTYPE", nullptr, all},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Names(inst, r.flags, r.qualifier, r.value), r.names) << r.what;

    SAFEARRAY* names = nullptr;
    EXPECT_EQ(inst->GetNames(nullptr, WBEM_FLAG_ONLY_IF_TRUE, nullptr, &names), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(inst->GetNames(u"key", WBEM_FLAG_ONLY_IF_IDENTICAL, nullptr, &names), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(inst->GetNames(nullptr, 0x50, nullptr, &names), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(inst->GetNames(nullptr, 0x100, nullptr, &names), WBEM_E_INVALID_PARAMETER);
}

TEST_F(CimObject, EnumerationWalksTheSameNamesWithTheirValues)
{
    auto inst = Fan();
    BSTR name = nullptr;
    EXPECT_EQ(inst->Next(0, &name, nullptr, nullptr, nullptr), WBEM_E_UNEXPECTED);
    ASSERT_EQ(inst->BeginEnumeration(WBEM_FLAG_KEYS_ONLY), S_OK);
    std::vector<std::string> seen;
    for (;;) {
        Var v;
        CIMTYPE type = 0;
        LONG flavor = -1;
        HRESULT hr = inst->Next(0, &name, &v, &type, &flavor);
        if (hr == WBEM_S_NO_MORE_DATA)
            break;
        ASSERT_EQ(hr, S_OK);
        seen.push_back(Utf8(TextOf(name)) + "=" + Describe(v.v) + " " + std::to_string(type) + "/" + std::to_string(flavor));
        SysFreeString(name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"DeviceID=BSTR:Fan 1 8/0", "Name=BSTR:n 8/32"}));
    EXPECT_EQ(inst->Next(0, nullptr, nullptr, nullptr, nullptr), WBEM_S_NO_MORE_DATA);
    EXPECT_EQ(inst->EndEnumeration(), S_OK);
    EXPECT_EQ(inst->Next(0, nullptr, nullptr, nullptr, nullptr), WBEM_E_UNEXPECTED);
    EXPECT_EQ(inst->BeginEnumeration(WBEM_FLAG_ONLY_IF_TRUE), WBEM_E_INVALID_PARAMETER);
}

TEST_F(CimObject, CloneIsIndependentAndCompareToSeesTheDifference)
{
    auto inst = Fan();
    Put(inst, u"Levels", ArrayOf(VT_I4, {I4(1), I4(2)}));
    ComPtr<IWbemClassObject> copy;
    ASSERT_EQ(inst->Clone(&copy), S_OK);
    EXPECT_EQ(inst->CompareTo(0, copy), WBEM_S_SAME);
    Put(copy, u"Levels", ArrayOf(VT_I4, {I4(3)}));
    Put(copy, u"DeviceID", Bstr(u"FAN 1"));
    EXPECT_EQ(Get(inst, u"Levels"), "ARRAY{I4:1,I4:2}");
    EXPECT_EQ(Get(inst, u"DeviceID"), "BSTR:Fan 1");
    EXPECT_EQ(inst->CompareTo(0, copy), WBEM_S_DIFFERENT);
    Put(copy, u"Levels", ArrayOf(VT_I4, {I4(1), I4(2)}));
    EXPECT_EQ(inst->CompareTo(0, copy), WBEM_S_DIFFERENT);
    EXPECT_EQ(inst->CompareTo(WBEM_FLAG_IGNORE_CASE, copy), WBEM_S_SAME);
    EXPECT_EQ(inst->CompareTo(0, FanClass()), WBEM_S_DIFFERENT);
    EXPECT_EQ(inst->CompareTo(0, nullptr), WBEM_E_INVALID_PARAMETER);

    const ObjectData* d = DataOf(copy);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isClass);
    EXPECT_EQ(d->instance.RelativePath(), uR"(KX_Fan.DeviceID="FAN 1",Name="n")");
    EXPECT_EQ(DataOf(nullptr), nullptr);
}

TEST_F(CimObject, SpawnInstanceTakesTheClassDefaultsAndOnlyClassesSpawn)
{
    auto cls = FanClass();
    ComPtr<IWbemClassObject> inst;
    ASSERT_EQ(cls->SpawnInstance(0, &inst), S_OK);
    EXPECT_EQ(Get(inst, u"Speed"), "I4:100");
    EXPECT_EQ(Get(inst, u"Caption"), "BSTR:cap");
    EXPECT_EQ(Get(inst, u"DeviceID"), "NULL");
    EXPECT_EQ(Get(inst, u"__SERVER"), "BSTR:SRV");
    ComPtr<IWbemClassObject> again;
    EXPECT_EQ(inst->SpawnInstance(0, &again), WBEM_E_INVALID_OPERATION);
    EXPECT_EQ(inst->SpawnDerivedClass(0, &again), WBEM_E_INVALID_OPERATION);

    // Put on a class changes its default for later instances, not earlier ones.
    EXPECT_EQ(Put(cls, u"Speed", I4(7)), S_OK);
    EXPECT_EQ(Get(cls, u"Speed"), "I4:7");
    ASSERT_EQ(cls->SpawnInstance(0, &again), S_OK);
    EXPECT_EQ(Get(again, u"Speed"), "I4:7");
    EXPECT_EQ(Get(inst, u"Speed"), "I4:100");
    EXPECT_EQ(schema.fan->properties[schema.fan->FindProperty(u"Speed")].defaultValue.bits, 100u)
        << "the shared definition stays as it was";
}

TEST_F(CimObject, DerivedClassesAreNamedThroughClassAndGrowProperties)
{
    ComPtr<IWbemClassObject> sub;
    ASSERT_EQ(FanClass()->SpawnDerivedClass(0, &sub), S_OK);
    EXPECT_EQ(Get(sub, u"__CLASS"), "NULL");
    ComPtr<IWbemClassObject> inst;
    EXPECT_EQ(sub->SpawnInstance(0, &inst), WBEM_E_INCOMPLETE_CLASS);
    EXPECT_EQ(Put(sub, u"__CLASS", Bstr(u"KX_BigFan")), S_OK);
    EXPECT_EQ(Put(sub, u"Blades", I4(9)), S_OK);
    EXPECT_EQ(Put(sub, u"Label", Null(), CIM_STRING), S_OK);
    EXPECT_EQ(Put(sub, u"Bad", Null()), WBEM_E_INVALID_PROPERTY_TYPE);
    EXPECT_EQ(Put(sub, u"_hidden", I4(1)), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(Get(sub, u"__SUPERCLASS"), "BSTR:KX_Fan");
    EXPECT_EQ(Get(sub, u"__DERIVATION"), "ARRAY{BSTR:KX_Fan,BSTR:KX_Element}");
    EXPECT_EQ(Get(sub, u"__PATH"), R"(BSTR:\\SRV\root\ZEL:KX_BigFan)");
    CIMTYPE type = 0;
    EXPECT_EQ(Get(sub, u"Blades", &type), "I4:9");
    EXPECT_EQ(type, CIM_SINT32);
    EXPECT_EQ(Names(sub, WBEM_FLAG_LOCAL_ONLY), (Strs{u"Blades", u"Label"}));
    EXPECT_EQ(sub->InheritsFrom(u"kx_element"), WBEM_S_NO_ERROR);
    EXPECT_EQ(sub->InheritsFrom(u"KX_BigFan"), WBEM_S_FALSE);
    BSTR origin = nullptr;
    ASSERT_EQ(sub->GetPropertyOrigin(u"Caption", &origin), S_OK);
    EXPECT_EQ(TextOf(origin), u"KX_Element");
    SysFreeString(origin);
    ASSERT_EQ(sub->GetPropertyOrigin(u"Blades", &origin), S_OK);
    EXPECT_EQ(TextOf(origin), u"KX_BigFan");
    SysFreeString(origin);
    EXPECT_EQ(sub->GetPropertyOrigin(u"Nope", &origin), WBEM_E_NOT_FOUND);
}

TEST_F(CimObject, DeleteResetsInstancesAndRemovesOnlyWhatAClassOwns)
{
    auto inst = Fan();
    Put(inst, u"Speed", I4(1));
    EXPECT_EQ(inst->Delete(u"Speed"), WBEM_S_RESET_TO_DEFAULT);
    EXPECT_EQ(Get(inst, u"Speed"), "I4:100");
    EXPECT_EQ(inst->Delete(u"__CLASS"), WBEM_E_SYSTEM_PROPERTY);
    EXPECT_EQ(inst->Delete(u"Nope"), WBEM_E_NOT_FOUND);

    auto cls = FanClass();
    EXPECT_EQ(cls->Delete(u"Caption"), WBEM_E_PROPAGATED_PROPERTY);
    Put(cls, u"Caption", Bstr(u"mine"));
    EXPECT_EQ(cls->Delete(u"Caption"), WBEM_S_RESET_TO_DEFAULT);
    EXPECT_EQ(Get(cls, u"Caption"), "BSTR:cap");
    EXPECT_EQ(cls->Delete(u"Active"), S_OK);
    EXPECT_EQ(Get(cls, u"Active"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    EXPECT_EQ(Get(cls, u"__PROPERTY_COUNT"), "I4:7");
}

// Qualifier name, value and flavour, as listed by an enumeration of the set.
std::vector<std::string> Listing(IWbemQualifierSet* set, LONG flags = 0)
{
    std::vector<std::string> out;
    EXPECT_EQ(set->BeginEnumeration(flags), S_OK);
    BSTR name = nullptr;
    LONG flavor = 0;
    for (;;) {
        Var v;
        if (set->Next(0, &name, &v, &flavor) != S_OK)
            break;
        out.push_back(Utf8(TextOf(name)) + "=" + Describe(v.v) + "/" + std::to_string(flavor));
        SysFreeString(name);
    }
    set->EndEnumeration();
    return out;
}

TEST_F(CimObject, QualifiersShowTheirFlavourAndOrigin)
{
    const std::string both = std::to_string(kBoth), propagated = std::to_string(kBoth | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    const std::string locked = std::to_string(kBoth | WBEM_FLAVOR_NOT_OVERRIDABLE | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    ComPtr<IWbemQualifierSet> set;
    ASSERT_EQ(FanClass()->GetQualifierSet(&set), S_OK);
    // The class: what it inherited (abstract does not propagate) and its own.
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"Description=BSTR:base/" + propagated, "Locked=I4:7/" + locked,
                                                      "dynamic=BOOL:-1/2", "provider=BSTR:FanProv/" + both}));
    EXPECT_EQ(Listing(set, WBEM_FLAG_LOCAL_ONLY), (std::vector<std::string>{"dynamic=BOOL:-1/2", "provider=BSTR:FanProv/" + both}));

    // An instance sees only what propagates to instances, all of it as propagated.
    auto inst = Fan();
    ASSERT_EQ(inst->GetQualifierSet(&set), S_OK);
    EXPECT_EQ(Listing(set), (std::vector<std::string>{"Description=BSTR:base/" + propagated, "Locked=I4:7/" + locked,
                                                      "provider=BSTR:FanProv/" + propagated}));
    Var v;
    LONG flavor = 0;
    EXPECT_EQ(set->Get(u"DYNAMIC", 0, &v, &flavor), WBEM_E_NOT_FOUND);

    // Overriding on the instance, then deleting the override.
    VARIANT text = Bstr(u"mine");
    EXPECT_EQ(set->Put(u"description", &text, WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE), S_OK);
    VariantClear(&text);
    ASSERT_EQ(set->Get(u"Description", 0, &v, &flavor), S_OK);
    EXPECT_EQ(Describe(v.v), "BSTR:mine");
    EXPECT_EQ(flavor, WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE);
    EXPECT_EQ(set->Delete(u"Description"), WBEM_S_RESET_TO_DEFAULT);
    EXPECT_EQ(set->Delete(u"Description"), WBEM_E_PROPAGATED_QUALIFIER);
    VARIANT number = I4(8);
    EXPECT_EQ(set->Put(u"Locked", &number, 0), WBEM_E_OVERRIDE_NOT_ALLOWED);
    VARIANT date = Date(1);
    EXPECT_EQ(set->Put(u"When", &date, 0), WBEM_E_INVALID_QUALIFIER_TYPE);

    // Property qualifiers carry CIMTYPE; system properties have no qualifier set.
    ComPtr<IWbemQualifierSet> prop;
    ASSERT_EQ(FanClass()->GetPropertyQualifierSet(u"owner", &prop), S_OK);
    EXPECT_EQ(Listing(prop), (std::vector<std::string>{"CIMTYPE=BSTR:ref:KX_Element/" + both}));
    ASSERT_EQ(inst->GetPropertyQualifierSet(u"NAME", &prop), S_OK);
    EXPECT_EQ(Listing(prop), (std::vector<std::string>{"key=BOOL:-1/33", "CIMTYPE=BSTR:string/" + propagated}));
    EXPECT_EQ(inst->GetPropertyQualifierSet(u"__PATH", &prop), WBEM_E_SYSTEM_PROPERTY);
    EXPECT_EQ(inst->GetPropertyQualifierSet(u"Nope", &prop), WBEM_E_NOT_FOUND);
}

TEST_F(CimObject, ClassQualifierPutAndDeleteRestoreWhatTheSuperclassGives)
{
    auto cls = FanClass();
    ComPtr<IWbemQualifierSet> set;
    ASSERT_EQ(cls->GetQualifierSet(&set), S_OK);
    VARIANT text = Bstr(u"fan");
    EXPECT_EQ(set->Put(u"Description", &text, kBoth), S_OK);
    VariantClear(&text);
    LONG flavor = 0;
    Var v;
    ASSERT_EQ(set->Get(u"Description", 0, &v, &flavor), S_OK);
    EXPECT_EQ(Describe(v.v), "BSTR:fan");
    EXPECT_EQ(flavor, kBoth);
    EXPECT_EQ(set->Delete(u"Description"), WBEM_S_RESET_TO_DEFAULT);
    Var back;
    ASSERT_EQ(set->Get(u"Description", 0, &back, &flavor), S_OK);
    EXPECT_EQ(Describe(back.v), "BSTR:base");
    EXPECT_EQ(flavor, kBoth | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    EXPECT_EQ(set->Delete(u"dynamic"), S_OK);
    EXPECT_EQ(set->Delete(u"dynamic"), WBEM_E_NOT_FOUND);
    EXPECT_FALSE(DataOf(cls)->cls->IsDynamic());
    EXPECT_TRUE(schema.fan->IsDynamic());

    ComPtr<IWbemQualifierSet> prop;
    ASSERT_EQ(cls->GetPropertyQualifierSet(u"Speed", &prop), S_OK);
    EXPECT_EQ(prop->Delete(u"CIMTYPE"), WBEM_E_INVALID_OPERATION);
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(prop->GetNames(0, &names), S_OK);
    EXPECT_EQ(Strings(names), (Strs{u"MaxValue", u"CIMTYPE"}));
    EXPECT_EQ(prop->GetNames(WBEM_FLAG_KEYS_ONLY, &names), WBEM_E_INVALID_PARAMETER);
}

TEST_F(CimObject, ObjectTextIsMofLike)
{
    auto inst = Fan();
    Put(inst, u"Levels", ArrayOf(VT_I4, {I4(1), I4(2)}));
    BSTR text = nullptr;
    ASSERT_EQ(inst->GetObjectText(0, &text), S_OK);
    EXPECT_EQ(Utf8(TextOf(text)), "instance of KX_Fan\n{\n\tName = \"n\";\n\tCaption = \"cap\";\n\tDeviceID = \"Fan 1\";\n"
                                  "\tSpeed = 100;\n\tLevels = {1, 2};\n};\n");
    SysFreeString(text);
    ASSERT_EQ(FanClass()->GetObjectText(0, &text), S_OK);
    std::string cls = Utf8(TextOf(text));
    SysFreeString(text);
    EXPECT_EQ(cls.substr(0, cls.find('\n')), "[dynamic, provider(\"FanProv\")] class KX_Fan : KX_Element");
    EXPECT_NE(cls.find("\t[MaxValue(5000)] uint32 Speed = 100;\n"), std::string::npos) << cls;
    EXPECT_NE(cls.find("\tKX_Element ref owner;\n"), std::string::npos) << cls;
    EXPECT_NE(cls.find("\tuint16 Levels[];\n"), std::string::npos) << cls;
    EXPECT_EQ(cls.find("Caption"), std::string::npos) << "inherited unchanged";
}

TEST_F(CimObject, MethodsAreAbsent)
{
    auto cls = FanClass();
    ComPtr<IWbemClassObject> in, out;
    EXPECT_EQ(cls->GetMethod(u"Reset", 0, &in, &out), WBEM_E_NOT_FOUND);
    EXPECT_EQ(cls->PutMethod(u"Reset", 0, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(cls->DeleteMethod(u"Reset"), WBEM_E_NOT_FOUND);
    EXPECT_EQ(cls->NextMethod(0, nullptr, nullptr, nullptr), WBEM_E_UNEXPECTED);
    EXPECT_EQ(cls->BeginMethodEnumeration(0), S_OK);
    EXPECT_EQ(cls->NextMethod(0, nullptr, nullptr, nullptr), WBEM_S_NO_MORE_DATA);
    EXPECT_EQ(cls->EndMethodEnumeration(), S_OK);
    ComPtr<IWbemQualifierSet> set;
    EXPECT_EQ(cls->GetMethodQualifierSet(u"Reset", &set), WBEM_E_NOT_FOUND);
}

TEST_F(CimObject, ConcurrentGetsOnOneObjectAgree)
{
    auto inst = Fan();
    Put(inst, u"Speed", I4(1234));
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                Var a, b;
                if (inst->Get(u"Speed", 0, &a, nullptr, nullptr) != S_OK || a.v.lVal != 1234 ||
                    inst->Get(u"__RELPATH", 0, &b, nullptr, nullptr) != S_OK ||
                    TextOf(b.v.bstrVal) != uR"(KX_Fan.DeviceID="Fan 1",Name="n")")
                    ++wrong;
            }
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
