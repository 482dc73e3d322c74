// Compiling MOF into the repository: provider registration as it is written, aliases
// and references, namespaces, qualifier flavors, values, pragmas, and the whole file
// applying or none of it with the position of what was refused.
#include <gtest/gtest.h>

#include "kxplat/testing.h"
#include "repo_support.h"
#include "support/temp_machine.h"

namespace {

using namespace kxplat::wmi;
using kxtest::At;
using kxtest::Compile;
using kxtest::MustCompile;
using kxtest::Names;
using kxtest::Paths;
using kxtest::PropertyNames;
using kxtest::Repo;
using kxtest::U8;
using kxtest::ValueOf;
using Strings = std::vector<std::string>;

constexpr std::u16string_view kRegistration = uR"(// Provider registration, the way it is written.
#pragma namespace("\\\\.\\root")
instance of __NAMESPACE { Name = "ZEL"; };
#pragma namespace("\\\\.\\root\\ZEL")

instance of __Win32Provider as $P
{
    Name = "KXFanProv";
    CLSID = "{7D0C8E51-3A2B-4C1D-9E8F-0A1B2C3D4E5F}";
    HostingModel = "NetworkServiceHost";
};

instance of __InstanceProviderRegistration
{
    Provider = $P;
    SupportsGet = TRUE;
    SupportsEnumeration = TRUE;
    QuerySupportLevels = {"WQL:UnarySelect"};
};

[Dynamic, Provider("KXFanProv")]
class KX_WinFan
{
    [Key] string DeviceID;
    uint16 OperationalStatus[];
};
)";

TEST(Compile, ProviderRegistrationAsItIsWritten)
{
    kxtest::TempMachine machine;
    MustCompile(kRegistration);
    ASSERT_TRUE(Repo().FindNamespace(u"root\\zel", nullptr));

    std::vector<InstanceData> providers = Repo().Instances(u"root\\ZEL", u"__Win32Provider");
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(ValueOf(providers[0], u"CLSID").text, u"{7D0C8E51-3A2B-4C1D-9E8F-0A1B2C3D4E5F}");
    EXPECT_EQ(ValueOf(providers[0], u"HostingModel").text, u"NetworkServiceHost");
    EXPECT_EQ(ValueOf(providers[0], u"Pure"), CimValue::Boolean(true));  // the class default

    std::vector<InstanceData> registrations = Repo().Instances(u"root\\ZEL", u"__InstanceProviderRegistration");
    ASSERT_EQ(registrations.size(), 1u);
    const InstanceData& r = registrations[0];
    EXPECT_EQ(ValueOf(r, u"provider"), CimValue::Text(CIM_REFERENCE, u"__Win32Provider.Name=\"KXFanProv\""));
    EXPECT_EQ(ValueOf(r, u"SupportsGet"), CimValue::Boolean(true));
    EXPECT_EQ(ValueOf(r, u"SupportsPut"), CimValue::Boolean(false));
    EXPECT_EQ(ValueOf(r, u"QuerySupportLevels"),
              CimValue::Array(CIM_STRING, {CimValue::Text(CIM_STRING, u"WQL:UnarySelect")}));
    EXPECT_EQ(U8(r.RelativePath()), "__InstanceProviderRegistration.provider=\"__Win32Provider.Name=\\\"KXFanProv\\\"\"");

    ClassPtr fan = Repo().FindClass(u"root\\ZEL", u"KX_WinFan");
    ASSERT_TRUE(fan);
    EXPECT_TRUE(fan->IsDynamic());
    EXPECT_EQ(fan->Provider(), u"KXFanProv");
    EXPECT_EQ(fan->properties[1].type, CIM_UINT16 | CIM_FLAG_ARRAY);

    // Compiling the same file again replaces what it put (the namespace is kept).
    MustCompile(kRegistration);
    EXPECT_EQ(Repo().Instances(u"root\\ZEL", u"__InstanceProviderRegistration").size(), 1u);
}

TEST(Compile, AFailedFileChangesNothing)
{
    kxtest::TempMachine machine;
    MustCompile(u"class Kept { [key] uint32 K; }; instance of Kept { K = 1; };", u"root");
    constexpr std::u16string_view text = uR"(
instance of __NAMESPACE { Name = "New"; };
class Added { [key] uint32 K; };
instance of Added { K = 1; };
instance of Kept { K = 2; Missing = 3; };
)";
    std::string error;
    EXPECT_EQ(Compile(text, &error, u"root"), WBEM_E_NOT_FOUND);
    EXPECT_EQ(error, "t.mof:" + At(text, u"Missing") + ": property 'Missing' is not defined in class 'Kept'");
    EXPECT_FALSE(Repo().FindNamespace(u"root\\New", nullptr));
    EXPECT_FALSE(Repo().FindClass(u"root", u"Added"));
    EXPECT_EQ(Paths(Repo().Instances(u"root", u"Kept")), Strings{"Kept.K=1"});

    // The front end's own errors come back as they are.
    EXPECT_EQ(Compile(u"class Broken {", &error, u"root"), WBEM_E_INVALID_SYNTAX);
    EXPECT_EQ(error.rfind("t.mof:1:", 0), 0u) << error;
    kxplat::testing::FailCall("mof::Parse", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Compile(u"class Fine { };", &error, u"root"), WBEM_E_OUT_OF_MEMORY);
    EXPECT_FALSE(Repo().FindClass(u"root", u"Fine"));
}

TEST(Compile, AliasesStandForTheRelativePathOfTheirInstance)
{
    kxtest::TempMachine machine;
    constexpr std::u16string_view text = uR"(
class T_Fan { [key] string Tag; [key] uint32 Unit; };
class T_Set { [key] string Name; };
[Association] class T_Member { [key] T_Set ref Collection; [key] T_Fan ref Member; };
// Used before they are declared: the file is resolved as a whole.
instance of T_Member as $M { Collection = $S; Member = $F; };
instance of T_Fan as $F { Unit = 2; Tag = "a\"b"; };
instance of T_Set as $S { Name = "Cooling"; };
class T_Note { [key] uint32 Id; T_Member ref About; object ref Anything[]; };
instance of T_Note { Id = 1; About = $M; Anything = {$F, $S}; };
)";
    MustCompile(text, u"root");
    const std::string fan = "T_Fan.Tag=\"a\\\"b\",Unit=2";
    std::vector<InstanceData> members = Repo().Instances(u"root", u"T_Member");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(U8(ValueOf(members[0], u"Member").text), fan);
    EXPECT_EQ(U8(ValueOf(members[0], u"Collection").text), "T_Set.Name=\"Cooling\"");

    std::vector<InstanceData> notes = Repo().Instances(u"root", u"T_Note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(ValueOf(notes[0], u"About").text, members[0].RelativePath());
    const CimValue& any = ValueOf(notes[0], u"Anything");
    ASSERT_EQ(any.elements.size(), 2u);
    EXPECT_EQ(U8(any.elements[0].text), fan);
    InstanceData got;
    EXPECT_EQ(Repo().GetInstance(u"root", members[0].RelativePath(), &got), S_OK);
}

TEST(Compile, AliasErrors)
{
    struct Case {
        const char* what;
        std::u16string_view text;
        std::u16string_view at;
        HRESULT hr;
        const char* message;
    };
    const Case cases[] = {
        {"target of another class",
         u"class A { [key] uint32 K; }; class B { [key] uint32 K; A ref To; };\n"
         u"instance of B as $B { K = 1; To = $B; };",
         u"$B; }", WBEM_E_TYPE_MISMATCH, "alias '$B' is an instance of 'B', not of 'A'"},
        {"keys that need each other",
         u"class A { [key] object ref Other; };\n"
         u"instance of A as $X { Other = $Y; };\ninstance of A as $Y { Other = $X; };",
         u"$Y; }", WBEM_E_INVALID_PARAMETER, "alias '$Y' is needed for its own key"},
        {"target without its key",
         u"class A { [key] uint32 K; }; class B { [key] A ref To; };\n"
         u"instance of B { To = $A; };\ninstance of A as $A { };",
         u"instance of A", WBEM_E_ILLEGAL_NULL, "instance '$A' has no value for a key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempMachine machine;
        std::string error;
        EXPECT_EQ(Compile(c.text, &error, u"root"), c.hr);
        EXPECT_EQ(error, "t.mof:" + At(c.text, c.at) + ": " + c.message);
        EXPECT_FALSE(Repo().FindClass(u"root", u"A"));
    }
}

TEST(Compile, NamespacePragmas)
{
    struct Case {
        std::u16string_view pragma;
        const char* expected;  // the namespace the class lands in, or the error
    };
    const Case cases[] = {
        {u"\\\\\\\\.\\\\root\\\\A", "root\\A"},
        {u"//./root/A/B", "root\\A\\B"},
        {u"\\\\\\\\KXSERVER\\\\ROOT\\\\a", "root\\A"},  // this computer by name; spelled as created
        {u"root\\\\A", "root\\A"},
        {u"B", "root\\A\\B"},  // below the namespace in effect (here the default given)
        {u"\\\\\\\\elsewhere\\\\root", "t.mof:1:1: namespace '\\\\elsewhere\\root' is on another computer"},
        {u"root\\\\Missing", "t.mof:1:1: namespace 'root\\Missing' does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.pragma));
        kxtest::TempMachine machine;
        ASSERT_EQ(Repo().CreateNamespace(u"root\\A"), S_OK);
        ASSERT_EQ(Repo().CreateNamespace(u"root\\A\\B"), S_OK);
        std::u16string text = u"#pragma namespace(\"" + std::u16string(c.pragma) + u"\")\nclass Here { };";
        std::string error;
        HRESULT hr = Compile(text, &error, u"root\\a");
        std::string landed;
        for (const std::u16string& ns : Repo().Namespaces())
            if (Repo().FindClass(ns, u"Here"))
                landed = U8(ns);
        EXPECT_EQ(SUCCEEDED(hr) ? landed : error, c.expected);
    }

    // Without a pragma or a default, a file goes to root\default.
    kxtest::TempMachine machine;
    MustCompile(u"class Here { };");
    EXPECT_TRUE(Repo().FindClass(u"root\\default", u"Here"));
}

constexpr std::u16string_view kQualified = uR"(
qualifier Description : string = NULL, scope(any), flavor(ToSubclass);
[Description("a base"), Note("mine"), Locked(1): ToSubclass DisableOverride]
class T_Base
{
    [Key, Units("rpm"), MaxValue(5): ToSubclass DisableOverride, Hint("h"): ToSubclass ToInstance]
    uint32 Speed;
};
)";

TEST(Compile, QualifiersPropagateByFlavor)
{
    kxtest::TempMachine machine;
    MustCompile(kQualified, u"root");
    MustCompile(u"[Locked(1)] class T_Sub : T_Base { [MaxValue(5), Units(\"Hz\")] uint32 Speed; };", u"root");
    ClassPtr base = Repo().FindClass(u"root", u"T_Base");
    ClassPtr sub = Repo().FindClass(u"root", u"T_Sub");
    ASSERT_TRUE(sub);

    const Qualifier* description = FindQualifier(sub->qualifiers, u"Description");
    ASSERT_TRUE(description);  // ToSubclass from its qualifier type declaration
    EXPECT_EQ(description->flavor, WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    EXPECT_FALSE(FindQualifier(sub->qualifiers, u"Note"));  // no flavor: it stays with T_Base
    EXPECT_EQ(FindQualifier(base->qualifiers, u"Note")->value, CimValue::Text(CIM_STRING, u"mine"));
    EXPECT_EQ(FindQualifier(base->qualifiers, u"Locked")->value, CimValue::Signed(CIM_SINT32, 1));

    const PropertyDef& speed = sub->properties[0];
    EXPECT_TRUE(speed.IsKey());  // Key reaches subclasses whatever its flavor
    EXPECT_EQ(FindQualifier(speed.qualifiers, u"Units")->value, CimValue::Text(CIM_STRING, u"Hz"));
    EXPECT_EQ(FindQualifier(speed.qualifiers, u"Units")->flavor & WBEM_FLAVOR_MASK_ORIGIN, WBEM_FLAVOR_ORIGIN_LOCAL);
    EXPECT_EQ(FindQualifier(speed.qualifiers, u"Hint")->flavor,
              WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS | WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    const Qualifier* max = FindQualifier(speed.qualifiers, u"MaxValue");
    ASSERT_TRUE(max);  // restated with the same value: still the inherited, locked one
    EXPECT_EQ(max->flavor & (WBEM_FLAVOR_NOT_OVERRIDABLE | WBEM_FLAVOR_MASK_ORIGIN),
              WBEM_FLAVOR_NOT_OVERRIDABLE | WBEM_FLAVOR_ORIGIN_PROPAGATED);
    EXPECT_EQ(speed.originClass, u"T_Base");
}

TEST(Compile, ClassRulesAreReportedAtTheOffendingDeclaration)
{
    struct Case {
        std::u16string_view text;
        std::u16string_view at;
        HRESULT hr;
        const char* message;
    };
    const Case cases[] = {
        {u"class T_Sub : T_Base { [MaxValue(6)] uint32 Speed; };", u"MaxValue", WBEM_E_OVERRIDE_NOT_ALLOWED,
         "qualifier 'MaxValue' cannot be overridden"},
        {u"[Locked(2)] class T_Sub : T_Base { };", u"Locked", WBEM_E_OVERRIDE_NOT_ALLOWED,
         "qualifier 'Locked' cannot be overridden"},
        {u"class T_Sub : T_Base { string Speed; };", u"Speed", WBEM_E_TYPE_MISMATCH,
         "property 'Speed' overrides an inherited property of type uint32"},
        {u"class T_Sub : T_Base { [key] string Extra; };", u"key", WBEM_E_CANNOT_CHANGE_KEY_INHERITANCE,
         "class 'T_Sub' cannot change the keys of its superclass"},
        {u"class T_Sub : T_Nowhere { };", u"T_Sub", WBEM_E_INVALID_SUPERCLASS, "superclass 'T_Nowhere' is not defined"},
        {u"class T_Sub { [key] real32 R; };", u"key", WBEM_E_CANNOT_BE_KEY, "property 'R' cannot be a key"},
        {u"class __Mine { };", u"__Mine", WBEM_E_INVALID_OPERATION, "system class '__Mine' cannot be changed"},
        {u"class T_Fresh { };\nclass T_Base { uint32 Other; };", u"T_Base", WBEM_E_CLASS_HAS_INSTANCES,
         "class 'T_Base' has instances"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        kxtest::TempMachine machine;
        MustCompile(kQualified, u"root");
        MustCompile(u"instance of T_Base { Speed = 1; };", u"root");
        std::string error;
        EXPECT_EQ(Compile(c.text, &error, u"root"), c.hr);
        EXPECT_EQ(error, "t.mof:" + At(c.text, c.at) + ": " + c.message);
        EXPECT_FALSE(Repo().FindClass(u"root", u"T_Sub"));
        EXPECT_FALSE(Repo().FindClass(u"root", u"T_Fresh"));
        EXPECT_EQ(PropertyNames(*Repo().FindClass(u"root", u"T_Base")), Strings{"Speed"});
    }
}

TEST(Compile, ValuesTakeTheTypesOfTheirProperties)
{
    kxtest::TempMachine machine;
    MustCompile(uR"(
class T_Values {
    [key] sint8 S8; uint64 U64; real32 R; char16 C; datetime When; boolean B; sint32 List[]; string Text;
    uint8 Small = 7;
};)",
                u"root");
    // Against a class from the repository, not from the file: the back end checks these.
    MustCompile(uR"(instance of T_Values {
    S8 = -128; U64 = 18446744073709551615; R = 2; C = 'x'; When = "20240102030405.000000+060";
    B = false; List = {-1, 2}; Text = NULL;
};)",
                u"root");
    std::vector<InstanceData> all = Repo().Instances(u"root", u"T_Values");
    ASSERT_EQ(all.size(), 1u);
    const InstanceData& v = all[0];
    EXPECT_EQ(U8(v.RelativePath()), "T_Values.S8=-128");
    EXPECT_EQ(ValueOf(v, u"U64"), CimValue::Unsigned(CIM_UINT64, UINT64_MAX));
    EXPECT_EQ(ValueOf(v, u"R"), CimValue::Real(CIM_REAL32, 2.0));
    EXPECT_EQ(ValueOf(v, u"C"), CimValue::Unsigned(CIM_CHAR16, u'x'));
    EXPECT_EQ(ValueOf(v, u"When"), CimValue::Text(CIM_DATETIME, u"20240102030405.000000+060"));
    EXPECT_EQ(ValueOf(v, u"B"), CimValue::Boolean(false));
    EXPECT_EQ(ValueOf(v, u"List"),
              CimValue::Array(CIM_SINT32, {CimValue::Signed(CIM_SINT32, -1), CimValue::Signed(CIM_SINT32, 2)}));
    EXPECT_EQ(ValueOf(v, u"Text"), CimValue::Null(CIM_STRING));
    EXPECT_EQ(ValueOf(v, u"Small"), CimValue::Unsigned(CIM_UINT8, 7));

    struct Bad {
        std::u16string_view text;
        std::u16string_view at;
        const char* message;
    };
    const Bad bad[] = {
        {u"instance of T_Values { S8 = 128; };", u"128", "value out of range for sint8"},
        {u"instance of T_Values { S8 = 1; When = \"yesterday\"; };", u"\"yesterday\"", "invalid datetime value for datetime"},
        {u"instance of T_Values { S8 = 1; List = 3; };", u"3;", "expected an array value for sint32[]"},
        {u"instance of T_Values { S8 = 1; B = 1; };", u"1; }", "incompatible value for boolean"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_EQ(Compile(b.text, &error, u"root"), WBEM_E_TYPE_MISMATCH);
        EXPECT_EQ(error, "t.mof:" + At(b.text, b.at) + ": " + b.message);
    }
    EXPECT_EQ(Repo().Instances(u"root", u"T_Values").size(), 1u);
}

TEST(Compile, PutAndDeletePragmas)
{
    kxtest::TempMachine machine;
    MustCompile(u"class T_A { [key] uint32 K; }; class T_B : T_A { }; instance of T_A { K = 1; }; instance of T_A { K = 2; };",
                u"root");
    MustCompile(uR"(
#pragma deleteinstance("T_A.K=1", FAIL)
#pragma deleteinstance("T_A.K=9", NOFAIL)
#pragma deleteclass("T_Gone", NOFAIL)
#pragma instanceflags("updateonly")
instance of T_A { K = 2; };
)",
                u"root");
    EXPECT_EQ(Paths(Repo().Instances(u"root", u"T_A")), Strings{"T_A.K=2"});

    struct Case {
        std::u16string_view text;
        HRESULT hr;
        const char* message;
    };
    const Case cases[] = {
        {u"#pragma deleteinstance(\"T_A.K=9\", FAIL)", WBEM_E_NOT_FOUND, "instance 'T_A.K=9' does not exist"},
        {u"#pragma deleteclass(\"T_Gone\", FAIL)", WBEM_E_NOT_FOUND, "class 'T_Gone' does not exist"},
        {u"#pragma deleteinstance(\"T_A\", FAIL)", WBEM_E_INVALID_OBJECT_PATH, "invalid instance path 'T_A'"},
        {u"#pragma classflags(\"createonly\")\nclass T_A { [key] uint32 K; };", WBEM_E_ALREADY_EXISTS,
         "class 'T_A' already exists"},
        {u"#pragma classflags(\"updateonly\")\nclass T_New { };", WBEM_E_NOT_FOUND, "class 'T_New' does not exist"},
        {u"#pragma instanceflags(\"createonly\")\ninstance of T_A { K = 2; };", WBEM_E_ALREADY_EXISTS,
         "instance 'T_A.K=2' already exists"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Compile(c.text, &error, u"root"), c.hr) << U8(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    MustCompile(u"#pragma deleteclass(\"T_A\", FAIL)", u"root");
    EXPECT_FALSE(Repo().FindClass(u"root", u"T_A"));
    EXPECT_FALSE(Repo().FindClass(u"root", u"T_B"));
}

}  // namespace
