// KX_FanModule, KX_PowerSupplyModule, KX_FanSlot and KX_PowerSupplySlot as a client sees
// them: which driver objects give a module or a slot and with what state, the part number
// that the SMBIOS table gives the supply modules (malformed tables included), the readings
// that fail a collection, and retrieval by the exact keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/testing.h"
#include "string_ids.h"
#include "physical_hardware.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::Fans;
using kxtest::SystemMachine;
using kxtest::Supplies;
using kxtest::Value;
using kxtest::Values;
using Lines = std::vector<std::string>;
using Names = std::vector<const char16_t*>;

// The order gives the columns of the expected module rows, and both module classes share it. In
// those rows RemovalConditions is 4 for a hot-plug element and 3 otherwise, and PackageType is 7
// for a fan and 6 for a supply.
const Names kModuleProperties = {u"Tag",         u"Name",          u"Caption",           u"ElementName",
                                 u"HealthState", u"OperationalStatus", u"StatusDescriptions", u"RemovalConditions",
                                 u"PackageType", u"Description"};
// These are the columns of both slot classes. The last four are the same for each slot of a kind,
// which is why the tests append them as one shared tail.
const Names kSlotProperties = {u"Tag",         u"Name",          u"Caption",         u"ElementName",
                               u"Description", u"Number",        u"HealthState",     u"OperationalStatus",
                               u"StatusDescriptions", u"SupportsHotPlug", u"ConnectorType", u"ConnectorLayout",
                               u"ConnectorPinout", u"VendorCompatibilityStrings"};

using ModulesSlotsTest = kxtest::PhysicalTest;

// Presence is decided before failure. Fan 3 is absent with its failure flag set: it gets no
// module, and its slot reports health 5 and status 2 instead of the 20 and 6 of the failed but
// present fan 2.
TEST_F(ModulesSlotsTest, AnEmptyFanBayHasAHealthySlotAndNoModule)
{
    // The locales 15, 0 and 30 become the three cooled places in the descriptions:
    // Software-defined, System board and Unknown. Fan 1 is the one without hot plug, so it alone
    // shows removal condition 3 and a slot with SupportsHotPlug FALSE.
    machine_.LoadHardware(Fans({
        {1, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = FALSE; FanLocale = 15; FanSpeed = 40;"},
        {2, "FanPresent = TRUE; FanPhysicallyFailed = TRUE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 0;"},
        {3, "FanPresent = FALSE; FanPhysicallyFailed = TRUE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 0;"},
        {70000, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 30; FanSpeed = 9;"},
    }));
    EXPECT_EQ(Rows(u"KX_FanModule", kModuleProperties),
              (Lines{
                  "Fan 1 | Fan 1 | Fan 1 | Fan 1 | 5 | {2} | {Fan is operating properly} | 3 | 7 | "
                  "Fan 1 provides cooling for Software-defined.  Fan is operating properly.",
                  "Fan 2 | Fan 2 | Fan 2 | Fan 2 | 20 | {6} | {Fan has failed} | 4 | 7 | "
                  "Fan 2 provides cooling for System board.  Fan has failed.",
                  "Fan 70000 | Fan 70000 | Fan 70000 | Fan 70000 | 5 | {2} | {Fan is operating properly} | 4 | 7 | "
                  "Fan 70000 provides cooling for Unknown.  Fan is operating properly.",
              }));
    const std::string slot = " | {76} | 7 | Custom Fan Slot | {ZEL:Fan}";
    // Number holds 16 bits, so index 70000 wraps to 70000 - 65536 = 4464. Number is therefore not
    // a unique key for large indexes, while Tag still is.
    EXPECT_EQ(Rows(u"KX_FanSlot", kSlotProperties),
              (Lines{
                  "Fan 1 | Fan 1 | Fan 1 | Fan 1 | Fan 1 | 1 | 5 | {2} | {Fan is operating properly} | FALSE" + slot,
                  "Fan 2 | Fan 2 | Fan 2 | Fan 2 | Fan 2 | 2 | 20 | {6} | {Fan has failed} | TRUE" + slot,
                  // Absent: the slot is empty and healthy, whatever the failure flag says.
                  "Fan 3 | Fan 3 | Fan 3 | Fan 3 | Fan 3 | 3 | 5 | {2} | {Fan slot is empty} | TRUE" + slot,
                  // The number is the low 16 bits of the index; the name keeps all of it.
                  "Fan 70000 | Fan 70000 | Fan 70000 | Fan 70000 | Fan 70000 | 4464 | 5 | {2} | "
                  "{Fan is operating properly} | TRUE" + slot,
              }));
    // Neither publishes what it only carries.
    HRESULT hr = E_UNEXPECTED;
    // Reading the first instance with at() makes an empty result fail the test by an exception
    // instead of reading past the end of the list.
    EXPECT_EQ(Value(ClientEnum(client_, u"KX_FanModule", &hr).at(0), u"PartNumber"), "null");
}

// Supplies differ from fans here: the bay of the absent supply 2 has unknown state, although its
// failure flag reads FALSE, where an empty fan slot counts as healthy.
TEST_F(ModulesSlotsTest, AnEmptyPowerBayHasASlotOfUnknownStateAndNoModule)
{
    // The second argument of the structure is the number of the string that holds the part number.
    // SMBIOS counts strings from 1, so 2 selects "PS-1100W" and not "Bay 1".
    machine_.LoadHardware(
        Supplies({
            {1, kxtest::kSupplyWorking},
            {2, "PowerSupplyPresent = FALSE; PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE;"},
            {3, "PowerSupplyPresent = TRUE; PowerSupplyFailed = TRUE; PowerSupplyIsHotPlug = FALSE;"},
            {4, "PowerSupplyPresent = TRUE; PowerSupplyIsHotPlug = TRUE;"},  // PowerSupplyFailed unreadable
        }) +
        kxtest::kFirmware + kxtest::PowerSupplyStructure(0x2700, 2, {"Bay 1", "PS-1100W"}));
    // Two different causes end in this one state: supply 2 is absent, and supply 4 is present but
    // its failure flag cannot be read. The text serves the module row of supply 4 and the slot
    // rows of both.
    const std::string unknown = "0 | {0} | {Power Supply status unknown}";
    // Supply 2 has no row because it is absent. Supply 4 keeps its row: an unreadable failure flag
    // costs the module its health, not its existence.
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", kModuleProperties),
              (Lines{
                  "Power Supply 1 | Power Supply 1 | Power Supply 1 | Power Supply 1 | 5 | {2} | "
                  "{Power Supply is operating properly} | 4 | 6 | "
                  "Power Supply 1 provides power for system. Power Supply is operating properly.",
                  "Power Supply 3 | Power Supply 3 | Power Supply 3 | Power Supply 3 | 20 | {6} | "
                  "{Power Supply has failed} | 3 | 6 | Power Supply 3 provides power for system. Power Supply has failed.",
                  "Power Supply 4 | Power Supply 4 | Power Supply 4 | Power Supply 4 | " + unknown +
                      " | 4 | 6 | Power Supply 4 provides power for system. Power Supply status unknown.",
              }));
    const std::string bay = " | {76} | 7 | Custom Power Bay | {ZEL:PowerSupply}";
    // All four bays are listed, whether occupied or not, and SupportsHotPlug follows the driver's
    // flag even for the empty bay 2.
    EXPECT_EQ(Rows(u"KX_PowerSupplySlot", kSlotProperties),
              (Lines{
                  "Power Supply 1 | Power Supply 1 | Power Supply 1 | Power Supply 1 | Power Supply 1 | 1 | 5 | {2} | "
                  "{Power Supply is operating properly} | TRUE" + bay,
                  "Power Supply 2 | Power Supply 2 | Power Supply 2 | Power Supply 2 | Power Supply 2 | 2 | " + unknown +
                      " | TRUE" + bay,
                  "Power Supply 3 | Power Supply 3 | Power Supply 3 | Power Supply 3 | Power Supply 3 | 3 | 20 | {6} | "
                  "{Power Supply has failed} | FALSE" + bay,
                  "Power Supply 4 | Power Supply 4 | Power Supply 4 | Power Supply 4 | Power Supply 4 | 4 | " + unknown +
                      " | TRUE" + bay,
              }));
    // The table describes a single supply, yet all three modules carry its part number: the number
    // is not matched to a supply by index or handle.
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", {u"PartNumber"}), (Lines{"PS-1100W", "PS-1100W", "PS-1100W"}))
        << "one part number for every module";
}

// A reading that one side needs and the other does not: the side that needs it has no
// instance at all; the other publishes what it can.
TEST_F(ModulesSlotsTest, AReadingThatFailsFailsTheWholeCollection)
{
    const std::string good = kxtest::kSupplyWorking;
    // Empty rows alone do not tell a failure from an empty result, so each case also names its
    // status. The data store without data gives no rows and WBEM_S_NO_ERROR, while a fan without
    // FanSpeed gives no rows and WBEM_E_FAILED, and drops the readable fan 1 as well.
    struct Case {
        const char* name;
        std::u16string hardware;
        const char16_t* className;
        HRESULT hr;
        Lines rows;  // Tag, OperationalStatus, SupportsHotPlug or PackageType
    } cases[] = {
        {"fan without FanSpeed",
         Fans({{1, kxtest::kFanWorking}, {2, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0;"}}),
         u"KX_FanModule", WBEM_E_FAILED, {}},
        {"fan without FanLocale", Fans({{1, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanSpeed = 0;"}}),
         u"KX_FanSlot", WBEM_E_FAILED, {}},
        {"absent fan without FanHotPlug", Fans({{1, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 0;"}}),
         u"KX_FanModule", WBEM_E_FAILED, {}},
        {"supply without PowerSupplyPresent: a module", Supplies({{1, "PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE;"}}),
         u"KX_PowerSupplyModule", WBEM_S_NO_ERROR, {"Power Supply 1 | {0} | 6"}},
        {"supply without PowerSupplyPresent: no bay", Supplies({{1, "PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE;"}}),
         u"KX_PowerSupplySlot", WBEM_E_FAILED, {}},
        {"supply without PowerSupplyIsHotPlug: no module", Supplies({{1, good}, {2, "PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE;"}}),
         u"KX_PowerSupplyModule", WBEM_E_FAILED, {}},
        {"supply without PowerSupplyIsHotPlug: a bay", Supplies({{2, "PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE;"}}),
         u"KX_PowerSupplySlot", WBEM_S_NO_ERROR, {"Power Supply 2 | {2} | FALSE"}},
        {"supply without PowerSupplyNumber",
         kxplat::FromUtf8("instance of PowerSupplyInfo { InstanceName = \"x\"; Active = TRUE; " + good + " };"),
         u"KX_PowerSupplySlot", WBEM_E_FAILED, {}},
        {"the data store has no data",
         Fans({{1, kxtest::kFanWorking}}) +
             u"instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; DataAvailable = FALSE; };",
         u"KX_FanSlot", WBEM_S_NO_ERROR, {}},
    };
    // Each round replaces the simulated hardware. No counter is set in this test, so every request
    // collects anew and no result of an earlier case is carried into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_.LoadHardware(c.hardware);
        // The third column depends on the class, since slots have SupportsHotPlug and modules have
        // PackageType. That is why a slot row ends in FALSE, as in "Power Supply 2 | {2} | FALSE",
        // and a module row in 6.
        const bool slot = std::u16string_view(c.className).find(u"Slot") != std::u16string_view::npos;
        // The reset in each round keeps the status of the previous case from standing in for a
        // call that does not write one.
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(Rows(c.className, {u"Tag", u"OperationalStatus", slot ? u"SupportsHotPlug" : u"PackageType"}, &hr),
                  c.rows);
        EXPECT_EQ(hr, c.hr);
    }
}

// The part number is the first non-empty Model Part Number of a type-39 structure in table
// order; a malformed table gives none and is never read past its end. Each case runs in a
// process of its own: a table once loaded stays for the life of the process.
struct PartNumberCase {
    // It becomes the last part of the test's name, so it must be unique in the table and, by the
    // rules of GoogleTest, free of spaces and punctuation.
    const char* name;
    std::u16string firmware;  // empty: the demo server's
    const char* partNumber;   // "null": none
};

// A structure of another type, placed between two supplies, makes the search step over a neighbour
// and its strings to reach the next type-39 structure. It must stay defined above the case table,
// whose initializer copies its text.
const std::u16string kOtherStructure =
    u"instance of KxSim_SmbiosStructure { Handle = 0x0100; Type = 1; Data = {1, 2, 3, 4}; Strings = {\"Orvellan\"}; };\n";

// A supply structure that merely lacks a usable number is passed over: with string number 0, an
// empty string or a length of 10, the search goes on to "PS-B". A broken length ends the search
// instead: a length of 3 cannot cover the four-byte structure header, so the valid supply behind
// it is not reached and the result is "null". With the device switched off "PS-A" is still found;
// only when the raw tables are switched off as well is there nothing to read.
const PartNumberCase kPartNumberCases[] = {
    {"DemoServer", u"", "PS-800W-HP-A"},
    {"NoStringNumberInTheFirst",
     kxtest::PowerSupplyStructure(1, 0, {"Bay 1", "PS-A"}) + kxtest::PowerSupplyStructure(2, 2, {"Bay 2", "PS-B"}),
     "PS-B"},
    {"AnEmptyStringInTheFirst",
     kxtest::PowerSupplyStructure(1, 1, {"", "PS-A"}) + kxtest::PowerSupplyStructure(2, 2, {"Bay 2", "PS-B"}), "PS-B"},
    // Its length byte 10 ends the formatted area before the string number.
    {"AFirstTooShortToHoldTheNumber",
     kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}, "10") + kOtherStructure +
         kxtest::PowerSupplyStructure(2, 2, {"Bay 2", "PS-B"}),
     "PS-B"},
    {"AStringNumberPastTheSet", kxtest::PowerSupplyStructure(1, 9, {"Bay 1", "PS-A"}), "null"},
    {"ALengthByteBelow4BeforeIt",
     u"instance of KxSim_SmbiosStructure { Handle = 0; Type = 1; Data = {1, 2}; Length = 3; };\n" +
         kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}),
     "null"},
    {"AStructureThatRunsPastTheTable", kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}, "200"), "null"},
    {"ATableBeyondTheDevicesMemory",
     kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}) +
         u"instance of KxSim_Hardware { Name = \"hw\"; SmbiosTableAddress = 0x00100000; };\n",
     "null"},
    {"NoEntryPoint",
     kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}) +
         u"instance of KxSim_EntryPoint { Offset = 16; ChecksumBroken = TRUE; };\n",
     "null"},
    {"NoDeviceButTheDriversWmiClass",
     kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"}) +
         u"instance of KxSim_Hardware { Name = \"hw\"; HealthDevice = FALSE; };\n",
     "PS-A"},
    {"NoTableAtAll", u"instance of KxSim_Hardware { Name = \"hw\"; HealthDevice = FALSE; RawSmbiosTables = FALSE; };\n",
     "null"},
};

// Deriving from the fixture gives the parameterized test the same machine and client helpers as
// the plain tests, with one table case for each run.
class PartNumber : public ModulesSlotsTest, public ::testing::WithParamInterface<PartNumberCase> {};

TEST_P(PartNumber, OfEveryPowerSupplyModule)
{
    // With an empty firmware text the hardware loaded by the fixture stays in place. The
    // replacement must describe exactly two supplies, because the expectation below has two rows
    // in every case.
    if (!GetParam().firmware.empty())
        machine_.LoadHardware(Supplies({{1, kxtest::kSupplyWorking}, {2, kxtest::kSupplyWorking}}) + kxtest::kFirmware +
                              GetParam().firmware);
    // Both rows carry the same number, and a table that yields none still leaves two modules: a
    // bad table costs the part number only, not the collection.
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", {u"Tag", u"PartNumber"}),
              (Lines{std::string("Power Supply 1 | ") + GetParam().partNumber,
                     std::string("Power Supply 2 | ") + GetParam().partNumber}))
        << "the modules are published either way";
}

// The lambda names each run after its case, so a failure shows, for example, "NoEntryPoint" in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Tables, PartNumber, ::testing::ValuesIn(kPartNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A table that could not be loaded is asked for again at the next collection.
TEST_F(ModulesSlotsTest, ATableThatFailedToLoadIsTriedAgain)
{
    // The supply and the structure are kept in variables so that the first two loads differ in the
    // entry point alone.
    const std::u16string supplies = Supplies({{1, kxtest::kSupplyWorking}});
    const std::u16string structure = kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-A"});
    // With its checksum broken the entry point is not accepted, and without it the table cannot be
    // found.
    machine_.LoadHardware(supplies + kxtest::kFirmware + structure +
                          u"instance of KxSim_EntryPoint { Offset = 16; ChecksumBroken = TRUE; };\n");
    // This holds only while no table has been loaded in this process. A test that ran earlier in
    // the same process and loaded one would make the number appear here, so the test relies on a
    // fresh process.
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", {u"PartNumber"}), Lines{"null"});
    machine_.LoadHardware(supplies + kxtest::kFirmware + structure);
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", {u"PartNumber"}), Lines{"PS-A"}) << "no counter: every request collects";
    // Loaded once, the table stays: a firmware change is not seen.
    machine_.LoadHardware(supplies + kxtest::kFirmware + kxtest::PowerSupplyStructure(1, 2, {"Bay 1", "PS-B"}));
    // A second read of the table would give "PS-B". The supplies themselves are collected again on
    // this request; just the table is kept.
    EXPECT_EQ(Rows(u"KX_PowerSupplyModule", {u"PartNumber"}), Lines{"PS-A"});
}

// The in-slot associations name a module's slot by the module's Tag: the two name texts of
// each kind must stay one text.
TEST(PhysicalTexts, AModuleAndItsSlotAreNamedAlike)
{
    // The texts are read from the library's own resources, so the check covers the strings that
    // are shipped and not a copy of them in the test.
    HMODULE library = LoadLibraryW(u"KXWmiSensor.dll");
    ASSERT_NE(library, nullptr);
    // LoadStringW returns the number of characters copied without the terminator, and 0 when the
    // text is not found, which becomes an empty string here. The buffer cuts off anything longer
    // than 63 characters.
    auto text = [&](UINT id) {
        WCHAR buffer[64] = {};
        const int n = LoadStringW(library, id, buffer, 64);
        return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    };
    // The literal comparison must accompany the pairwise one: if neither identifier were found,
    // both texts would be empty and would compare equal.
    EXPECT_EQ(text(IDS_FAN_NAME), u"Fan %d");
    EXPECT_EQ(text(IDS_FAN_SLOT_NAME), text(IDS_FAN_NAME));
    EXPECT_EQ(text(IDS_SUPPLY_NAME), u"Power Supply %d");
    EXPECT_EQ(text(IDS_SUPPLY_SLOT_NAME), text(IDS_SUPPLY_NAME));
    // This balances the load above. The assertion on the handle leaves the test before this point
    // only when nothing was loaded.
    FreeLibrary(library);
}

// Keys are compared exactly; of two modules with the same keys retrieval finds the first.
TEST_F(ModulesSlotsTest, RetrievalByPathComparesTheKeysExactly)
{
    // Both supplies have number 1 and so the same Tag, but the first has failed and the second
    // works. HealthState thus shows which one a retrieval returned: 20 is the first, 5 would be
    // the second.
    machine_.LoadHardware(Fans({{1, kxtest::kFanWorking}, {2, kxtest::kFanWorking}}) +
                          Supplies({{1, "PowerSupplyPresent = TRUE; PowerSupplyFailed = TRUE; PowerSupplyIsHotPlug = TRUE;"},
                                    {1, kxtest::kSupplyWorking}}));
    HRESULT hr = E_UNEXPECTED;
    // An assertion that ends the test is used because the later checks for the first match mean
    // nothing unless both instances exist.
    ASSERT_EQ(ClientEnum(client_, u"KX_PowerSupplyModule", &hr).size(), 2u) << "two instances with the same keys";
    // Property names in a path ignore case and order, as "creationclassname" shows, but values do
    // not: "fan 1" finds nothing. Both keys are required, and CreationClassName must hold the
    // class's own name, so a path with Tag alone or with the slot's class name is not found. The
    // health is nullptr where no object is expected.
    struct Case {
        std::u16string path;
        HRESULT hr;
        const char* health;
    } cases[] = {
        {u"KX_FanModule.CreationClassName=\"KX_FanModule\",Tag=\"Fan 1\"", WBEM_S_NO_ERROR, "5"},
        {u"KX_FanModule.Tag=\"Fan 2\",creationclassname=\"KX_FanModule\"", WBEM_S_NO_ERROR, "5"},
        {u"KX_FanModule.CreationClassName=\"KX_FanModule\",Tag=\"fan 1\"", WBEM_E_NOT_FOUND, nullptr},
        {u"KX_FanModule.CreationClassName=\"KX_FanSlot\",Tag=\"Fan 1\"", WBEM_E_NOT_FOUND, nullptr},
        {u"KX_FanModule.Tag=\"Fan 1\"", WBEM_E_NOT_FOUND, nullptr},
        {u"KX_FanSlot.CreationClassName=\"KX_FanSlot\",Tag=\"Fan 2\"", WBEM_S_NO_ERROR, "5"},
        {u"KX_FanSlot.CreationClassName=\"KX_FanSlot\",Tag=\"Fan 3\"", WBEM_E_NOT_FOUND, nullptr},
        {u"KX_PowerSupplyModule.CreationClassName=\"KX_PowerSupplyModule\",Tag=\"Power Supply 1\"", WBEM_S_NO_ERROR,
         "20"},
        {u"KX_PowerSupplySlot.CreationClassName=\"KX_PowerSupplySlot\",Tag=\"Power Supply 1\"", WBEM_S_NO_ERROR, "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.path));
        ComPtr<IWbemClassObject> object = ClientGet(client_, c.path, &hr);
        EXPECT_EQ(hr, c.hr);
        // A retrieval that fails has already been reported by the status check, and testing the
        // object keeps the health check from reading a null pointer.
        if (c.health && object) {
            EXPECT_EQ(Value(object, u"HealthState"), c.health);
        }
    }
}

}  // namespace
