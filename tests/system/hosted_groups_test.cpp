// KX_WinHostedSensorCollection, KX_WinHostedCoolingCollection, KX_WinHostedPowerCollection,
// KX_WinHostedCoolingRedundancySet and KX_WinHostedPowerRedundancySet: when each row is
// there, which rows are frozen for the life of a provider object, and retrieval.
#include "class_table.h"
#include "groups/groups_fixture.h"
#include "kxplat/testing.h"

namespace {

using namespace kxgroups_test;
using kxtest::ProviderEnum;
using kxtest::Value;

struct Hosted {
    const char16_t* className;
    CLSID clsid;
};
constexpr Hosted kSensors = {u"KX_WinHostedSensorCollection", ClassRowOf(u"CKXTempGroupHostedCollProv").clsid};
constexpr Hosted kCooling = {u"KX_WinHostedCoolingCollection", ClassRowOf(u"CKXHostedCoolingCollectionProv").clsid};
constexpr Hosted kPower = {u"KX_WinHostedPowerCollection", ClassRowOf(u"CKXHostedPowerCollectionProv").clsid};
constexpr Hosted kCoolingSets = {u"KX_WinHostedCoolingRedundancySet",
                                 ClassRowOf(u"CKXHostedCoolingRedundancySetProv").clsid};
constexpr Hosted kPowerSets = {u"KX_WinHostedPowerRedundancySet", ClassRowOf(u"CKXHostedPowerRedundancySetProv").clsid};

constexpr char16_t kRedundancySwitchKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server\\PowerSupplyInfo.PowerSupplyIsRedundant";

class HostedGroupsTest : public GroupsTest {
protected:
    ComPtr<IWbemServices> NewProvider(const Hosted& h) { return kxtest::NewProvider(h.clsid, client_); }
    size_t Count(const ComPtr<IWbemServices>& provider, const Hosted& h, HRESULT expected = WBEM_S_NO_ERROR)
    {
        kxtest::ProviderAnswer answer = ProviderEnum(provider, h.className);
        EXPECT_EQ(answer.hr, expected) << kxplat::ToUtf8(h.className);
        return answer.objects.size();
    }
    std::string System() { return Enum(u"KX_WinComputerSystem", {u"__PATH"}).at(0); }
};

// On the demo server: each collection and each set of the set lists, hosted by the computer
// system, with every end fetchable.
TEST_F(HostedGroupsTest, TheComputerSystemHostsEachCollectionAndEachSet)
{
    const struct {
        Hosted h;
        const char16_t *owner, *owned, *ownedClass;
    } cases[] = {
        {kSensors, u"Antecedent", u"Dependent", u"KX_WinSensorCollection"},
        {kCooling, u"Antecedent", u"Dependent", u"KX_WinCoolingCollection"},
        {kPower, u"Antecedent", u"Dependent", u"KX_WinPowerCollection"},
        {kCoolingSets, u"OwningElement", u"OwnedElement", u"KX_WinCoolingRedundancySet"},
        {kPowerSets, u"OwningElement", u"OwnedElement", u"KX_WinPowerRedundancySet"},
    };
    const std::string system = System();
    for (const auto& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.h.className));
        const Lines owned = Enum(c.ownedClass, {u"__PATH"});
        ASSERT_FALSE(owned.empty());
        EXPECT_EQ(Enum(c.h.className, {c.owned}), owned) << "one row per instance, in the list's order";
        EXPECT_EQ(Enum(c.h.className, {c.owner}), Lines(owned.size(), system));
        for (const std::string& path : Enum(c.h.className, {u"__PATH"}))
            EXPECT_EQ(Get(kxplat::FromUtf8(path)), WBEM_S_NO_ERROR);
    }
    EXPECT_EQ(Enum(kCooling.className, {u"Dependent"}),
              Lines{system.substr(0, system.find(':') + 1) +
                    "KX_WinCoolingCollection.InstanceID=\"ZEL:KX_WinCoolingCollection:001\""})
        << "the absolute form of the fixed InstanceID";
}

// The cooling and power rows follow their counters: there while a present element is, gone
// with the last; an absent fan still makes a cooling collection, but hosts none.
TEST_F(HostedGroupsTest, TheCoolingAndPowerRowsFollowTheirElements)
{
    ComPtr<IWbemServices> cooling = NewProvider(kCooling), power = NewProvider(kPower);
    EXPECT_EQ(Count(cooling, kCooling), 1u);
    EXPECT_EQ(Count(power, kPower), 1u);
    Load({{Fan(1, {{"FanPresent", "FALSE"}})}, {}});
    EXPECT_EQ(Count(cooling, kCooling), 0u);
    EXPECT_EQ(Count(power, kPower), 0u);
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", {u"InstanceID"}), Lines{"ZEL:KX_WinCoolingCollection:001"});
    Load({{Fan(1)}, {Supply(1)}});
    EXPECT_EQ(Count(cooling, kCooling), 1u);
    EXPECT_EQ(Count(power, kPower), 1u);
}

// The collection that a row would name is not published (a fan's redundancy cannot be read,
// so the cooling collection fails): no row, and the request fails rather than claim that
// there is nothing to host; the next request tries again.
TEST_F(HostedGroupsTest, NoRowNamesACollectionThatIsNotPublished)
{
    Load({{Fan(1, {{"FanRedCapable", ""}})}, {Supply(1)}});
    EXPECT_EQ(Enum(u"KX_WinFan", {u"DeviceID"}), Lines{"Fan 1"});
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Enum(u"KX_WinCoolingCollection", {u"InstanceID"}, &hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);
    ComPtr<IWbemServices> cooling = NewProvider(kCooling);
    EXPECT_EQ(Count(cooling, kCooling, WBEM_E_FAILED), 0u);
    Load({{Fan(1)}, {Supply(1)}});
    EXPECT_EQ(Count(cooling, kCooling), 1u);
}

// The sensor and set rows are decided at a provider object's first build and kept for its
// life; a new object sees the hardware as it is.
TEST_F(HostedGroupsTest, TheSensorAndSetRowsAreBuiltOnce)
{
    SetDword(kRedundancySwitchKey, u"Redundancy", 0, REG_DWORD, false);  // before any volatile key
    Load({{Fan(1), Fan(2, {{"FanRedGroupID", "3"}})}, {Supply(1)}, {}});
    ComPtr<IWbemServices> sensors = NewProvider(kSensors), coolingSets = NewProvider(kCoolingSets),
                          powerSets = NewProvider(kPowerSets);
    EXPECT_EQ(Count(sensors, kSensors), 0u) << "no sensor";
    EXPECT_EQ(Enum(kCoolingSets.className, {u"OwnedElement"}).size(), 2u);
    kxtest::ProviderAnswer sets = ProviderEnum(coolingSets, kCoolingSets.className);
    ASSERT_EQ(sets.objects.size(), 2u);
    EXPECT_NE(Value(sets.objects[0], u"OwnedElement").find("RedundancySet:1\""), std::string::npos);
    EXPECT_NE(Value(sets.objects[1], u"OwnedElement").find("RedundancySet:3\""), std::string::npos);
    EXPECT_EQ(Count(powerSets, kPowerSets), 0u) << "power redundancy switched off";

    DeleteValue(kRedundancySwitchKey, u"Redundancy");
    Load({{Fan(1)}, {Supply(1), Supply(2)}, {Sensor(1)}});
    EXPECT_EQ(Count(sensors, kSensors), 0u) << "built once";
    EXPECT_EQ(Count(coolingSets, kCoolingSets), 2u) << "a set gone keeps its row";
    EXPECT_EQ(Count(powerSets, kPowerSets), 0u) << "a set come up is not shown";
    for (const Hosted& h : {kSensors, kCoolingSets, kPowerSets})
        EXPECT_EQ(Count(NewProvider(h), h), 1u) << kxplat::ToUtf8(h.className) << ": a new object";
}

// A set list that fails before the first build fails the request until one request finds it
// collected; the rows are built then.
TEST_F(HostedGroupsTest, AFailingSetListFailsUntilTheFirstBuild)
{
    Load({{}, {Supply(1), Supply(2, {{"PowerSupplyNumber", ""}})}});
    ComPtr<IWbemServices> powerSets = NewProvider(kPowerSets);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Count(powerSets, kPowerSets, WBEM_E_FAILED), 0u);
    Load({{}, {Supply(1)}});
    EXPECT_EQ(Count(powerSets, kPowerSets), 1u);
}

// Without the computer system's path no row can be built: the request fails, and the next
// one builds.
TEST_F(HostedGroupsTest, NoComputerSystemPathNoRows)
{
    for (const Hosted& h : {kSensors, kCooling, kPower, kCoolingSets, kPowerSets}) {
        SCOPED_TRACE(kxplat::ToUtf8(h.className));
        Enum(u"KX_WinFan", {u"DeviceID"});  // the element lists are built
        ComPtr<IWbemServices> provider = NewProvider(h);
        kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, -1);
        const size_t failed = Count(provider, h, WBEM_E_FAILED);
        kxplat::testing::ClearFaults();
        EXPECT_EQ(failed, 0u);
        EXPECT_GE(Count(provider, h), 1u);
    }
}

// A row is found by both of its paths exactly.
TEST_F(HostedGroupsTest, RetrievalMatchesBothPathsExactly)
{
    for (const Hosted& h : {kSensors, kCooling, kPower, kCoolingSets, kPowerSets}) {
        SCOPED_TRACE(kxplat::ToUtf8(h.className));
        ComPtr<IWbemServices> provider = NewProvider(h);
        kxtest::ProviderAnswer rows = ProviderEnum(provider, h.className);
        ASSERT_FALSE(rows.objects.empty());
        const std::u16string path = kxplat::FromUtf8(Value(rows.objects[0], u"__RELPATH"));
        EXPECT_EQ(kxtest::ProviderGet(provider, path).hr, WBEM_S_NO_ERROR);
        std::u16string other = path;
        const size_t at = other.find(u"ZEL:KX_Win");
        ASSERT_NE(at, std::u16string::npos);
        other.replace(at, 3, u"zel");
        EXPECT_EQ(kxtest::ProviderGet(provider, other).hr, WBEM_E_NOT_FOUND);
    }
}

}  // namespace
