// KX_WinCoolingRedundancySet and KX_WinPowerRedundancySet as a client sees them: the tally of
// each redundancy group and the status rules, the groups the tally leaves out, a driver
// object that cannot be read, and the switch that turns power redundancy off.
#include "groups_fixture.h"

namespace {

using namespace kxgroups_test;

const std::vector<const char16_t*> kTally = {u"InstanceID", u"RedundancyStatus", u"MinNumberNeeded",
                                             u"MaxNumberSupported"};

std::string Set(const std::string& kind, int id, int status, int minimum, int maximum)
{
    return "ZEL:KX_Win" + kind + "RedundancySet:" + std::to_string(id) + " | " + std::to_string(status) + " | " +
           std::to_string(minimum) + " | " + std::to_string(maximum);
}
std::string Cooling(int id, int status, int minimum, int maximum)
{
    return Set("Cooling", id, status, minimum, maximum);
}
std::string Power(int id, int status, int minimum, int maximum)
{
    return Set("Power", id, status, minimum, maximum);
}

using RedundancySetTest = GroupsTest;

TEST_F(RedundancySetTest, EveryPropertyOfASet)
{
    Load({{Fan(1), Fan(2)}, {Supply(1), Supply(2)}});
    const std::vector<const char16_t*> all = {u"Caption",         u"ElementName",        u"Description",
                                              u"InstanceID",      u"MaxNumberSupported", u"MinNumberNeeded",
                                              u"TypeOfSet",       u"RedundancyStatus",   u"LoadBalanceAlgorithm",
                                              u"__RELPATH"};
    EXPECT_EQ(Enum(u"KX_WinCoolingRedundancySet", all),
              Lines{"Cooling Redundancy Set 1 | Cooling Redundancy Set 1 | Cooling Redundancy Set 1 is a collection of "
                    "fault tolerant fans that provide redundant cooling. | ZEL:KX_WinCoolingRedundancySet:1 | 2 | 1 | "
                    "{3} | 2 | 0 | KX_WinCoolingRedundancySet.InstanceID=\"ZEL:KX_WinCoolingRedundancySet:1\""});
    EXPECT_EQ(Enum(u"KX_WinPowerRedundancySet", all),
              Lines{"Power Redundancy Set 1 | Power Redundancy Set 1 | Power Redundancy Set 1 is a collection of fault "
                    "tolerant power supplies that provide redundant power. | ZEL:KX_WinPowerRedundancySet:1 | 2 | 1 | "
                    "{3} | 2 | 0 | KX_WinPowerRedundancySet.InstanceID=\"ZEL:KX_WinPowerRedundancySet:1\""});

    // Retrieval compares the key exactly.
    ComPtr<IWbemClassObject> got;
    EXPECT_EQ(Get(u"KX_WinCoolingRedundancySet.InstanceID=\"ZEL:KX_WinCoolingRedundancySet:1\"", got),
              WBEM_S_NO_ERROR);
    EXPECT_EQ(kxtest::Value(got, u"RedundancyStatus"), "2");
    EXPECT_EQ(Get(u"KX_WinCoolingRedundancySet.InstanceID=\"zel:kx_wincoolingredundancyset:1\""), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Get(u"KX_WinPowerRedundancySet.InstanceID=\"ZEL:KX_WinPowerRedundancySet:2\""), WBEM_E_NOT_FOUND);
}

// The status rules, the first that holds: fewer working than needed to run (5), fewer than
// needed for redundancy (4), a member failed (3), else fully redundant (2).
TEST_F(RedundancySetTest, TheTallyAndTheStatusRules)
{
    const Props failed = {{"FanPhysicallyFailed", "TRUE"}}, absent = {{"FanPresent", "FALSE"}};
    const auto fan = [](int index, Props values, const Props& more = {}) {
        values.insert(more.begin(), more.end());
        return Fan(index, values);
    };
    struct Case {
        const char* name;
        std::vector<Props> fans;
        Lines sets;
    } cases[] = {
        {"two working", {Fan(1), Fan(2)}, {Cooling(1, 2, 1, 2)}},
        {"one of two failed: too few for redundancy", {Fan(1), fan(2, failed)}, {Cooling(1, 4, 1, 2)}},
        {"both failed: too few to run", {fan(1, failed), fan(2, failed)}, {Cooling(1, 5, 1, 2)}},
        {"one of three failed: degraded", {Fan(1), fan(2, failed), Fan(3)}, {Cooling(1, 3, 1, 3)}},
        {"one of three absent: neither working nor failed", {Fan(1), fan(2, absent), Fan(3)}, {Cooling(1, 2, 1, 3)}},
        {"an absent failed fan is no failure", {Fan(1), fan(2, absent, failed), Fan(3)}, {Cooling(1, 2, 1, 3)}},
        {"too few to run outranks the rest", {fan(1, failed), Fan(2, {{"FanMinReqToRun", "2"}})}, {Cooling(1, 5, 2, 2)}},
        {"the last member decides the minimums",
         {fan(1, {{"FanMinReqForRedundancy", "3"}, {"FanMinReqToRun", "3"}}), Fan(2)},
         {Cooling(1, 2, 1, 2)}},
        {"groups in ascending order", {fan(1, {{"FanRedGroupID", "3"}}), Fan(2)}, {Cooling(1, 4, 1, 1), Cooling(3, 4, 1, 1)}},
        {"a fan not capable of redundancy counts nowhere",
         {fan(1, {{"FanRedCapable", "FALSE"}, {"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "2"}})},
         {}},
        // A shared membership counts the fan but sets no minimums.
        {"a shared group",
         {fan(1, {{"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "2"}}),
          fan(2, failed, {{"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "2"}})},
         {Cooling(1, 4, 1, 2), Cooling(2, 3, 0, 2)}},
        {"one group both own and shared",
         {Fan(1), fan(2, {{"FanRedGroupID", "2"}, {"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "1"}})},
         {Cooling(1, 2, 1, 2), Cooling(2, 4, 1, 1)}},
        // Ids that do not fit a set's 16-bit GroupId are left out, not folded into another.
        {"a group id above 65535", {Fan(1), Fan(2), fan(3, {{"FanRedGroupID", "65537"}})}, {Cooling(1, 2, 1, 2)}},
        {"a negative group id", {Fan(1), Fan(2), fan(3, {{"FanRedGroupID", "-1"}})}, {Cooling(1, 2, 1, 2)}},
        {"a shared group id out of range",
         {Fan(1), fan(2, {{"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "-65535"}})},
         {Cooling(1, 2, 1, 2)}},
        {"a negative minimum", {Fan(1), Fan(2), fan(3, {{"FanMinReqToRun", "-1"}})}, {Cooling(1, 2, 1, 2)}},
        {"the largest group id", {fan(1, {{"FanRedGroupID", "65535"}})}, {Cooling(65535, 4, 1, 1)}},
        {"no fan", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load({c.fans});
        EXPECT_EQ(Enum(u"KX_WinCoolingRedundancySet", kTally), c.sets);
    }
}

TEST_F(RedundancySetTest, LeftOutGroupsAreLoggedAsWarnings)
{
    Load({{Fan(1), Fan(2, {{"FanRedGroupID", "70000"}}), Fan(3, {{"FanMinReqForRedundancy", "-2"}})}});
    EXPECT_EQ(Enum(u"KX_WinCoolingRedundancySet", kTally), Lines{Cooling(1, 4, 1, 1)});
    Lines warnings;
    for (const std::string& line : LogLines())
        if (line.rfind("[Warning]", 0) == 0)
            warnings.push_back(line);
    // The set list is collected once before it reads its counter and once after.
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "[Warning] KXWmiSensor.DLL!CCoolingRedundancySetList::Collect| Redundancy group 70000 is "
                           "outside 0 to 65535; a member of it is not counted");
    EXPECT_EQ(warnings[1], "[Warning] KXWmiSensor.DLL!CCoolingRedundancySetList::Collect| Redundancy group 1: a member "
                           "with a negative minimum (-2, 1) is not counted");
}

TEST_F(RedundancySetTest, AFailedSupplyCountsAsWorkingOnceItsIncludedFlagIsCleared)
{
    const Props failed = {{"PowerSupplyFailed", "TRUE"}};
    const std::u16string included = u"SOFTWARE\\Orvellan\\WBEM\\Server_NV\\KX_PowerSupply.Included";
    struct Case {
        const char* name;
        std::vector<Props> supplies;
        int storedFor2;  // -1: nothing stored
        Lines sets;
    } cases[] = {
        {"two working", {Supply(1), Supply(2)}, -1, {Power(1, 2, 1, 2)}},
        {"a failed supply", {Supply(1), Supply(2, failed)}, -1, {Power(1, 4, 1, 2)}},
        {"a failed supply included", {Supply(1), Supply(2, failed)}, 1, {Power(1, 4, 1, 2)}},
        {"a failed supply excluded", {Supply(1), Supply(2, failed)}, 0, {Power(1, 2, 1, 2)}},
        {"an absent supply", {Supply(1), Supply(2, {{"PowerSupplyPresent", "FALSE"}})}, -1, {Power(1, 4, 1, 2)}},
        {"another group", {Supply(1, {{"PowerSupplyRedGroupId", "4"}})}, -1, {Power(4, 4, 1, 1)}},
        {"a supply not capable of redundancy", {Supply(1), Supply(2, {{"PowerSupplyRedCapable", "FALSE"}})}, -1,
         {Power(1, 4, 1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storedFor2 < 0)
            DeleteValue(included, u"2");
        else
            SetDword(included, u"2", static_cast<DWORD>(c.storedFor2), REG_DWORD, false);
        Load({{}, c.supplies});
        EXPECT_EQ(Enum(u"KX_WinPowerRedundancySet", kTally), c.sets);
    }
}

TEST_F(RedundancySetTest, TheRedundancySwitchTurnsPowerRedundancyOff)
{
    const std::u16string key = u"SOFTWARE\\Orvellan\\WBEM\\Server\\PowerSupplyInfo.PowerSupplyIsRedundant";
    struct Case {
        const char* name;
        DWORD type, value;  // type 0: no value
        bool sets;
    } cases[] = {
        {"0", REG_DWORD, 0, false},
        {"1", REG_DWORD, 1, true},
        {"0 of another type", REG_BINARY, 0, true},
        {"no value", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type == 0)
            DeleteValue(key, u"Redundancy");
        else
            SetDword(key, u"Redundancy", c.value, c.type);
        Load({{Fan(1), Fan(2)}, {Supply(1), Supply(2)}});
        EXPECT_EQ(Enum(u"KX_WinPowerRedundancySet", kTally), c.sets ? Lines{Power(1, 2, 1, 2)} : Lines{});
        EXPECT_EQ(Enum(u"KX_WinCoolingRedundancySet", kTally), Lines{Cooling(1, 2, 1, 2)}) << "fans are not switched";
    }
}

// One driver object that cannot be read fails the whole list until a collection succeeds.
TEST_F(RedundancySetTest, AnUnreadableDriverObjectFailsTheListUntilItCanBeRead)
{
    struct Case {
        const char* name, *cls;
        Hardware broken;
    } cases[] = {
        {"a fan without FanSharedMinReqToRun", "KX_WinCoolingRedundancySet",
         {{Fan(1), Fan(2, {{"FanSharedMinReqToRun", ""}})}}},
        {"a supply without PowerSupplyNumber", "KX_WinPowerRedundancySet",
         {{}, {Supply(1), Supply(2, {{"PowerSupplyNumber", ""}})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string cls = kxplat::FromUtf8(c.cls);
        Load(c.broken);
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(Enum(cls, kTally, &hr), Lines{});
        EXPECT_EQ(hr, WBEM_E_FAILED);
        EXPECT_EQ(Get(cls + u".InstanceID=\"ZEL:" + cls + u":1\""), WBEM_E_NOT_FOUND);
        // The counter stays: a failed list collects again at the next request.
        machine_.LoadHardware(Hardware{{Fan(1)}, {Supply(1)}}.Mof());
        EXPECT_EQ(Enum(cls, {u"InstanceID"}), Lines{"ZEL:" + std::string(c.cls) + ":1"});
    }
}

}  // namespace
