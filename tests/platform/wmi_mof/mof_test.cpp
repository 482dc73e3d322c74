#include <gtest/gtest.h>

#include <string>

#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "kxplat/winerror.h"
#include "wmi/mof/mof.h"

namespace {

using namespace kxplat::wmi::mof;
using K = Value::Kind;

Document MustParse(std::u16string_view text)
{
    Document doc;
    Diagnostic error;
    EXPECT_TRUE(Parse(text, "t.mof", &doc, &error)) << error.ToString();
    return doc;
}

// "t.mof:line:column: message", or "ok" when the text compiles.
std::string Outcome(std::u16string_view text)
{
    Document doc;
    Diagnostic error;
    if (Parse(text, "t.mof", &doc, &error))
        return "ok";
    EXPECT_TRUE(doc.order.empty() && doc.classes.empty() && doc.instances.empty());
    return error.ToString();
}

std::string U8(std::u16string_view s) { return kxplat::ToUtf8(s); }

constexpr std::u16string_view kSchema = uR"mof(// Cooling classes of the provider.
#pragma namespace("\\\\.\\root\\ZEL")
#pragma classflags("forceupdate", "UpdateOnly")

qualifier Description : string = NULL, scope(any), flavor(Amended, ToSubclass);

[Abstract, Description("A cooling device") : Amended ToSubclass]
class KX_CoolingDevice : CIM_CoolingDevice
{
    [Key, MaxLen(64)] string DeviceID;
    boolean ActiveCooling = TRUE;
    uint16 OperationalStatus[] = {2};
};

[Dynamic, Provider("KXWmiSensor"),
 Description("A fan of the server, "
             "as the health driver reports it.")]
class KX_WinFan : KX_CoolingDevice
{
	[Values{"Unknown", "Other", "System board"}, ValueMap{"0", "1", "2"}]
    uint16 FanType;
    boolean VariableSpeed;
    [Override("Name")] string Name;
    uint32 Reset([in] uint32 Mode, [out] string Messages[]);
};

[Association, Dynamic, Provider("KXWmiSensor")]
class KX_SystemFan : CIM_SystemDevice
{
    [Key, Override("GroupComponent")] KX_WinComputerSystem ref GroupComponent;
    [Key] KX_WinFan REF PartComponent;
};

/* Provider registration:
   the provider, then what it serves. */
instance of __Win32Provider as $Prov
{
    Name = "KXWmiSensor";
    Clsid = "{6D5A4C2E-1B0F-4E2A-9F3C-7A8B9C0D1E2F}";
    HostingModel = "NetworkServiceHost";
};

instance of __InstanceProviderRegistration
{
    Provider = $prov;
    SupportsGet = TRUE;
    SupportsPut = FALSE;
    SupportsEnumeration = true;
};
)mof";

TEST(MofParse, SchemaFragmentGivesTheExpectedTree)
{
    Document doc = MustParse(kSchema);
    using D = Declaration::Kind;
    ASSERT_EQ(doc.order.size(), 8u);
    const D kinds[] = {D::Pragma, D::Pragma, D::QualifierType, D::Class, D::Class, D::Class, D::Instance, D::Instance};
    for (size_t i = 0; i < doc.order.size(); ++i)
        EXPECT_EQ(doc.order[i].kind, kinds[i]) << i;
    EXPECT_EQ(doc.order[4].index, 1u);
    EXPECT_EQ(doc.file, "t.mof");

    ASSERT_EQ(doc.pragmas.size(), 2u);
    EXPECT_EQ(doc.pragmas[0].kind, PragmaKind::Namespace);
    EXPECT_EQ(doc.pragmas[0].text, u"\\\\.\\root\\ZEL");
    EXPECT_EQ(doc.pragmas[0].pos.line, 2u);
    EXPECT_EQ(doc.pragmas[1].kind, PragmaKind::ClassFlags);
    EXPECT_EQ(doc.pragmas[1].flags, kForceUpdate | kUpdateOnly);

    ASSERT_EQ(doc.qualifierTypes.size(), 1u);
    const QualifierType& qt = doc.qualifierTypes[0];
    EXPECT_EQ(qt.name, u"Description");
    EXPECT_EQ(qt.type.type, CimType::String);
    ASSERT_TRUE(qt.defaultValue);
    EXPECT_EQ(qt.defaultValue->kind, K::Null);
    EXPECT_EQ(qt.scopes, kScopeAny);
    EXPECT_EQ(qt.flavors, kAmended | kToSubclass);

    ASSERT_EQ(doc.classes.size(), 3u);
    const Class& base = doc.classes[0];
    EXPECT_EQ(base.name, u"KX_CoolingDevice");
    EXPECT_EQ(base.superclass, u"CIM_CoolingDevice");
    ASSERT_EQ(base.qualifiers.size(), 2u);
    EXPECT_EQ(base.qualifiers[0].name, u"Abstract");
    EXPECT_EQ(base.qualifiers[0].value.kind, K::Boolean);
    EXPECT_TRUE(base.qualifiers[0].value.boolean);
    EXPECT_EQ(base.qualifiers[1].flavors, kAmended | kToSubclass);
    ASSERT_EQ(base.properties.size(), 3u);
    EXPECT_EQ(base.properties[0].qualifiers[1].value.magnitude, 64u);
    EXPECT_EQ(base.properties[1].defaultValue->kind, K::Boolean);
    const Property& status = base.properties[2];
    EXPECT_TRUE(status.type.isArray);
    EXPECT_EQ(status.type.type, CimType::UInt16);
    ASSERT_EQ(status.defaultValue->elements.size(), 1u);
    EXPECT_EQ(status.defaultValue->elements[0].magnitude, 2u);

    const Class& fan = doc.classes[1];
    EXPECT_EQ(fan.name, u"KX_WinFan");
    EXPECT_EQ(fan.pos.line, 18u);
    EXPECT_EQ(fan.pos.column, 7u);
    EXPECT_EQ(fan.qualifiers[1].value.text, u"KXWmiSensor");
    EXPECT_EQ(fan.qualifiers[2].value.text, u"A fan of the server, as the health driver reports it.");
    ASSERT_EQ(fan.properties.size(), 3u);
    const Property& type = fan.properties[0];
    EXPECT_EQ(type.name, u"FanType");
    EXPECT_EQ(type.pos.line, 21u);
    EXPECT_EQ(type.pos.column, 12u);
    ASSERT_EQ(type.qualifiers.size(), 2u);
    EXPECT_EQ(type.qualifiers[0].name, u"Values");
    ASSERT_EQ(type.qualifiers[0].value.elements.size(), 3u);
    EXPECT_EQ(type.qualifiers[0].value.elements[2].text, u"System board");
    EXPECT_EQ(type.qualifiers[0].pos.column, 3u);  // after a tab
    EXPECT_FALSE(type.defaultValue);
    ASSERT_EQ(fan.methods.size(), 1u);
    const Method& reset = fan.methods[0];
    EXPECT_EQ(reset.name, u"Reset");
    EXPECT_EQ(reset.returnType.type, CimType::UInt32);
    ASSERT_EQ(reset.parameters.size(), 2u);
    EXPECT_EQ(reset.parameters[0].qualifiers[0].name, u"in");
    EXPECT_EQ(reset.parameters[1].name, u"Messages");
    EXPECT_EQ(TypeName(reset.parameters[1].type), "string[]");

    const Class& assoc = doc.classes[2];
    ASSERT_EQ(assoc.properties.size(), 2u);
    EXPECT_EQ(assoc.properties[0].type.type, CimType::Reference);
    EXPECT_EQ(assoc.properties[0].type.refClass, u"KX_WinComputerSystem");
    EXPECT_EQ(TypeName(assoc.properties[1].type), "KX_WinFan ref");

    ASSERT_EQ(doc.instances.size(), 2u);
    const Instance& prov = doc.instances[0];
    EXPECT_EQ(prov.className, u"__Win32Provider");
    EXPECT_EQ(prov.alias, u"Prov");
    EXPECT_EQ(prov.pos.line, 36u);
    EXPECT_EQ(prov.pos.column, 1u);
    ASSERT_EQ(prov.properties.size(), 3u);
    EXPECT_EQ(prov.properties[1].name, u"Clsid");
    const Instance& reg = doc.instances[1];
    ASSERT_EQ(reg.properties.size(), 4u);
    EXPECT_EQ(reg.properties[0].value.kind, K::Alias);
    EXPECT_EQ(reg.properties[0].value.target, 0u);  // aliases ignore case
    EXPECT_TRUE(reg.properties[3].value.boolean);
    EXPECT_FALSE(reg.properties[2].value.boolean);
}

TEST(MofParse, EveryPrefixOfTheFragmentEndsInAnAnswerInsideTheText)
{
    for (size_t n = 0; n <= kSchema.size(); ++n) {
        Document doc;
        Diagnostic error;
        if (Parse(kSchema.substr(0, n), "t.mof", &doc, &error))
            continue;
        EXPECT_GE(error.pos.line, 1u) << n;
        EXPECT_LE(error.pos.line, 52u) << n;
        EXPECT_FALSE(error.message.empty()) << n;
    }
}

struct LiteralCase {
    std::u16string_view text;
    K kind;
    bool negative = false;
    uint64_t magnitude = 0;
    double real = 0;
    std::u16string_view str = u"";
};

TEST(MofParse, LiteralForms)
{
    const LiteralCase cases[] = {
        {u"42", K::Integer, false, 42},
        {u"-42", K::Integer, true, 42},
        {u"+7", K::Integer, false, 7},
        {u"0", K::Integer, false, 0},
        {u"-0", K::Integer, false, 0},
        {u"0x1F", K::Integer, false, 31},
        {u"-0X10", K::Integer, true, 16},
        {u"017", K::Integer, false, 15},
        {u"101b", K::Integer, false, 5},
        {u"-11B", K::Integer, true, 3},
        {u"18446744073709551615", K::Integer, false, UINT64_MAX},
        {u"-9223372036854775808", K::Integer, true, uint64_t{1} << 63},
        {u"1.5", K::Real, false, 0, 1.5},
        {u"-0.25", K::Real, false, 0, -0.25},
        {u".5", K::Real, false, 0, 0.5},
        {u"2.5E-2", K::Real, false, 0, 0.025},
        {u"1e3", K::Real, false, 0, 1000},
        {u"TRUE", K::Boolean, false, 1},
        {u"False", K::Boolean, false, 0},
        {u"null", K::Null},
        {u"\"\"", K::String},
        {uR"("\b\t\n\f\r\"\'\\")", K::String, false, 0, 0, u"\b\t\n\f\r\"'\\"},
        {uR"("\x41\X263a\x4a!")", K::String, false, 0, 0, u"A\u263AJ!"},
        {uR"("\\\\.\\root\\ZEL")", K::String, false, 0, 0, uR"(\\.\root\ZEL)"},
        {uR"("KX_WinFan.DeviceID=\"Fan 1\"")", K::String, false, 0, 0, u"KX_WinFan.DeviceID=\"Fan 1\""},
        {u"\"ab\" \"cd\"\n  // between\n  \"ef\" /* and */ \"\"", K::String, false, 0, 0, u"abcdef"},
        {u"\"caf\u00E9 \U0001F600\"", K::String, false, 0, 0, u"caf\u00E9 \U0001F600"},
        {u"'a'", K::Char, false, 0, 0, u"a"},
        {u"'\\''", K::Char, false, 0, 0, u"'"},
        {u"'\\x263A'", K::Char, false, 0, 0, u"\u263A"},
        {u"$Other", K::Alias, false, 0, 0, u"Other"},
    };
    for (const LiteralCase& c : cases) {
        std::u16string text = u"instance of X as $Other { V = ";
        text += c.text;
        text += u"; };";
        Document doc = MustParse(text);
        ASSERT_EQ(doc.instances.size(), 1u) << U8(c.text);
        const Value& v = doc.instances[0].properties[0].value;
        EXPECT_EQ(v.kind, c.kind) << U8(c.text);
        EXPECT_EQ(v.pos.column, 31u) << U8(c.text);
        switch (c.kind) {
        case K::Integer:
            EXPECT_EQ(v.negative, c.negative) << U8(c.text);
            EXPECT_EQ(v.magnitude, c.magnitude) << U8(c.text);
            break;
        case K::Real: EXPECT_DOUBLE_EQ(v.real, c.real) << U8(c.text); break;
        case K::Boolean: EXPECT_EQ(v.boolean, c.magnitude == 1) << U8(c.text); break;
        case K::String:
        case K::Char:
        case K::Alias: EXPECT_EQ(v.text, c.str) << U8(c.text); break;
        default: break;
        }
    }
    Document min = MustParse(u"instance of X { V = -9223372036854775808; };");
    ASSERT_EQ(min.instances.size(), 1u);
    EXPECT_EQ(min.instances[0].properties[0].value.Signed(), INT64_MIN);
}

TEST(MofParse, ArrayValuesKeepTheirElementsInOrder)
{
    Document doc = MustParse(u"instance of X as $A { E = {}; N = {1, -2, 0x3}; S = {\"a\" \"b\", \"c\"}; R = {$A, $a}; };");
    ASSERT_EQ(doc.instances.size(), 1u);
    const auto& p = doc.instances[0].properties;
    EXPECT_EQ(p[0].value.kind, K::Array);
    EXPECT_TRUE(p[0].value.elements.empty());
    ASSERT_EQ(p[1].value.elements.size(), 3u);
    EXPECT_EQ(p[1].value.elements[1].Signed(), -2);
    EXPECT_EQ(p[1].value.elements[2].magnitude, 3u);
    ASSERT_EQ(p[2].value.elements.size(), 2u);
    EXPECT_EQ(p[2].value.elements[0].text, u"ab");
    ASSERT_EQ(p[3].value.elements.size(), 2u);
    EXPECT_EQ(p[3].value.elements[1].target, 0u);
}

TEST(MofParse, QualifierFlavorsAndValueForms)
{
    Document doc = MustParse(
        uR"([Key : ToInstance ToSubclass DisableOverride, Description("x") : Amended Translatable,
             Values{"a", "b"} : Restricted, MaxLen(64), Override("X") : EnableOverride NotToInstance,
             Dynamic : NotToSubclass, Weight(-1.5), Flags(0x10)]
            class A { };)");
    ASSERT_EQ(doc.classes.size(), 1u);
    const auto& q = doc.classes[0].qualifiers;
    ASSERT_EQ(q.size(), 8u);
    EXPECT_EQ(q[0].flavors, kToInstance | kToSubclass | kDisableOverride);
    EXPECT_TRUE(q[0].value.boolean);
    EXPECT_EQ(q[1].flavors, kAmended | kTranslatable);
    EXPECT_EQ(q[1].value.text, u"x");
    EXPECT_EQ(q[2].flavors, kRestricted);
    EXPECT_EQ(q[2].value.elements.size(), 2u);
    EXPECT_EQ(q[3].flavors, 0u);
    EXPECT_EQ(q[3].value.magnitude, 64u);
    EXPECT_EQ(q[4].flavors, kEnableOverride | kNotToInstance);
    EXPECT_EQ(q[5].flavors, kNotToSubclass);
    EXPECT_DOUBLE_EQ(q[6].value.real, -1.5);
    EXPECT_EQ(q[7].value.magnitude, 16u);
    EXPECT_EQ(q[2].pos.line, 2u);
    EXPECT_EQ(q[2].pos.column, 14u);
}

TEST(MofParse, TypesReferencesArraysAndMethods)
{
    Document doc = MustParse(uR"(class A {
        sint8 P1; uint8 P2; SINT16 P3; uint16 P4; sint32 P5; uint32 P6; sint64 P7; uint64 P8;
        real32 P9; real64 P10; boolean P11; string P12; datetime P13; char16 P14; object P15;
        KX_WinFan ref Element; object ref Anything; KX_WinFan ref Many[];
        uint16 Open[]; string Fixed[5]; uint16 Defaults[] = {1, 2};
        datetime When = "20240131235959.000000-300"; datetime Span = "00000001132312.******:000";
        char16 C = 'x'; char16 Code = 65; real32 R = 3; object Nothing = NULL;
        void Ping();
        [Static] uint32 Set([in, Required] KX_WinFan ref Target, [in] uint8 Levels[], [out] string Message);
    };)");
    ASSERT_EQ(doc.classes.size(), 1u);
    const Class& c = doc.classes[0];
    const CimType scalars[] = {CimType::SInt8,  CimType::UInt8,   CimType::SInt16, CimType::UInt16,   CimType::SInt32,
                               CimType::UInt32, CimType::SInt64,  CimType::UInt64, CimType::Real32,   CimType::Real64,
                               CimType::Boolean, CimType::String, CimType::DateTime, CimType::Char16, CimType::Object};
    ASSERT_EQ(c.properties.size(), 27u);
    for (size_t i = 0; i < std::size(scalars); ++i) {
        EXPECT_EQ(c.properties[i].type.type, scalars[i]) << i;
        EXPECT_FALSE(c.properties[i].type.isArray) << i;
    }
    EXPECT_EQ(static_cast<int>(CimType::DateTime), 101);  // the platform's CIM type numbers
    EXPECT_EQ(c.properties[15].type.refClass, u"KX_WinFan");
    EXPECT_EQ(c.properties[16].type.type, CimType::Reference);
    EXPECT_TRUE(c.properties[16].type.refClass.empty());
    EXPECT_EQ(TypeName(c.properties[16].type), "object ref");
    EXPECT_TRUE(c.properties[17].type.isArray);
    EXPECT_EQ(TypeName(c.properties[17].type), "KX_WinFan ref[]");
    EXPECT_EQ(c.properties[18].type.arraySize, 0u);
    EXPECT_EQ(c.properties[19].type.arraySize, 5u);
    EXPECT_EQ(TypeName(c.properties[19].type), "string[5]");
    EXPECT_EQ(c.properties[20].defaultValue->elements.size(), 2u);
    ASSERT_EQ(c.methods.size(), 2u);
    EXPECT_EQ(c.methods[0].returnType.type, CimType::Empty);
    EXPECT_TRUE(c.methods[0].parameters.empty());
    const Method& set = c.methods[1];
    EXPECT_EQ(set.qualifiers[0].name, u"Static");
    ASSERT_EQ(set.parameters.size(), 3u);
    EXPECT_EQ(set.parameters[0].type.refClass, u"KX_WinFan");
    EXPECT_EQ(set.parameters[0].qualifiers.size(), 2u);
    EXPECT_TRUE(set.parameters[1].type.isArray);
    EXPECT_EQ(set.parameters[2].type.type, CimType::String);
}

TEST(MofParse, PragmasAreKeptInOrder)
{
    Document doc = MustParse(uR"(#pragma namespace ("root\\wmi")
        # pragma LOCALE("MS_409")
        #pragma classflags("safeupdate")
        #pragma classflags("")
        #pragma instanceflags("createonly")
        #pragma deleteclass("KX_Old", NOFAIL)
        #pragma deleteinstance("KX_Old.Name=\"x\"", fail)
        #pragma autorecover
        class A { };)");
    ASSERT_EQ(doc.pragmas.size(), 8u);
    EXPECT_EQ(doc.pragmas[0].text, u"root\\wmi");
    EXPECT_EQ(doc.pragmas[1].kind, PragmaKind::Locale);
    EXPECT_EQ(doc.pragmas[1].text, u"MS_409");
    EXPECT_EQ(doc.pragmas[1].pos.line, 2u);
    EXPECT_EQ(doc.pragmas[2].flags, kSafeUpdate);
    EXPECT_EQ(doc.pragmas[3].flags, 0u);
    EXPECT_EQ(doc.pragmas[4].kind, PragmaKind::InstanceFlags);
    EXPECT_EQ(doc.pragmas[4].flags, kCreateOnly);
    EXPECT_EQ(doc.pragmas[5].kind, PragmaKind::DeleteClass);
    EXPECT_EQ(doc.pragmas[5].text, u"KX_Old");
    EXPECT_FALSE(doc.pragmas[5].fail);
    EXPECT_EQ(doc.pragmas[6].kind, PragmaKind::DeleteInstance);
    EXPECT_EQ(doc.pragmas[6].text, u"KX_Old.Name=\"x\"");
    EXPECT_TRUE(doc.pragmas[6].fail);
    EXPECT_EQ(doc.pragmas[7].kind, PragmaKind::AutoRecover);
    EXPECT_EQ(doc.order.back().kind, Declaration::Kind::Class);
}

TEST(MofParse, InstancesAreCheckedAgainstClassesDeclaredEarlierInTheScope)
{
    const char16_t* classes = uR"(
        class Base { uint8 Level; string Name; };
        class Fan : Base { boolean On; Base ref Peer; uint16 States[]; };
        class Foreign : Outside { uint8 Level; };
)";
    struct Case {
        std::u16string_view body;
        std::string outcome;
    } cases[] = {
        {u"instance of Fan as $F { Level = 255; Name = \"a\"; On = TRUE; Peer = $F; States = {1}; };", "ok"},
        {u"instance of FAN { Peer = \"Base.Name=\\\"a\\\"\"; States = NULL; };", "ok"},
        {u"instance of Fan { Level = 256; };", "t.mof:5:27: value out of range for uint8 property 'Level'"},
        {u"instance of Fan { On = 1; };", "t.mof:5:24: incompatible value for boolean property 'On'"},
        {u"instance of Fan { States = 1; };", "t.mof:5:28: expected an array value for uint16[] property 'States'"},
        {u"instance of Fan { States = {1, \"2\"}; };", "t.mof:5:32: incompatible value for uint16[] property 'States'"},
        {u"instance of Fan { Peer = 5; };", "t.mof:5:26: incompatible value for Base ref property 'Peer'"},
        {u"instance of Fan { Speed = 5; };", "t.mof:5:19: class 'Fan' has no property 'Speed'"},
        {u"instance of Fan { level = 1; LEVEL = 2; };", "t.mof:5:30: duplicate property 'LEVEL'"},
        // The chain leaves the file: what the file does not declare is the consumer's to check.
        {u"instance of Foreign { Speed = \"x\"; };", "ok"},
        {u"instance of Foreign { Level = -1; };", "t.mof:5:31: value out of range for uint8 property 'Level'"},
        // Unknown classes are not checked; a namespace change or deleting the class ends the checks.
        {u"instance of Other { Level = -1; };", "ok"},
        {u"#pragma namespace(\"other\") instance of Fan { Level = -1; };", "ok"},
        {u"#pragma deleteclass(\"fan\", FAIL) instance of Fan { Level = -1; };", "ok"},
    };
    for (const Case& c : cases) {
        std::u16string text = classes;
        text += c.body;
        EXPECT_EQ(Outcome(text), c.outcome) << U8(c.body);
    }
    // A class that names itself as its superclass does not hang the check.
    EXPECT_EQ(Outcome(u"class A : A { }; instance of A { X = 1; };"), "ok");
}

TEST(MofParse, AliasesMayBeUsedBeforeTheyAreDefined)
{
    Document doc = MustParse(uR"(
        instance of Assoc { Left = $Second; Right = {$FIRST}; };
        instance of Thing as $First { };
        instance of Thing as $Second { Self = $Second; };
    )");
    ASSERT_EQ(doc.instances.size(), 3u);
    const auto& p = doc.instances[0].properties;
    EXPECT_EQ(p[0].value.target, 2u);
    EXPECT_EQ(p[1].value.elements[0].target, 1u);
    EXPECT_EQ(doc.instances[2].properties[0].value.target, 2u);
    EXPECT_EQ(doc.instances[1].alias, u"First");
}

TEST(MofParse, ErrorsStopTheCompileWithPositionAndMessage)
{
    struct Case {
        std::u16string_view text;
        std::string outcome;
    } cases[] = {
        // Lexical errors.
        {u"class A { uint7 X; };", "t.mof:1:11: unknown type 'uint7'"},
        {u"instance of A {\n  S = \"abc;\n};", "t.mof:2:7: unterminated string"},
        {u"class A { };\n/* no end", "t.mof:2:1: unterminated comment"},
        {u"instance of A { S = \"a\\qb\"; };", "t.mof:1:23: invalid escape sequence '\\q'"},
        {u"instance of A { S = \"a\\x\"; };", "t.mof:1:23: invalid escape sequence '\\x'"},
        {u"instance of A { S = \"a\\x0000\"; };", "t.mof:1:23: null character in string"},
        {u"instance of A { C = ''; };", "t.mof:1:21: empty character literal"},
        {u"instance of A { C = 'ab'; };", "t.mof:1:21: character literal has more than one character"},
        {u"instance of A { C = 'a; };", "t.mof:1:21: unterminated character literal"},
        {u"instance of A { N = 18446744073709551616; };", "t.mof:1:21: integer out of range"},
        {u"instance of A { N = -9223372036854775809; };", "t.mof:1:21: integer out of range"},
        {u"instance of A { N = 09; };", "t.mof:1:21: invalid octal number"},
        {u"instance of A { N = 0x; };", "t.mof:1:21: invalid hexadecimal number"},
        {u"instance of A { N = 102b; };", "t.mof:1:21: invalid binary number"},
        {u"instance of A { N = 12abc; };", "t.mof:1:21: invalid number"},
        {u"instance of A { N = 1.; };", "t.mof:1:21: invalid real number"},
        {u"instance of A { N = 1e999; };", "t.mof:1:21: real number out of range"},
        {u"instance of A { N = 1.2.3; };", "t.mof:1:21: invalid number"},
        {u"instance of A as $ { };", "t.mof:1:18: expected alias name after '$'"},
        {u"class A { @ };", "t.mof:1:11: unexpected character '@'"},
        {u"class A { \x01 };", "t.mof:1:11: unexpected character U+0001"},
        // Syntax.
        {u"class A { }", "t.mof:1:12: expected ';'"},
        {u"class A { uint8 X }", "t.mof:1:19: expected ';'"},
        {u"class A { uint8 X;", "t.mof:1:19: expected '}'"},
        {u"class { };", "t.mof:1:7: expected class name"},
        {u"class A : { };", "t.mof:1:11: expected superclass name"},
        {u"class A { [Key] };", "t.mof:1:17: expected type"},
        {u"class A { uint8 ; };", "t.mof:1:17: expected property name"},
        {u"class A { uint8 X[0]; };", "t.mof:1:19: invalid array size"},
        {u"class A { void X; };", "t.mof:1:11: 'void' is only valid as the return type of a method"},
        {u"class A { uint8 M(void V); };", "t.mof:1:19: 'void' is only valid as the return type of a method"},
        {u"class A { uint8 M(uint8 a, ); };", "t.mof:1:28: expected type"},
        {u"class A { uint8 M(uint8 a; };", "t.mof:1:26: expected ')'"},
        {u";", "t.mof:1:1: expected class, instance, qualifier or #pragma"},
        {u"[Key] qualifier Q : boolean, scope(any);", "t.mof:1:7: expected class or instance"},
        {u"instance A { };", "t.mof:1:10: expected 'of'"},
        {u"instance of A as B { };", "t.mof:1:18: expected alias"},
        {u"instance of A { X = ; };", "t.mof:1:21: expected value"},
        {u"instance of A { X 1; };", "t.mof:1:19: expected '='"},
        {u"instance of A { X = {1,}; };", "t.mof:1:24: expected value"},
        {u"instance of A { X = {{1}}; };", "t.mof:1:22: expected value"},
        {u"instance of A { X = {1 2}; };", "t.mof:1:24: expected '}'"},
        {u"instance of A { X = Fan; };", "t.mof:1:21: expected value"},
        {u"instance of A { X = instance of B { }; };", "t.mof:1:21: embedded instances are not supported"},
        {u"[Key(] class A { };", "t.mof:1:6: expected value"},
        {u"[Key class A { };", "t.mof:1:6: expected ']'"},
        {u"[Key :] class A { };", "t.mof:1:7: expected flavor"},
        {u"[Key : Sticky] class A { };", "t.mof:1:8: unknown flavor 'Sticky'"},
        {u"[Key : ToSubclass Restricted] class A { };", "t.mof:1:19: conflicting flavor 'Restricted'"},
        {u"[Key : DisableOverride EnableOverride] class A { };", "t.mof:1:24: conflicting flavor 'EnableOverride'"},
        {u"[Description($X)] class A { };", "t.mof:1:14: alias not allowed here"},
        {u"class A { A ref R = $X; };", "t.mof:1:21: alias not allowed here"},
        {u"qualifier Q : boolean;", "t.mof:1:22: expected ','"},
        {u"qualifier Q : boolean, range(any);", "t.mof:1:24: expected 'scope'"},
        {u"qualifier Q : boolean, scope(everything);", "t.mof:1:30: unknown scope 'everything'"},
        {u"qualifier Q : object, scope(any);", "t.mof:1:15: invalid qualifier type 'object'"},
        {u"qualifier Q : boolean, scope(any), flavor(Sticky);", "t.mof:1:43: unknown flavor 'Sticky'"},
        // Pragmas.
        {u"#pragma include(\"other.mof\")", "t.mof:1:9: #pragma include is not supported"},
        {u"#pragma unknown(\"x\")", "t.mof:1:9: unknown pragma 'unknown'"},
        {u"#pragma namespace(root)", "t.mof:1:19: expected string"},
        {u"#pragma namespace(\"a\"", "t.mof:1:22: expected ')'"},
        {u"#define X", "t.mof:1:2: expected 'pragma'"},
        {u"#pragma", "t.mof:1:8: expected pragma name"},
        {u"#pragma classflags(\"sometimes\")", "t.mof:1:20: unknown class flag 'sometimes'"},
        {u"#pragma instanceflags(\"forceupdate\")", "t.mof:1:23: unknown instance flag 'forceupdate'"},
        {u"#pragma deleteclass(\"A\")", "t.mof:1:24: expected ','"},
        {u"#pragma deleteclass(\"A\", MAYBE)", "t.mof:1:26: expected FAIL or NOFAIL"},
        // Duplicates and aliases.
        {u"class A { uint8 X; string x; };", "t.mof:1:27: duplicate property 'x'"},
        {u"class A { uint8 X; uint8 X(); };", "t.mof:1:26: duplicate method 'X'"},
        {u"class A { uint8 M(uint8 a, uint8 A); };", "t.mof:1:34: duplicate parameter 'A'"},
        {u"[Key, key(false)] class A { };", "t.mof:1:7: duplicate qualifier 'key'"},
        {u"instance of A as $X { };\ninstance of A as $x { };", "t.mof:2:18: duplicate alias '$x'"},
        {u"instance of A { R = $Nowhere; };", "t.mof:1:21: undefined alias '$Nowhere'"},
        {u"instance of A { R = {$A, $B}; };\ninstance of A as $A { };", "t.mof:1:26: undefined alias '$B'"},
        // Values against declarations of the same file.
        {u"class A { uint8 X = 256; };", "t.mof:1:21: value out of range for uint8 property 'X'"},
        {u"class A { sint8 X = -129; };", "t.mof:1:21: value out of range for sint8 property 'X'"},
        {u"class A { uint32 X = -1; };", "t.mof:1:22: value out of range for uint32 property 'X'"},
        {u"class A { sint64 X = 9223372036854775808; };", "t.mof:1:22: value out of range for sint64 property 'X'"},
        {u"class A { real32 X = 1e39; };", "t.mof:1:22: value out of range for real32 property 'X'"},
        {u"class A { char16 X = 65536; };", "t.mof:1:22: value out of range for char16 property 'X'"},
        {u"class A { uint16 X = 1.5; };", "t.mof:1:22: incompatible value for uint16 property 'X'"},
        {u"class A { string X = 5; };", "t.mof:1:22: incompatible value for string property 'X'"},
        {u"class A { string X = 'c'; };", "t.mof:1:22: incompatible value for string property 'X'"},
        {u"class A { boolean X = \"TRUE\"; };", "t.mof:1:23: incompatible value for boolean property 'X'"},
        {u"class A { object X = \"x\"; };", "t.mof:1:22: incompatible value for object property 'X'"},
        {u"class A { uint16 X[] = 5; };", "t.mof:1:24: expected an array value for uint16[] property 'X'"},
        {u"class A { uint16 X = {1}; };", "t.mof:1:22: unexpected array value for uint16 property 'X'"},
        {u"class A { uint16 X[] = {1, NULL}; };", "t.mof:1:28: incompatible value for uint16[] property 'X'"},
        {u"class A { string X[2] = {\"a\", \"b\", \"c\"}; };", "t.mof:1:25: too many elements for string[2] property 'X'"},
        {u"class A { datetime X = \"2024-01-31\"; };", "t.mof:1:24: invalid datetime value for datetime property 'X'"},
        {u"class A { datetime X = \"20240131235959.000000:300\"; };", "t.mof:1:24: invalid datetime value for datetime property 'X'"},
        {u"qualifier MaxLen : uint32 = -1, scope(property);", "t.mof:1:29: value out of range for uint32 qualifier 'MaxLen'"},
        {u"qualifier MaxLen : uint32, scope(property);\nclass A { [MaxLen(\"x\")] string S; };", "t.mof:2:19: incompatible value for uint32 qualifier 'MaxLen'"},
        {u"qualifier Values : string[], scope(property);\nclass A { [values] string S; };", "t.mof:2:12: expected an array value for string[] qualifier 'values'"},
        // Positions: a byte-order mark takes no column, CR LF ends a line once.
        {u"\uFEFFclass A { uint7 X; };", "t.mof:1:11: unknown type 'uint7'"},
        {u"// one\r\n\r\n\tclass A { uint7 X; };", "t.mof:3:12: unknown type 'uint7'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Outcome(c.text), c.outcome) << U8(c.text);
}

TEST(MofParse, KeywordsIgnoreCase)
{
    Document doc = MustParse(u"CLASS A : B { UINT8 X = 1; Object REF R; }; Instance OF A AS $I { X = 7; R = Null; };");
    ASSERT_EQ(doc.instances.size(), 1u);
    EXPECT_EQ(doc.classes[0].properties[1].type.type, CimType::Reference);
    EXPECT_EQ(doc.instances[0].alias, u"I");
}

TEST(MofParse, NamesMayUseCharactersBeyondAscii)
{
    Document doc = MustParse(u"class Gerät_1 { string Größe = \"ü\"; };");
    ASSERT_EQ(doc.classes.size(), 1u);
    EXPECT_EQ(doc.classes[0].name, u"Gerät_1");
    EXPECT_EQ(doc.classes[0].properties[0].name, u"Größe");
}

std::string Utf16Bytes(std::string_view utf8, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : kxplat::FromUtf8(utf8)) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}

TEST(MofParse, FileBytesAreDecodedByTheirMark)
{
    const std::string good = "class A { string S = \"\xC3\xA9\"; };";
    const std::string bad = "class A { string S = \"\xC3\xA9\"; uint7 X; };";
    auto forms = [](const std::string& text) {
        return std::vector<std::string>{text, "\xEF\xBB\xBF" + text, Utf16Bytes(text, true), Utf16Bytes(text, false)};
    };
    for (const std::string& bytes : forms(good)) {
        Document doc;
        Diagnostic error;
        ASSERT_TRUE(ParseBytes(bytes, "t.mof", &doc, &error)) << error.ToString();
        EXPECT_EQ(doc.classes[0].properties[0].defaultValue->text, u"\u00E9");
    }
    for (const std::string& bytes : forms(bad)) {
        Document doc;
        Diagnostic error;
        EXPECT_FALSE(ParseBytes(bytes, "t.mof", &doc, &error));
        EXPECT_EQ(error.ToString(), "t.mof:1:27: unknown type 'uint7'");
    }
}

TEST(MofParse, DeeplyNestedOrLongInputFailsQuickly)
{
    std::u16string deep = u"instance of A { X = ";
    deep.append(100000, u'{');
    EXPECT_EQ(Outcome(deep), "t.mof:1:22: expected value");
    std::u16string brackets(100000, u'[');
    EXPECT_EQ(Outcome(brackets), "t.mof:1:2: expected qualifier name");
    std::u16string many = u"class A {";
    for (int i = 0; i < 20000; ++i)
        many += u" uint8 P" + kxplat::FromUtf8(std::to_string(i)) + u";";
    many += u" };";
    Document doc = MustParse(many);
    ASSERT_EQ(doc.classes.size(), 1u);
    EXPECT_EQ(doc.classes[0].properties.size(), 20000u);
}

TEST(MofParse, AnInjectedFailureIsReportedAsASystemError)
{
    kxplat::testing::FailCall("mof::Parse", ERROR_NOT_ENOUGH_MEMORY);
    Document doc;
    Diagnostic error;
    EXPECT_FALSE(Parse(u"class A { };", "t.mof", &doc, &error));
    EXPECT_EQ(error.systemError, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(error.pos.line, 0u);
    EXPECT_TRUE(doc.classes.empty());
    EXPECT_TRUE(Parse(u"class A { };", "t.mof", &doc, &error));
    EXPECT_EQ(error.systemError, 0u);
    kxplat::testing::ClearFaults();
}

}  // namespace
