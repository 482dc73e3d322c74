// The sensor, cooling and power collections as a client sees them: the group status from the
// sensors, from the failed units and from the redundancy sets with the redundancy-lost
// flags, their fixed keys, and what a list keeps when its source fails.
#include "groups_fixture.h"

namespace {

using namespace kxgroups_test;

const std::vector<const char16_t*> kStatus = {u"GroupOperationalStatus", u"GroupStatusDescriptions"};
constexpr char16_t kIncludedKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server_NV\\KX_PowerSupply.Included";

std::string Status(int status, const std::string& text)
{
    return "{" + std::to_string(status) + "} | {" + text + "}";
}

using CollectionTest = GroupsTest;

TEST_F(CollectionTest, EveryPropertyOfTheThreeCollections)
{
    const std::vector<const char16_t*> all = {u"InstanceID", u"Caption", u"ElementName", u"Description",
                                              u"GroupOperationalStatus", u"GroupStatusDescriptions"};
    Load({{Fan(1), Fan(2)}, {Supply(1), Supply(2)}, {Sensor(1)}});
    EXPECT_EQ(Enum(u"KX_WinSensorCollection", all),
              Lines{"ZEL:KX_WinSensorCollection:001 | Temperature Sensor Collection | Temperature Sensor Collection | "
                    "This is a collection of temperature sensors. Temperatures reported by the sensors are operating "
                    "within normal operating range. | {2} | {Temperatures reported by the sensors are operating within "
                    "normal operating range}"});
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", all),
              Lines{"ZEL:KX_WinCoolingCollection:001 | Cooling Collection | Cooling Collection | This is a "
                    "collection of all devices including fans that provide cooling. Fans are operating properly. | "
                    "{2} | {Fans are operating properly}"});
    EXPECT_EQ(Enum(u"KX_WinPowerCollection", all),
              Lines{"ZEL:KX_WinPowerCollection:001 | Power Collection | Power Collection | This is a collection of "
                    "all devices including Power Supplies that provide power. Power supplies are operating properly. "
                    "| {2} | {Power supplies are operating properly}"});

    // Retrieval by the fixed key, compared exactly.
    for (const char16_t* cls : {u"KX_WinSensorCollection", u"KX_WinCoolingCollection", u"KX_WinPowerCollection"}) {
        SCOPED_TRACE(kxplat::ToUtf8(cls));
        const std::u16string name(cls), id = u"ZEL:" + name + u":001";
        ComPtr<IWbemClassObject> got;
        EXPECT_EQ(Get(name + u".InstanceID=\"" + id + u"\"", got), WBEM_S_NO_ERROR);
        EXPECT_EQ(kxtest::Value(got, u"InstanceID"), kxplat::ToUtf8(id));
        EXPECT_EQ(Get(name + u".InstanceID=\"" + id.substr(0, 4) + u"kx" + id.substr(6) + u"\""), WBEM_E_NOT_FOUND);
        EXPECT_EQ(Get(name + u".InstanceID=\"ZEL:" + name + u":002\""), WBEM_E_NOT_FOUND);
    }
}

// The highest sensor status other than Other; Unknown for no sensor and for any status but
// OK, Degraded and Error.
TEST_F(CollectionTest, TheSensorCollectionTakesTheHighestSensorStatus)
{
    const Props over = {{"TempCelsius", "90"}, {"TempOverThreshold", "TRUE"}};
    const std::string ok = "Temperatures reported by the sensors are operating within normal operating range";
    struct Case {
        const char* name;
        std::vector<Props> sensors;
        std::string status;
    } cases[] = {
        {"no sensor", {}, Status(0, "Unknown status for sensors")},
        {"all within range", {Sensor(1), Sensor(2)}, Status(2, ok)},
        {"one over a threshold that shuts down",
         {Sensor(1), Sensor(2, over)},
         Status(6, "Temperatures reported by the sensors have exceeded its threshold and the system is gracefully "
                   "shutting down")},
        {"one over a threshold that powers off",
         {Sensor(1, {{"TempCelsius", "90"}, {"TempOverThreshold", "TRUE"}, {"TempImmediatePowerOff", "TRUE"}})},
         Status(6, "Temperatures reported by the sensors have exceeded its threshold and the system is gracefully "
                   "shutting down")},
        // Over a threshold that only speeds the fans up, a sensor still reports OK.
        {"one over a fan-speed threshold",
         {Sensor(1, {{"TempCelsius", "90"}, {"TempOverThreshold", "TRUE"}, {"TempShutdownGracefully", "FALSE"}})},
         Status(2, ok)},
        {"an absent sensor", {Sensor(1, {{"TempPresent", "FALSE"}, {"TempOverThreshold", "TRUE"}})},
         Status(0, "Unknown status for sensors")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load({{}, {}, c.sensors});
        EXPECT_EQ(Enum(u"KX_WinSensorCollection", kStatus), Lines{c.status});
        const Lines description = Enum(u"KX_WinSensorCollection", {u"Description"});
        EXPECT_EQ(description, Lines{"This is a collection of temperature sensors. " +
                                     c.status.substr(c.status.find("| {") + 3, c.status.size() - c.status.find("| {") - 4) +
                                     "."});
    }
}

// The status rules of the cooling and power collections as one table: a failed unit outside
// redundancy (Error), failed units all redundant (Degraded), else the highest redundancy set,
// whose Redundancy Lost degrades the collection only while its flag is reported.
TEST_F(CollectionTest, TheCoolingAndPowerStatusRules)
{
    const Props failed = {{"FanPhysicallyFailed", "TRUE"}};
    const Props notCapable = {{"FanRedCapable", "FALSE"}};
    const Props absentFailed = {{"FanPresent", "FALSE"}, {"FanPhysicallyFailed", "TRUE"}};
    const Props supplyFailed = {{"PowerSupplyFailed", "TRUE"}};
    const std::string fansOk = Status(2, "Fans are operating properly"),
                      fansDegraded = Status(3, "Fault tolerant fans are degraded"),
                      fansFailed = Status(6, "Fans have failed"),
                      suppliesOk = Status(2, "Power supplies are operating properly"),
                      suppliesDegraded = Status(3, "Fault tolerant power supplies are degraded"),
                      suppliesFailed = Status(6, "Power supplies have failed");
    const auto with = [](Props a, const Props& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    enum Flag { kNoFlag, kLostDword, kLostDwordZero, kLostString };
    enum Stored { kNotStored, kExcluded };
    struct Case {
        const char* name;
        Hardware hardware;
        Flag flag;
        Stored supply2;
        Lines cooling, power;
    } cases[] = {
        {"no unit: no collection", {}, kNoFlag, kNotStored, {}, {}},
        {"all working and fully redundant", {{Fan(1), Fan(2)}, {Supply(1), Supply(2)}}, kNoFlag, kNotStored,
         {fansOk}, {suppliesOk}},
        {"a failed unit outside redundancy",
         {{Fan(1), Fan(2, with(failed, notCapable))},
          {Supply(1), Supply(2, with(supplyFailed, {{"PowerSupplyRedCapable", "FALSE"}}))}},
         kNoFlag, kNotStored, {fansFailed}, {suppliesFailed}},
        {"a failed unit outside redundancy after a redundant one",
         {{Fan(1, failed), Fan(2), Fan(3, with(failed, notCapable))}}, kNoFlag, kNotStored, {fansFailed}, {}},
        // The sets are not asked: their status 4 would not degrade without the flag.
        {"failed units all redundant", {{Fan(1), Fan(2, failed)}, {Supply(1), Supply(2, supplyFailed)}}, kNoFlag,
         kNotStored, {fansDegraded}, {suppliesDegraded}},
        {"a failed unit that is absent counts for nothing", {{Fan(1), Fan(2, absentFailed), Fan(3)}}, kNoFlag,
         kNotStored, {fansOk}, {}},
        // Fan 2 absent: two members, one working, redundancy lost (4).
        {"redundancy lost, not reported", {{Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}}, kNoFlag, kNotStored, {fansOk},
         {}},
        {"redundancy lost and reported", {{Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}}, kLostDword, kNotStored,
         {fansDegraded}, {}},
        {"redundancy lost, reported with the data 0", {{Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}}, kLostDwordZero,
         kNotStored, {fansDegraded}, {}},
        {"redundancy lost, the flag of another type", {{Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}}, kLostString,
         kNotStored, {fansOk}, {}},
        // Too few to run without any failure: both fans of a group that needs two, one absent.
        {"a set failed overall", {{Fan(1, {{"FanMinReqToRun", "2"}}), Fan(2, {{"FanPresent", "FALSE"}, {"FanMinReqToRun", "2"}})}},
         kNoFlag, kNotStored, {fansFailed}, {}},
        {"no redundancy set", {{Fan(1, notCapable), Fan(2, notCapable)}, {Supply(1, {{"PowerSupplyRedCapable", "FALSE"}})}},
         kNoFlag, kNotStored, {fansOk}, {suppliesOk}},
        // A failed supply whose Included flag is cleared is no failure, nor in its set.
        {"a failed supply excluded", {{}, {Supply(1), Supply(2, supplyFailed)}}, kNoFlag, kExcluded, {}, {suppliesOk}},
        {"a failed supply outside redundancy, excluded",
         {{}, {Supply(1), Supply(2, with(supplyFailed, {{"PowerSupplyRedCapable", "FALSE"}}))}}, kNoFlag, kExcluded,
         {}, {suppliesOk}},
        {"the power flag degrades a lost power set",
         {{Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}, {Supply(1), Supply(2, {{"PowerSupplyPresent", "FALSE"}})}},
         kLostDword, kNotStored, {fansDegraded}, {suppliesDegraded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char16_t* value : {u"FanRedundancyLost", u"PowerSupplyRedundancyLost"}) {
            DeleteValue(kCounterKey, value);
            if (c.flag == kLostDword || c.flag == kLostDwordZero)
                SetDword(kCounterKey, value, c.flag == kLostDword ? 7 : 0);
            else if (c.flag == kLostString)
                SetDword(kCounterKey, value, 1, REG_SZ);
        }
        if (c.supply2 == kExcluded)
            SetDword(kIncludedKey, u"2", 0, REG_DWORD, false);
        else
            DeleteValue(kIncludedKey, u"2");
        Load(c.hardware);
        EXPECT_EQ(Enum(u"KX_WinCoolingCollection", kStatus), c.cooling);
        EXPECT_EQ(Enum(u"KX_WinPowerCollection", kStatus), c.power);
    }
}

// A collection is collected only after its source list refreshed well: while the redundancy
// sets fail, the collection keeps what it last had.
TEST_F(CollectionTest, ACollectionKeepsItsInstanceWhileItsSetsFail)
{
    Load({{Fan(1), Fan(2)}});
    ASSERT_EQ(Enum(u"KX_WinCoolingCollection", kStatus), Lines{Status(2, "Fans are operating properly")});
    Load({{Fan(1, {{"FanPhysicallyFailed", "TRUE"}}), Fan(2, {{"FanSharedRedGroupID", ""}})}});
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Enum(u"KX_WinCoolingRedundancySet", {u"InstanceID"}, &hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", kStatus), Lines{Status(2, "Fans are operating properly")});
    // Its counter unchanged, the collection is not collected again, nor its sets refreshed.
    machine_.LoadHardware(Hardware({Fan(1, {{"FanPhysicallyFailed", "TRUE"}}), Fan(2)}).Mof());
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", kStatus), Lines{Status(2, "Fans are operating properly")});
    Bump();
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", kStatus), Lines{Status(3, "Fault tolerant fans are degraded")});
}

}  // namespace
