#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "wmi/path/object_path.h"

namespace {

using kxplat::wmi::FormatPath;
using kxplat::wmi::KeyType;
using kxplat::wmi::ObjectPath;
using kxplat::wmi::ParseObjectPath;
using kxplat::wmi::PathKey;

struct Key {
    std::u16string name;
    KeyType type;
    std::u16string value;
};

struct Accepted {
    std::u16string text;
    std::u16string server;
    std::u16string ns;  // joined with backslashes
    std::u16string className;
    std::vector<Key> keys;
    std::u16string formatted;  // empty: the text is already canonical
};

std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

ObjectPath MustParse(std::u16string_view text)
{
    ObjectPath path;
    EXPECT_EQ(ParseObjectPath(text, &path), S_OK) << Narrow(text);
    return path;
}

TEST(ObjectPath, ParsesEveryFormAndFormatsItCanonically)
{
    const std::vector<Accepted> cases = {
        {uR"(\\SERVER\root\ZEL:KX_WinFan.CreationClassName="KX_WinFan",DeviceID="Fan 1")", u"SERVER", u"root\\ZEL",
         u"KX_WinFan", {{u"CreationClassName", KeyType::String, u"KX_WinFan"}, {u"DeviceID", KeyType::String, u"Fan 1"}}, u""},
        {uR"(//SERVER/root/ZEL:C.K="1")", u"SERVER", u"root\\ZEL", u"C", {{u"K", KeyType::String, u"1"}},
         uR"(\\SERVER\root\ZEL:C.K="1")"},
        {uR"(\\.\root\ZEL:C)", u".", u"root\\ZEL", u"C", {}, u""},
        {uR"(\\srv-1.example.com\root:C)", u"srv-1.example.com", u"root", u"C", {}, u""},
        {uR"(\\SERVER\root\ZEL)", u"SERVER", u"root\\ZEL", u"", {}, u""},
        {uR"(\\SERVER)", u"SERVER", u"", u"", {}, u""},
        {uR"(root\ZEL:C=@)", u"", u"root\\ZEL", u"C", {}, u""},
        {uR"(root/ZEL)", u"", u"root\\ZEL", u"", {}, uR"(root\ZEL)"},
        {u"ns:C", u"", u"ns", u"C", {}, u""},
        {u"C", u"", u"", u"C", {}, u""},
        {u"__NAMESPACE", u"", u"", u"__NAMESPACE", {}, u""},
        {u"Kl\u00e4sse_2", u"", u"", u"Kl\u00e4sse_2", {}, u""},
        {u"C=@", u"", u"", u"C", {}, u""},
        {uR"(C="v")", u"", u"", u"C", {{u"", KeyType::String, u"v"}}, u""},
        {u"C=7", u"", u"", u"C", {{u"", KeyType::SInt32, u"7"}}, u""},
        {uR"(C.K1="a",K2=5)", u"", u"", u"C", {{u"K1", KeyType::String, u"a"}, {u"K2", KeyType::SInt32, u"5"}}, u""},
        {uR"(C.K="")", u"", u"", u"C", {{u"K", KeyType::String, u""}}, u""},
        // Escapes: only '"' and '\' are escaped on output; single quotes are read.
        {uR"(C.K="say \"hi\" \\ it's")", u"", u"", u"C", {{u"K", KeyType::String, uR"(say "hi" \ it's)"}}, u""},
        {uR"(C.K='it\'s "q"')", u"", u"", u"C", {{u"K", KeyType::String, uR"(it's "q")"}}, uR"(C.K="it's \"q\"")"},
        {u"C.K=\"tab\there\"", u"", u"", u"C", {{u"K", KeyType::String, u"tab\there"}}, u""},
        // Embedded paths are strings, unescaped one level.
        {uR"(KX_RealizesFan.Antecedent="\\\\SRV\\root\\ZEL:KX_FanModule.CreationClassName=\"KX_FanModule\",Tag=\"Fan 1\"",Dependent="KX_WinFan.DeviceID=\"1\"")",
         u"", u"", u"KX_RealizesFan",
         {{u"Antecedent", KeyType::String, uR"(\\SRV\root\ZEL:KX_FanModule.CreationClassName="KX_FanModule",Tag="Fan 1")"},
          {u"Dependent", KeyType::String, uR"(KX_WinFan.DeviceID="1")"}},
         uR"(KX_RealizesFan.Antecedent="\\\\SRV\\root\\ZEL:KX_FanModule.CreationClassName=\"KX_FanModule\",Tag=\"Fan 1\"",Dependent="KX_WinFan.DeviceID=\"1\"")"},
        {uR"(A.R="B.S=\"q \\\"x\\\"\"")", u"", u"", u"A", {{u"R", KeyType::String, uR"(B.S="q \"x\"")"}}, u""},
        // Numbers: the narrowest type; canonical decimal on output.
        {u"C.K=-5", u"", u"", u"C", {{u"K", KeyType::SInt32, u"-5"}}, u""},
        {u"C.K=2147483647", u"", u"", u"C", {{u"K", KeyType::SInt32, u"2147483647"}}, u""},
        {u"C.K=-2147483648", u"", u"", u"C", {{u"K", KeyType::SInt32, u"-2147483648"}}, u""},
        {u"C.K=2147483648", u"", u"", u"C", {{u"K", KeyType::SInt64, u"2147483648"}}, u""},
        {u"C.K=-2147483649", u"", u"", u"C", {{u"K", KeyType::SInt64, u"-2147483649"}}, u""},
        {u"C.K=-9223372036854775808", u"", u"", u"C", {{u"K", KeyType::SInt64, u"-9223372036854775808"}}, u""},
        {u"C.K=9223372036854775808", u"", u"", u"C", {{u"K", KeyType::UInt64, u"9223372036854775808"}}, u""},
        {u"C.K=18446744073709551615", u"", u"", u"C", {{u"K", KeyType::UInt64, u"18446744073709551615"}}, u""},
        {u"C.K=007", u"", u"", u"C", {{u"K", KeyType::SInt32, u"7"}}, u"C.K=7"},
        {u"C.K=-0", u"", u"", u"C", {{u"K", KeyType::SInt32, u"0"}}, u"C.K=0"},
        {u"C.K=true,L=False", u"", u"", u"C", {{u"K", KeyType::Boolean, u"TRUE"}, {u"L", KeyType::Boolean, u"FALSE"}},
         u"C.K=TRUE,L=FALSE"},
        // Keys sort by name without regard to case; equal names keep their order.
        {uR"(C.b=1,A="x",_z=2,c=3)", u"", u"", u"C",
         {{u"b", KeyType::SInt32, u"1"}, {u"A", KeyType::String, u"x"}, {u"_z", KeyType::SInt32, u"2"}, {u"c", KeyType::SInt32, u"3"}},
         uR"(C.A="x",b=1,c=3,_z=2)"},
        {u"C.k=2,K=1", u"", u"", u"C", {{u"k", KeyType::SInt32, u"2"}, {u"K", KeyType::SInt32, u"1"}}, u""},
        {u"", u"", u"", u"", {}, u""},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        ObjectPath path = MustParse(c.text);
        EXPECT_EQ(path.server, c.server);
        EXPECT_EQ(kxplat::wmi::FormatNamespace(path), c.ns);
        EXPECT_EQ(path.className, c.className);
        EXPECT_EQ(path.singleton, c.text.ends_with(u"=@"));
        ASSERT_EQ(path.keys.size(), c.keys.size());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(path.keys[i].name, c.keys[i].name);
            EXPECT_EQ(path.keys[i].type, c.keys[i].type);
            EXPECT_EQ(path.keys[i].value, c.keys[i].value);
        }
        std::u16string expected = c.formatted.empty() ? c.text : c.formatted;
        std::u16string formatted = FormatPath(path);
        EXPECT_EQ(formatted, expected);
        // The canonical text reparses to the same text.
        EXPECT_EQ(FormatPath(MustParse(formatted)), formatted);
    }
}

TEST(ObjectPath, RefusesMalformedTextAndLeavesThePathUntouched)
{
    const std::u16string refused[] = {
        // Quoted values: unterminated, bad escapes, garbage after the quote.
        uR"(C.K="abc)", uR"(C.K="a\")", uR"(C.K="a\)", uR"(C.K="a\x")", uR"(C.K="a\n")", u"C.K='a\"",
        uR"(C.K="a"x)", uR"(C.K="a""b")",
        // Missing or malformed class, key names and separators.
        u".K=1", u"=@", uR"(root\ZEL:)", u":C", u"C.", u"C..K=1", u"C.K", u"C.K=", u"C.=1", u"C.K=1,",
        u"C.K=1,,L=2", u"C.,K=1", u"1Class", u"C\uFFF0", u"C-D", u"C.K-1=2", u"C.K=1.L=2", u"C:D:E", u"C.K=1:D",
        // Unquoted values: decimal integers within 64 bits and TRUE / FALSE only.
        u"C.K=5x", u"C.K=1.5", u"C.K=1e3", u"C.K=0x1F", u"C.K=+1", u"C.K=-", u"C.K=--1", u"C.K=maybe",
        u"C.K=TRUEx1", u"C.K=18446744073709551616", u"C.K=-9223372036854775809",
        // White space outside quotes.
        u" C", u"C ", u"C.K = 1", u"C. K=1", uR"(C.K="a" )",
        // Singleton and implied key stand alone.
        u"C=@x", u"C=@,K=1", u"C.K=@", uR"(C="a",K=1)", u"C=", u"C==1",
        // Server and namespace parts, an empty server (three leading backslashes) among them.
        uR"(\\)", uR"(\\\root\ZEL:C)", uR"(\\S\)", uR"(\\S\root\\ZEL:C)", uR"(\\S:C)", uR"(\\S\root\ZEL.K=1)",
        uR"(\\S\root\ZEL:)", uR"(\\S root)", uR"(root\C.K=1)", uR"(root\ZEL\)", uR"(\root\ZEL:C)",
        std::u16string(u"C\0", 2),
    };
    ObjectPath kept = MustParse(uR"(\\S\root:C.K="v")");
    const ObjectPath before = kept;
    for (const std::u16string& text : refused) {
        SCOPED_TRACE(Narrow(text));
        EXPECT_EQ(ParseObjectPath(text, &kept), WBEM_E_INVALID_OBJECT_PATH);
        EXPECT_EQ(kept, before);
    }
}

TEST(ObjectPath, InfoBitsDescribeThePath)
{
    using namespace kxplat::wmi;
    const struct {
        std::u16string text;
        ULONGLONG info;
    } cases[] = {
        {uR"(\\SERVER\root\ZEL:C.K="a")", kPathInfoHasMachineName | kPathInfoPathHadServer | kPathInfoV1Compliant | kPathInfoIsInstRef},
        {uR"(\\.\root\ZEL:C)", kPathInfoAnonLocalMachine | kPathInfoPathHadServer | kPathInfoV1Compliant | kPathInfoIsClassRef},
        {uR"(\\SERVER\root)", kPathInfoHasMachineName | kPathInfoPathHadServer | kPathInfoV1Compliant | kPathInfoServerNamespaceOnly},
        {u"C.A=1,B=2", kPathInfoAnonLocalMachine | kPathInfoV1Compliant | kPathInfoIsInstRef | kPathInfoIsCompound},
        {uR"(C="v")", kPathInfoAnonLocalMachine | kPathInfoV1Compliant | kPathInfoIsInstRef | kPathInfoHasImpliedKey},
        {u"C=@", kPathInfoAnonLocalMachine | kPathInfoV1Compliant | kPathInfoIsInstRef | kPathInfoIsSingleton |
                     kPathInfoContainsSingleton},
        {u"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(PathInfo(MustParse(c.text)), c.info);
    }
}

TEST(ObjectPath, KeyLookupIgnoresCaseAndTheLaterDuplicateWins)
{
    ObjectPath path = MustParse(uR"(C.DeviceID="a",Tag="t",deviceid="b")");
    const PathKey* key = kxplat::wmi::FindKey(path, u"DEVICEID");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->value, u"b");
    EXPECT_EQ(kxplat::wmi::FindKey(path, u"tag")->value, u"t");
    EXPECT_EQ(kxplat::wmi::FindKey(path, u"Missing"), nullptr);
    EXPECT_EQ(kxplat::wmi::FindKey(MustParse(uR"(C="v")"), u"")->value, u"v");
}

TEST(ObjectPath, FormatsBuiltPathsAsRelPathAndPath)
{
    ObjectPath path;
    path.server = u"SRV";
    path.namespaces = {u"root", u"ZEL"};
    path.className = u"KX_FanModule";
    path.keys = {PathKey::String(u"Tag", u"Fan \"1\" \\ A"), PathKey::String(u"CreationClassName", u"KX_FanModule"),
                 PathKey::Integer(u"N", -3000000000), PathKey::Unsigned(u"U", 18446744073709551615u),
                 PathKey::Boolean(u"B", true)};
    EXPECT_EQ(kxplat::wmi::FormatRelative(path),
              uR"(KX_FanModule.B=TRUE,CreationClassName="KX_FanModule",N=-3000000000,Tag="Fan \"1\" \\ A",U=18446744073709551615)");
    EXPECT_EQ(FormatPath(path), u"\\\\SRV\\root\\ZEL:" + kxplat::wmi::FormatRelative(path));
    EXPECT_EQ(kxplat::wmi::FormatKeys(path), kxplat::wmi::FormatRelative(path).substr(13));
    EXPECT_EQ(path.keys[2].type, KeyType::SInt64);
    EXPECT_EQ(path.keys[2].number, -3000000000);
    EXPECT_EQ(path.keys[3].type, KeyType::UInt64);
    EXPECT_EQ(static_cast<std::uint64_t>(path.keys[3].number), 18446744073709551615u);
    EXPECT_EQ(PathKey::Unsigned(u"", 2147483648u).type, KeyType::SInt64);
    EXPECT_EQ(PathKey::Integer(u"", -1).type, KeyType::SInt32);

    // The parse of the built path's text gives the keys back in sorted order.
    ObjectPath reparsed = MustParse(FormatPath(path));
    EXPECT_EQ(reparsed.keys.size(), path.keys.size());
    EXPECT_EQ(FormatPath(reparsed), FormatPath(path));

    ObjectPath implied;
    implied.className = u"C";
    implied.keys = {PathKey::String(u"", u"a\"b")};
    EXPECT_EQ(kxplat::wmi::FormatRelative(implied), uR"(C="a\"b")");
    EXPECT_EQ(kxplat::wmi::FormatKeys(implied), uR"("a\"b")");
    implied.singleton = true;
    EXPECT_EQ(kxplat::wmi::FormatRelative(implied), u"C=@");
    EXPECT_EQ(kxplat::wmi::FormatKeys(implied), u"@");
    EXPECT_EQ(kxplat::wmi::FormatRelative(MustParse(uR"(\\S\root:C)")), u"C");
    EXPECT_EQ(kxplat::wmi::FormatRelative(MustParse(uR"(\\S\root)")), u"");
    EXPECT_EQ(kxplat::wmi::FormatKeys(MustParse(u"C")), u"");
}

TEST(ObjectPath, InjectedFaultFailsTheParseOnce)
{
    kxplat::testing::FailCall("ParseObjectPath", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    ObjectPath path;
    EXPECT_EQ(ParseObjectPath(u"C", &path), WBEM_E_OUT_OF_MEMORY);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(ParseObjectPath(u"C", &path), S_OK);
    EXPECT_EQ(path.className, u"C");
    kxplat::testing::ClearFaults();
}

}  // namespace
