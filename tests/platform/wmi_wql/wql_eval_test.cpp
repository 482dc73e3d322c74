// Evaluating WQL conditions with WMI's rules: case, numbers across kinds,
// conversions of constants, NULL, logic, LIKE and ISA.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/utf.h"
#include "kxplat/winerror.h"
#include "wmi/wql/wql.h"
#include "wql_test_object.h"

namespace {

using kxplat::wmi::ParseWql;
using kxplat::wmi::WqlError;
using kxplat::wmi::WqlLike;
using kxplat::wmi::WqlQuery;
using kxplat::wmi::WqlValue;

std::string U8(std::u16string_view s) { return kxplat::detail::ToUtf8(s); }

const kxtest::WqlTestObject& Fan()
{
    static const kxtest::WqlTestObject fan = [] {
        kxtest::WqlTestObject o;
        o.SetString(u"Name", u"Fan 1")
            .SetString(u"Path", u"\\\\SRV\\root\\ZEL:KX_Fan.DeviceID=\"1\"")
            .SetString(u"Quote", u"say \"hi\", it's")
            .SetString(u"Digits", u"42")
            .Set(u"Speed", WqlValue::Unsigned(3000))
            .Set(u"Offset", WqlValue::Signed(-5))
            .Set(u"Big", WqlValue::Unsigned(std::numeric_limits<std::uint64_t>::max()))
            .Set(u"Min", WqlValue::Signed(std::numeric_limits<std::int64_t>::min()))
            .Set(u"Ratio", WqlValue::Real(2.5))
            .Set(u"NaN", WqlValue::Real(std::numeric_limits<double>::quiet_NaN()))
            .Set(u"Present", WqlValue::Bool(true))
            .Set(u"Failed", WqlValue::Bool(false))
            .Set(u"Empty", WqlValue::Null())
            .Set(u"Codes", WqlValue::Other())
            .Derivation({u"KX_Fan", u"CIM_Fan", u"CIM_ManagedElement"});
        return o;
    }();
    return fan;
}

struct Case {
    std::u16string_view where;
    bool matches;
};

void ExpectMatches(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        std::u16string text = u"SELECT * FROM KX_Fan WHERE ";
        text += c.where;
        SCOPED_TRACE(U8(text));
        WqlQuery q;
        WqlError error;
        ASSERT_EQ(ParseWql(text, &q, &error), S_OK) << error.position << ": " << error.message;
        EXPECT_EQ(q.Matches(Fan()), c.matches);
    }
}

TEST(WqlEval, StringsCompareWithoutRegardToCase)
{
    ExpectMatches({
        {u"Name = \"Fan 1\"", true},    {u"Name = 'fan 1'", true},      {u"NAME = \"FAN 1\"", true},
        {u"Name = \"Fan 2\"", false},   {u"Name = \"Fan\"", false},     {u"Name <> 'fan 1'", false},
        {u"Name != \"Fan 2\"", true},   {u"Name < \"fan 2\"", true},    {u"Name < \"Fan 1\"", false},
        {u"Name <= \"FAN 1\"", true},   {u"Name > \"Fan \"", true},     {u"Name >= \"fan 10\"", false},
        {u"\"fan 1\" = Name", true},    {u"\"Fan 2\" > Name", true},    {u"\"Fan 2\" <= Name", false},
        {u"Digits = 42", true},         {u"Digits < 5", true},          {u"Name = 1", false},
        {u"Name <> 1.5", false},        {u"Name = TRUE", false},
    });
}

TEST(WqlEval, NumbersCompareByExactValueAcrossKinds)
{
    ExpectMatches({
        {u"Speed = 3000", true},
        {u"Speed = 0xBB8", true},
        {u"Speed = 0Xbb8", true},
        {u"Speed = 3000.0", true},
        {u"Speed = 30e2", true},
        {u"Speed = 3e+3", true},
        {u"Speed > -0.5", true},
        {u"3000 >= Speed", true},
        {u"2999 >= Speed", false},
        {u"Speed > 2999.5", true},
        {u"Speed < 3000.5", true},
        {u"Speed >= 3000", true},
        {u"Speed > 3000", false},
        {u"Speed > -1", true},
        {u"Speed <> 3000", false},
        {u"3000 <= Speed", true},
        {u"3001 < Speed", false},
        {u"Offset = -5", true},
        {u"Offset < 0", true},
        {u"Offset < 0x0", true},
        {u"Offset > -5.5", true},
        {u"Offset < -4.99", true},
        {u"Offset > 18446744073709551615", false},
        {u"Big = 18446744073709551615", true},
        {u"Big = 0xFFFFFFFFFFFFFFFF", true},
        {u"Big > 9223372036854775807", true},
        {u"Big > -9223372036854775808", true},
        {u"Big < 1.8446744073709552e19", true},  // 2^64: one above Big, no rounding to equality
        {u"Big = 1.8446744073709552e19", false},
        {u"Big < 1e20", true},
        {u"Offset < 1e19", true},
        {u"Ratio < 18446744073709551615", true},
        {u"Ratio > -9223372036854775808", true},
        {u"Min = -9223372036854775808", true},
        {u"Min < -9223372036854775807", true},
        {u"Min = -9.223372036854775808e18", true},
        {u"Min > -1e300", true},
        {u"Ratio = 2.5", true},
        {u"Ratio = .25e1", true},
        {u"Ratio > 2", true},
        {u"Ratio < 3", true},
        {u"Ratio > 2.4999", true},
        {u"Ratio = 2", false},
        {u"Ratio = -.5", false},
        {u"Ratio < 5.", true},
        {u"NaN = 1", false},
        {u"NaN <> 1", false},
        {u"NaN < 1", false},
    });
}

TEST(WqlEval, ConstantsConvertToThePropertysType)
{
    ExpectMatches({
        // Numeric strings against numbers; other strings never match, <> included.
        {u"Speed = \"3000\"", true},
        {u"Speed = '0xBB8'", true},
        {u"Ratio = \"2.5\"", true},
        {u"Offset < '-4'", true},
        {u"Speed = \"3000 \"", false},
        {u"Speed = \"abc\"", false},
        {u"Speed <> \"abc\"", false},
        // TRUE / FALSE are 1 / 0 against numbers.
        {u"Speed = TRUE", false},
        {u"Speed > TRUE", true},
        // Booleans take TRUE / FALSE, numbers (non-zero is TRUE) and the texts TRUE / FALSE; only = and <>.
        {u"Present = TRUE", true},
        {u"Present = true", true},
        {u"Present <> FALSE", true},
        {u"Present != TRUE", false},
        {u"Present = 1", true},
        {u"Present = 2", true},
        {u"Present = 0", false},
        {u"Failed = FALSE", true},
        {u"Failed = 0", true},
        {u"Failed = 0.0", true},
        {u"Present = \"TRUE\"", true},
        {u"Present = 'true'", true},
        {u"Failed = \"False\"", true},
        {u"Present = \"1\"", true},
        {u"Present = \"yes\"", false},
        {u"Present <> \"yes\"", false},
        {u"Present > FALSE", false},
        {u"Present >= TRUE", false},
        {u"Present <= TRUE", false},
    });
}

TEST(WqlEval, NullOrMissingValuesMatchOnlyIsNull)
{
    ExpectMatches({
        {u"Empty IS NULL", true},
        {u"Empty IS NOT NULL", false},
        {u"Empty = NULL", false},
        {u"Empty <> NULL", false},
        {u"Empty = 1", false},
        {u"Empty <> 1", false},
        {u"Empty < 1", false},
        {u"Empty = ''", false},
        {u"Empty LIKE '%'", false},
        {u"Missing IS NULL", true},
        {u"Missing = 1", false},
        {u"Missing <> 1", false},
        {u"Name IS NULL", false},
        {u"Name IS NOT NULL", true},
        {u"Name = NULL", false},
        {u"Name <> NULL", false},
        {u"NULL = Name", false},
        {u"Codes IS NOT NULL", true},
        {u"Codes = 1", false},
        {u"Codes <> 1", false},
        // Two-valued logic: NOT turns a false comparison with NULL into true.
        {u"NOT Empty = 1", true},
        {u"NOT (Empty <> 1)", true},
        {u"NOT Empty LIKE '%'", true},
        {u"NOT Empty IS NULL", false},
    });
}

TEST(WqlEval, LogicHasSqlPrecedence)
{
    ExpectMatches({
        {u"Speed = 3000 AND Present = TRUE", true},
        {u"Speed = 3000 AND Present = FALSE", false},
        {u"Speed = 1 OR Name = 'fan 1'", true},
        {u"Speed = 1 OR Name = 'x'", false},
        {u"Speed = 1 AND Name = 'x' OR Present = TRUE", true},     // (F AND F) OR T
        {u"Speed = 1 AND (Name = 'x' OR Present = TRUE)", false},
        {u"Present = TRUE OR Speed = 1 AND Name = 'x'", true},     // T OR (F AND F)
        {u"(Present = TRUE OR Speed = 1) AND Name = 'x'", false},
        {u"NOT Speed = 1 AND Present = FALSE", false},              // (NOT F) AND F
        {u"NOT (Speed = 1 AND Present = FALSE)", true},
        {u"NOT NOT Speed = 3000", true},
        {u"not (((Speed = 1)))", true},
        {u"Speed = 1 OR Speed = 2 OR Speed = 3000 OR Speed = 4", true},
        {u"Speed > 1 and Speed < 5000 and Offset < 0 and Name like 'F%'", true},
    });
}

TEST(WqlEval, StringConstantsTakeBackslashEscapesInEitherQuote)
{
    ExpectMatches({
        {u"Quote = \"say \\\"hi\\\", it's\"", true},
        {u"Quote = 'say \"hi\", it\\'s'", true},
        {u"Quote = 'say \\\"hi\\\", it\\'s'", true},
        {u"Path = \"\\\\\\\\SRV\\\\root\\\\ZEL:KX_Fan.DeviceID=\\\"1\\\"\"", true},
        {u"Path LIKE \"%\\\\%\"", true},
        {u"Path LIKE \"%\\\\\\\\%\"", true},
        {u"Name LIKE '%\\\\%'", false},
    });
}

TEST(WqlEval, LikeAndIsaInQueries)
{
    ExpectMatches({
        {u"Name LIKE 'fan%'", true},
        {u"Name LIKE '%[0-9]'", true},
        {u"Name LIKE 'Fan'", false},
        {u"Speed LIKE '3%'", false},  // LIKE sees only strings
        {u"NOT Name LIKE '%x%'", true},
        {u"__THIS ISA 'CIM_Fan'", true},
        {u"__this ISA \"kx_fan\"", true},
        {u"__THIS ISA 'CIM_Sensor'", false},
        {u"NOT __THIS ISA 'CIM_Sensor'", true},
        {u"Name ISA 'CIM_Fan'", false},  // the object decides; this one has no embedded objects
    });
}

TEST(WqlEval, ClassDefinitionQueriesMatchTheClassNameWithoutRegardToCase)
{
    kxtest::WqlTestObject computerSystem;
    computerSystem.SetString(u"__CLASS", u"KX_WinComputerSystem").Set(u"__SUPERCLASS", WqlValue::Null());
    kxtest::WqlTestObject chassis;
    chassis.SetString(u"__CLASS", u"KX_ComputerSystemChassis").SetString(u"__SUPERCLASS", u"CIM_Chassis");

    WqlQuery q;
    ASSERT_EQ(ParseWql(u"SELECT * FROM META_CLASS WHERE __CLASS = \"KX_WINCOMPUTERSYSTEM\"", &q), S_OK);
    EXPECT_TRUE(q.Matches(computerSystem));
    EXPECT_FALSE(q.Matches(chassis));
    ASSERT_EQ(ParseWql(u"SELECT * FROM meta_class WHERE __SUPERCLASS IS NULL", &q), S_OK);
    EXPECT_TRUE(q.Matches(computerSystem));
    EXPECT_FALSE(q.Matches(chassis));
    ASSERT_EQ(ParseWql(u"SELECT * FROM meta_class", &q), S_OK);
    EXPECT_TRUE(q.Matches(chassis));
}

TEST(WqlLike, WildcardsSetsAndCase)
{
    struct L {
        std::u16string_view text, pattern;
        bool matches;
    } cases[] = {
        {u"", u"", true},
        {u"", u"%", true},
        {u"", u"_", false},
        {u"a", u"", false},
        {u"abc", u"abc", true},
        {u"ABC", u"abc", true},
        {u"abc", u"ab", false},
        {u"abc", u"a%c", true},
        {u"abc", u"a%b", false},
        {u"abc", u"%%c", true},
        {u"ab", u"a_", true},
        {u"a", u"a_", false},
        {u"aXbXc", u"%x%X%", true},
        {u"mississippi", u"%iss%ppi", true},
        {u"mississippi", u"m%iss%iss%pi", true},
        {u"mississippi", u"%iss%iss%iss%", false},
        {u"b", u"[a-c]", true},
        {u"B", u"[a-c]", true},
        {u"d", u"[a-c]", false},
        {u"b", u"[a=c]", true},
        {u"b", u"[^a-c]", false},
        {u"d", u"[^a-c]", true},
        {u"e", u"[abcdef]", true},
        {u"-", u"[a-]", true},
        {u"-", u"[-a]", true},
        {u"]", u"[]]", true},
        {u"a", u"[]a]", true},
        {u"b", u"[^]]", true},
        {u"]", u"[^]]", false},
        {u"[", u"[", true},
        {u"[a", u"[a", true},
        {u"_", u"[_]", true},
        {u"x", u"[_]", false},
        {u"%", u"[%]", true},
        {u"x", u"[%]", false},
        {u"a__b", u"%[_][_]%", true},
        {u"a_b", u"%[_][_]%", false},
        {u"\u00C0b", u"\u00E0B", true},
        {u"\u0416", u"[\u0430-\u044F]", true},  // Cyrillic ranges ignore case too
    };
    for (const L& c : cases) {
        SCOPED_TRACE(U8(c.text) + " LIKE " + U8(c.pattern));
        EXPECT_EQ(WqlLike(c.text, c.pattern), c.matches);
    }

    // Backtracking stays bounded: a long miss finishes at once.
    std::u16string text(4000, u'a');
    EXPECT_FALSE(WqlLike(text, u"%a%a%a%a%b"));
    text += u'b';
    EXPECT_TRUE(WqlLike(text, u"%a%a%a%a%b"));
}

}  // namespace
