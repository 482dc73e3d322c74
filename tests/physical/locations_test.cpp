// KX_WinFanLocation and KX_WinPowerSupplyLocation: one location per fan and power supply of
// the element lists, its position the element's name trimmed by a set of characters, and how
// the location lists follow the element lists they are built from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxplat/testing.h"
#include "physical_common.h"
#include "physical_hardware.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::Fans;
using kxtest::Supplies;
using kxtest::SystemMachine;
using kxtest::Value;
using kxtest::Values;
using Lines = std::vector<std::string>;

// The trim drops leading characters for as long as each one is in the set, and stops at the first
// that is not. "Fan -1" loses F, a, n and the space, then stops at the minus sign, so the sign
// stays in the position.
TEST(PhysicalPosition, IsTheNameWithoutTheLeadingCharactersOfTheSet)
{
    // Both ends are covered: "Ventilateur 3" starts with a character outside the set and comes
    // back whole, while "Power Supply " consists of set characters only and leaves an empty
    // position.
    struct Case {
        std::u16string caption;
        const char16_t* chars;
        std::u16string position;
    } cases[] = {
        {u"Fan 10", kFanPositionChars, u"10"},
        {u"Fan -1", kFanPositionChars, u"-1"},
        {u"Power Supply 2", kPowerSupplyPositionChars, u"2"},
        // A trim by characters, not by prefix: S and p are in the set, a is not.
        {u"Spare Power Supply 4", kPowerSupplyPositionChars, u"are Power Supply 4"},
        {u"nFa F 7", kFanPositionChars, u"7"},
        {u"Ventilateur 3", kFanPositionChars, u"Ventilateur 3"},
        {u"fan 3", kFanPositionChars, u"fan 3"},  // case counts
        {u"Power Supply ", kPowerSupplyPositionChars, u""},
        {u"", kFanPositionChars, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhysicalPosition(c.caption, c.chars), c.position) << kxplat::ToUtf8(c.caption);
}

using LocationsTest = kxtest::PhysicalTest;

TEST_F(LocationsTest, OneLocationPerElementWithItsPrintedPosition)
{
    // The indexes are out of order on purpose of the expected rows: 10 comes before -1, so
    // locations keep the order of the fan list and are not sorted.
    machine_.LoadHardware(Fans({{10, kxtest::kFanWorking},
                                {11, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 0;"},
                                {-1, kxtest::kFanWorking}}) +
                          Supplies({{1, kxtest::kSupplyWorking}, {2, kxtest::kSupplyWorking}}));
    // This order fixes the columns of every expected line below, for fans and supplies alike; a
    // property added or moved here changes all of them.
    const std::vector<const char16_t*> names = {u"__RELPATH",        u"Name",
                                                u"Caption",          u"ElementName",
                                                u"ElementLocationTag", u"PhysicalPosition",
                                                u"ElementLocationTagDesc", u"LocationInformation",
                                                u"LocationInfoDesc", u"Description"};
    // The absent fan has no KX_WinFan, so no location.
    EXPECT_EQ(Rows(u"KX_WinFanLocation", names),
              (Lines{
                  "KX_WinFanLocation.Name=\"Fan 10\",PhysicalPosition=\"10\" | Fan 10 | Fan 10 | Fan 10 | Fan 10 | 10 | 0 | "
                  "{} | {} | The location of the fan 10.  Please refer to fan position 10 printed on the system.",
                  "KX_WinFanLocation.Name=\"Fan -1\",PhysicalPosition=\"-1\" | Fan -1 | Fan -1 | Fan -1 | Fan -1 | -1 | 0 | "
                  "{} | {} | The location of the fan -1.  Please refer to fan position -1 printed on the system.",
              }));
    EXPECT_EQ(Rows(u"KX_WinPowerSupplyLocation", names),
              (Lines{
                  "KX_WinPowerSupplyLocation.Name=\"Power Supply 1\",PhysicalPosition=\"1\" | Power Supply 1 | "
                  "Power Supply 1 | Power Supply 1 | Power Supply 1 | 1 | 0 | {} | {} | The location of the power supply 1.  "
                  "Please refer to power supply position 1 printed on the system.",
                  "KX_WinPowerSupplyLocation.Name=\"Power Supply 2\",PhysicalPosition=\"2\" | Power Supply 2 | "
                  "Power Supply 2 | Power Supply 2 | Power Supply 2 | 2 | 0 | {} | {} | The location of the power supply 2.  "
                  "Please refer to power supply position 2 printed on the system.",
              }));
    // Starting from a failure code keeps a call that never writes the status from passing as a
    // success.
    HRESULT hr = E_UNEXPECTED;
    // The order of the keys in a path is free, but their values must match exactly: "01" does not
    // find position "1", and a lower-case name finds nothing. Fan 11 was loaded as absent, so its
    // path fails too.
    struct Case {
        std::u16string path;
        HRESULT hr;
    } cases[] = {
        {u"KX_WinPowerSupplyLocation.Name=\"Power Supply 1\",PhysicalPosition=\"1\"", WBEM_S_NO_ERROR},
        {u"KX_WinPowerSupplyLocation.PhysicalPosition=\"1\",Name=\"Power Supply 1\"", WBEM_S_NO_ERROR},
        {u"KX_WinPowerSupplyLocation.Name=\"Power Supply 1\",PhysicalPosition=\"01\"", WBEM_E_NOT_FOUND},
        {u"KX_WinPowerSupplyLocation.Name=\"power supply 1\",PhysicalPosition=\"1\"", WBEM_E_NOT_FOUND},
        {u"KX_WinFanLocation.Name=\"Fan 10\",PhysicalPosition=\"10\"", WBEM_S_NO_ERROR},
        {u"KX_WinFanLocation.Name=\"Fan 11\",PhysicalPosition=\"11\"", WBEM_E_NOT_FOUND},
    };
    for (const Case& c : cases) {
        ClientGet(client_, c.path, &hr);
        EXPECT_EQ(hr, c.hr) << kxplat::ToUtf8(c.path);
    }
}

// The locations follow the fan list: a fan list that has never been collected fails them,
// one that fails later leaves them as they were until a collection succeeds again.
TEST_F(LocationsTest, TheLocationsFollowTheFanList)
{
    // The record has neither FanLocale nor FanSpeed, and one unreadable value fails the collection
    // of the whole fan list.
    const std::u16string broken = Fans({{1, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE;"}});
    SystemMachine::SetCounter(kFanEvent, 1);
    machine_.LoadHardware(broken);
    HRESULT hr = E_UNEXPECTED;
    EXPECT_TRUE(Rows(u"KX_WinFanLocation", {u"Name"}, &hr).empty());
    EXPECT_EQ(hr, WBEM_E_FAILED) << "no fan list to speak of: not an empty one";

    // The counter still stands at 1, yet the fans appear: as long as no collection has succeeded,
    // the next request tries again without waiting for the counter to move.
    machine_.LoadHardware(Fans({{1, kxtest::kFanWorking}, {2, kxtest::kFanWorking}}));
    EXPECT_EQ(Rows(u"KX_WinFanLocation", {u"Name"}), (Lines{"Fan 1", "Fan 2"}));
    // The counter change is what makes the next request collect the broken list. That collection
    // fails, and the locations of fans 1 and 2 stay.
    machine_.LoadHardware(broken);
    SystemMachine::SetCounter(kFanEvent, 2);
    EXPECT_EQ(Rows(u"KX_WinFanLocation", {u"Name"}), (Lines{"Fan 1", "Fan 2"})) << "kept";
    // The fan class itself reports the failure at the same moment, so kept locations do not mean
    // that the fans can be read.
    Rows(u"KX_WinFan", {u"Name"}, &hr);
    EXPECT_EQ(hr, WBEM_E_FAILED);

    // Good data alone is not enough now. With an earlier list to fall back on, the failure at
    // counter 2 is not retried until the counter changes, so fan 3 stays unseen until it reaches
    // 3.
    machine_.LoadHardware(Fans({{3, kxtest::kFanWorking}}));
    EXPECT_EQ(Rows(u"KX_WinFanLocation", {u"Name"}), (Lines{"Fan 1", "Fan 2"})) << "the counter stands";
    SystemMachine::SetCounter(kFanEvent, 3);
    EXPECT_EQ(Rows(u"KX_WinFanLocation", {u"Name"}), Lines{"Fan 3"});
    // An empty list that was collected successfully replaces the old one, so Fan 3 disappears;
    // only a failed collection keeps the earlier locations.
    machine_.LoadHardware(u"");
    SystemMachine::SetCounter(kFanEvent, 4);
    EXPECT_TRUE(Rows(u"KX_WinFanLocation", {u"Name"}).empty()) << "no fans: a success with no location";
}

}  // namespace
