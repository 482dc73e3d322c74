// Parsing WQL: the shapes the system sends, the query object the service reads,
// and the refusals (with where they happened).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "wmi/wql/wql.h"
#include "wql_test_object.h"

namespace {

using kxplat::wmi::ParseWql;
using kxplat::wmi::WqlError;
using kxplat::wmi::WqlQuery;
using kxplat::wmi::WqlValue;
using Names = std::vector<std::u16string>;

std::string U8(std::u16string_view s) { return kxplat::detail::ToUtf8(s); }

struct Shape {
    std::u16string_view text;
    std::u16string_view className;
    bool schema;
    Names selected;  // empty: *
    std::u16string_view definitionOf;
    Names used;
};

TEST(WqlParse, AcceptedQueriesGiveClassProjectionAndProperties)
{
    const Shape shapes[] = {
        {u"SELECT * FROM FanInfo", u"FanInfo", false, {}, u"", {}},
        {u"SELECT * FROM FANINFO", u"FANINFO", false, {}, u"", {}},
        {u"  select\t*\r\nfrom  KX_Fan  ", u"KX_Fan", false, {}, u"", {}},
        {u"SELECT * FROM META_CLASS WHERE __CLASS = \"KX_WINCOMPUTERSYSTEM\"", u"META_CLASS", true, {},
         u"KX_WINCOMPUTERSYSTEM", {u"__CLASS"}},
        {u"select * from meta_class where __class='KX_WinComputerSystem'", u"meta_class", true, {},
         u"KX_WinComputerSystem", {u"__class"}},
        {u"SELECT * FROM meta_class WHERE (\"X\" = __Class)", u"meta_class", true, {}, u"X", {u"__Class"}},
        {u"SELECT * FROM meta_class WHERE __CLASS = \"X\" OR __CLASS = \"Y\"", u"meta_class", true, {}, u"",
         {u"__CLASS"}},
        {u"SELECT * FROM meta_class WHERE __CLASS <> \"X\"", u"meta_class", true, {}, u"", {u"__CLASS"}},
        {u"SELECT * FROM meta_class WHERE __this ISA \"CIM_Fan\"", u"meta_class", true, {}, u"", {}},
        {u"SELECT * FROM meta_class WHERE __SUPERCLASS IS NULL", u"meta_class", true, {}, u"", {u"__SUPERCLASS"}},
        {u"SELECT * FROM KX_Fan WHERE __CLASS = \"X\"", u"KX_Fan", false, {}, u"", {u"__CLASS"}},
        {u"SELECT __Path FROM KX_ComputerSystemChassis", u"KX_ComputerSystemChassis", false, {u"__Path"}, u"",
         {u"__Path"}},
        {u"SELECT InstanceID, __Path FROM KX_WinCoolingRedundancySet", u"KX_WinCoolingRedundancySet", false,
         {u"InstanceID", u"__Path"}, u"", {u"InstanceID", u"__Path"}},
        {u"SELECT Size,SMBiosData FROM MSSmBios_RawSMBiosTables", u"MSSmBios_RawSMBiosTables", false,
         {u"Size", u"SMBiosData"}, u"", {u"Size", u"SMBiosData"}},
        {u"SELECT Name, NAME, __RELPATH FROM C WHERE name = 1 AND (Other > 2 OR Emb ISA 'X')", u"C", false,
         {u"Name", u"NAME", u"__RELPATH"}, u"", {u"Name", u"__RELPATH", u"Other", u"Emb"}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(U8(s.text));
        WqlQuery q;
        WqlError error;
        ASSERT_EQ(ParseWql(s.text, &q, &error), S_OK) << error.position << ": " << error.message;
        EXPECT_EQ(q.ClassName(), s.className);
        EXPECT_EQ(q.IsSchemaQuery(), s.schema);
        EXPECT_EQ(q.SelectsAll(), s.selected.empty());
        EXPECT_EQ(q.SelectList(), s.selected);
        EXPECT_EQ(q.DefinitionOf(), s.definitionOf);
        EXPECT_EQ(q.PropertiesUsed(), s.used);
    }
}

struct Refusal {
    std::u16string_view text;
    std::size_t position;
};

TEST(WqlParse, MalformedQueriesAreRefusedWithThePositionOfTheFault)
{
    const Refusal refusals[] = {
        {u"", 0},
        {u"DELETE FROM X", 0},
        {u"SELECT", 6},
        {u"SELECT FROM X", 7},
        {u"SELECT * X", 9},
        {u"SELECT * FROM", 13},
        {u"SELECT * FROM NULL", 14},
        {u"SELECT * FROM X Y", 16},
        {u"SELECT * FROM X WITHIN 5", 16},
        {u"SELECT a,, b FROM X", 9},
        {u"SELECT a, FROM X", 10},
        {u"SELECT *, a FROM X", 8},
        {u"SELECT __this FROM X", 7},
        {u"SELECT __Foo FROM X", 7},
        {u"SELECT Name FROM meta_class", 17},
        {u"SELECT * FROM meta_class WHERE Name = 'x'", 31},
        {u"SELECT * FROM X WHERE", 21},
        {u"SELECT * FROM X WHERE ()", 23},
        {u"SELECT * FROM X WHERE A", 23},
        {u"SELECT * FROM X WHERE A =", 25},
        {u"SELECT * FROM X WHERE A = B", 26},
        {u"SELECT * FROM X WHERE 1 = 2", 26},
        {u"SELECT * FROM X WHERE A = 1 AND", 31},
        {u"SELECT * FROM X WHERE A = 1 OR OR B = 1", 31},
        {u"SELECT * FROM X WHERE A ! 1", 24},
        {u"SELECT * FROM X WHERE A = 1;", 27},
        {u"SELECT * FROM X WHERE A IS 5", 27},
        {u"SELECT * FROM X WHERE A IS NOT \"NTFS\"", 31},
        {u"SELECT * FROM X WHERE NULL IS A", 27},
        {u"SELECT * FROM X WHERE A LIKE 5", 29},
        {u"SELECT * FROM X WHERE A NOT LIKE 'a'", 24},
        {u"SELECT * FROM X WHERE 'a%' LIKE A", 27},
        {u"SELECT * FROM X WHERE A ISA Foo", 28},
        {u"SELECT * FROM X WHERE __THIS = 'X'", 22},
        {u"SELECT * FROM X WHERE 'X' = __THIS", 28},
        {u"SELECT * FROM X WHERE __Bogus = 1", 22},
        {u"SELECT * FROM X WHERE (A = 1", 22},
        {u"SELECT * FROM X WHERE (A = 1 B", 29},
        {u"SELECT * FROM X WHERE A = 1)", 27},
        {u"SELECT * FROM X WHERE A = \"abc", 26},
        {u"SELECT * FROM X WHERE A = 'abc\\'", 26},
        {u"SELECT * FROM X WHERE A = 'abc\\", 26},
        {u"SELECT * FROM X WHERE A = \"a\\qb\"", 28},
        {u"SELECT * FROM X WHERE A = \"C:\\Windows\"", 29},
        {u"SELECT * FROM X WHERE A = 18446744073709551616", 26},
        {u"SELECT * FROM X WHERE A = -9223372036854775809", 26},
        {u"SELECT * FROM X WHERE A = 0x", 26},
        {u"SELECT * FROM X WHERE A = 0x10000000000000000", 26},
        {u"SELECT * FROM X WHERE A = 0x1G", 26},
        {u"SELECT * FROM X WHERE A = 12abc", 26},
        {u"SELECT * FROM X WHERE A = 1.2.3", 26},
        {u"SELECT * FROM X WHERE A = 1e", 26},
        {u"SELECT * FROM X WHERE A = 1e999", 26},
        {u"SELECT * FROM X WHERE A = - 1", 26},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(U8(r.text));
        WqlQuery q;
        WqlError error;
        EXPECT_EQ(ParseWql(r.text, &q, &error), WBEM_E_INVALID_QUERY);
        EXPECT_EQ(error.position, r.position) << error.message;
        EXPECT_STRNE(error.message, "");
    }
}

TEST(WqlParse, NestingIsBoundedWithoutLimitingLongChains)
{
    auto nested = [](int depth, std::u16string_view open) {
        std::u16string text = u"SELECT * FROM X WHERE ";
        for (int i = 0; i < depth; ++i)
            text += open;
        text += u"A = 1";
        if (open == u"(")
            text.append(depth, u')');
        return text;
    };
    WqlQuery q;
    WqlError error;
    for (std::u16string_view open : {std::u16string_view(u"("), std::u16string_view(u"NOT ")}) {
        EXPECT_EQ(ParseWql(nested(kxplat::wmi::kMaxWqlNesting, open), &q, &error), S_OK);
        EXPECT_EQ(ParseWql(nested(kxplat::wmi::kMaxWqlNesting + 1, open), &q, &error), WBEM_E_INVALID_QUERY);
        EXPECT_EQ(error.position, 22u + (open.size() * kxplat::wmi::kMaxWqlNesting));
    }

    // Flat chains carry no depth: a long one parses and evaluates.
    std::u16string chain = u"SELECT * FROM X WHERE A = 0";
    for (int i = 1; i < 20000; ++i)
        chain += u" OR A = " + std::u16string(1, u'1') + u" AND A <> 1";
    chain += u" OR A = 7";
    ASSERT_EQ(ParseWql(chain, &q, &error), S_OK);
    EXPECT_TRUE(q.Matches(kxtest::WqlTestObject().Set(u"A", WqlValue::Signed(7))));
    EXPECT_FALSE(q.Matches(kxtest::WqlTestObject().Set(u"A", WqlValue::Signed(1))));
}

TEST(WqlParse, FailureLeavesTheQueryAloneAndInjectedFaultsAreReported)
{
    WqlQuery q;
    ASSERT_EQ(ParseWql(u"SELECT * FROM Before", &q), S_OK);
    EXPECT_EQ(ParseWql(u"SELECT * FROM", &q), WBEM_E_INVALID_QUERY);
    EXPECT_EQ(q.ClassName(), u"Before");

    kxplat::testing::FailCall("ParseWql", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    EXPECT_EQ(ParseWql(u"SELECT * FROM After", &q), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(q.ClassName(), u"Before");
    EXPECT_EQ(ParseWql(u"SELECT * FROM After", &q), S_OK);
    EXPECT_EQ(q.ClassName(), u"After");
    kxplat::testing::ClearFaults();
}

TEST(WqlQuery, SelectsKeepsTheListedPropertiesInAnyCase)
{
    WqlQuery q;
    ASSERT_EQ(ParseWql(u"SELECT InstanceID, __Path FROM KX_Fan", &q), S_OK);
    EXPECT_TRUE(q.Selects(u"INSTANCEID"));
    EXPECT_TRUE(q.Selects(u"__PATH"));
    EXPECT_FALSE(q.Selects(u"__RELPATH"));
    EXPECT_FALSE(q.Selects(u"DeviceID"));
    EXPECT_FALSE(q.HasCondition());

    ASSERT_EQ(ParseWql(u"SELECT * FROM KX_Fan", &q), S_OK);
    EXPECT_TRUE(q.Selects(u"DeviceID"));
    EXPECT_TRUE(q.Selects(u"__PATH"));
}

TEST(WqlQuery, ValidateRefusesPropertiesTheClassLacks)
{
    kxtest::WqlTestObject cls;
    cls.Set(u"Name", WqlValue::Null()).Set(u"Speed", WqlValue::Null()).Set(u"Emb", WqlValue::Null());
    struct Case {
        std::u16string_view text;
        HRESULT hr;
        std::size_t position;
    } cases[] = {
        {u"SELECT * FROM C", S_OK, 0},
        {u"SELECT name, __PATH FROM C WHERE SPEED > 1 AND __CLASS = 'C' AND __this ISA 'C' AND Emb ISA 'E'", S_OK, 0},
        {u"SELECT Nam FROM C", WBEM_E_INVALID_QUERY, 7},
        {u"SELECT Name FROM C WHERE Name = 'a' OR Bogus IS NULL", WBEM_E_INVALID_QUERY, 39},
        {u"SELECT * FROM C WHERE 5 < Other", WBEM_E_INVALID_QUERY, 26},
        {u"SELECT * FROM C WHERE Missing ISA 'E'", WBEM_E_INVALID_QUERY, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        WqlQuery q;
        ASSERT_EQ(ParseWql(c.text, &q), S_OK);
        WqlError error;
        EXPECT_EQ(q.Validate(cls, &error), c.hr);
        if (c.hr != S_OK) {
            EXPECT_EQ(error.position, c.position);
        }
    }
}

}  // namespace
