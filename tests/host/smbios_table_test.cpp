#include "smbios_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "kxplat/winerror.h"
#include "support/served_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::u16string>;

constexpr const char16_t* kFirmware = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\kxsim\")\n";
constexpr const char16_t* kNoDevice = u"instance of KxSim_Hardware { Name = \"hw\"; HealthDevice = FALSE; };\n";

// One type-39 structure with a 22-byte formatted area whose byte 10 names string 2.
constexpr const char16_t* kPowerSupply =
    u"instance of KxSim_SmbiosStructure { Handle = 0x2700; Type = 39; "
    u"Data = {1, 1, 2, 0, 0, 0, 0, 0, 0x20, 3, 0xA3, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; "
    u"Strings = {\"Bay 1\", \"PS-800W\"}; };\n";

std::u16string Text(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// An instance of MSSmBios_RawSMBiosTables carrying `bytes`, reported as `size` bytes.
std::u16string RawTables(const Bytes& bytes, size_t size, const char* name = "a")
{
    std::string mof = std::string("instance of MSSmBios_RawSMBiosTables { InstanceName = \"") + name +
                      "\"; Active = TRUE; Size = " + std::to_string(size) + "; SMBiosData = {";
    for (size_t i = 0; i < bytes.size(); ++i)
        mof += (i ? ", " : "") + std::to_string(bytes[i]);
    return Text(mof + "}; };\n");
}

std::u16string RawTables(const Bytes& bytes)
{
    return RawTables(bytes, bytes.size());
}

// A structure of `type` whose formatted area is the 4-byte header and `data`, then `set`.
Bytes Structure(uint8_t type, Bytes data, const std::string& set)
{
    Bytes s(4 + data.size() + set.size());
    s[0] = type;
    s[1] = static_cast<uint8_t>(4 + data.size());
    std::copy(data.begin(), data.end(), s.begin() + 4);
    std::copy(set.begin(), set.end(), s.begin() + 4 + static_cast<ptrdiff_t>(data.size()));
    return s;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The type of the first structure of the loaded table: which source it came from.
int FirstOfType(CSmbiosTable& table, std::initializer_list<uint8_t> types)
{
    for (uint8_t type : types) {
        BYTE buffer[64];
        BYTE length = sizeof buffer;
        Strings strings;
        if (table.GetStructure(type, 0, buffer, length, strings))
            return type;
    }
    return -1;
}

TEST(SmbiosTable, LoadsFromTheDeviceOrElseFromTheWmiClass)
{
    // The device reads the firmware's type-39 table; the WMI instance holds a type-200 one.
    const std::u16string wmiTable = RawTables(Structure(200, {}, std::string(2, '\0')));
    struct Case {
        const char* name;
        std::u16string hardware;
        int source;  // the type found, -1: not loaded
    } cases[] = {
        {"device", wmiTable + kFirmware + kPowerSupply, 39},
        {"no device", wmiTable + kFirmware + kNoDevice + kPowerSupply, 200},
        {"no device, two instances", wmiTable + RawTables({1, 2, 0, 0}, 4, "b") + kFirmware + kNoDevice, -1},
        {"no device, no instance",
         std::u16string(kFirmware) + kNoDevice + u"instance of KxSim_Hardware { Name = \"hw\"; RawSmbiosTables = FALSE; };",
         -1},
        {"no device, Size 0", RawTables({1, 2, 0, 0}, 0) + kFirmware + kNoDevice, -1},
        {"bad checksum at 16, valid at 2048",
         std::u16string(kFirmware) + kPowerSupply +
             u"instance of KxSim_EntryPoint { Offset = 16; ChecksumBroken = TRUE; };\n"
             u"instance of KxSim_EntryPoint { Offset = 2048; };\n",
         39},
        {"bad checksum only",
         std::u16string(kFirmware) + kPowerSupply + u"instance of KxSim_EntryPoint { Offset = 16; ChecksumBroken = TRUE; };\n",
         -1},
        {"version 2.0 only",
         std::u16string(kFirmware) + kPowerSupply + u"instance of KxSim_EntryPoint { Offset = 0x400; MinorVersion = 0; };\n",
         -1},
        {"version 2.0, then 2.1",
         std::u16string(kFirmware) + kPowerSupply +
             u"instance of KxSim_EntryPoint { Offset = 0x400; MinorVersion = 0; };\n"
             u"instance of KxSim_EntryPoint { Offset = 0x410; MinorVersion = 1; };\n",
         39},
        {"table beyond memory",
         std::u16string(kFirmware) + kPowerSupply + u"instance of KxSim_Hardware { Name = \"hw\"; SmbiosTableAddress = 0x100000; };\n",
         -1},
    };
    kxtest::ServedMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.LoadHardware(c.hardware);
        CSmbiosTable table;
        EXPECT_EQ(table.Load(), c.source >= 0);
        EXPECT_EQ(table.IsLoaded(), c.source >= 0);
        EXPECT_EQ(FirstOfType(table, {39, 200}), c.source);
    }
}

TEST(SmbiosTable, AFailedDeviceReadFailsTheLoadWithoutFallingBackToWmi)
{
    kxtest::ServedMachine machine({}, RawTables(Structure(200, {}, std::string(2, '\0'))) + kFirmware + kPowerSupply);
    for (int skip : {0, 1}) {  // the scan of the BIOS area, then the table
        SCOPED_TRACE(skip);
        kxplat::testing::FailCall("DeviceIoControl", ERROR_GEN_FAILURE, 1, skip);
        CSmbiosTable table;
        EXPECT_FALSE(table.Load());
        EXPECT_EQ(kxplat::testing::FaultsFired("DeviceIoControl"), 1);
        EXPECT_EQ(FirstOfType(table, {39, 200}), -1);
        kxplat::testing::ClearFaults();
    }
}

TEST(SmbiosTable, LoadReplacesTheTableAndAFailedLoadLeavesNone)
{
    kxtest::ServedMachine machine({}, std::u16string(kFirmware) + kPowerSupply);
    CSmbiosTable table;
    EXPECT_FALSE(table.IsLoaded()) << "nothing is read before Load";
    ASSERT_TRUE(table.Load());
    machine.LoadHardware(RawTables(Structure(200, {}, std::string(2, '\0'))) + kFirmware + kNoDevice);
    EXPECT_EQ(FirstOfType(table, {39, 200}), 39) << "the table read stays until the next Load";
    ASSERT_TRUE(table.Load());
    EXPECT_EQ(FirstOfType(table, {39, 200}), 200);
    machine.LoadHardware(std::u16string(kFirmware) + kNoDevice + u"instance of KxSim_Hardware { Name = \"hw\"; RawSmbiosTables = FALSE; };");
    EXPECT_FALSE(table.Load());
    EXPECT_FALSE(table.IsLoaded());
    EXPECT_EQ(FirstOfType(table, {39, 200}), -1);
}

TEST(SmbiosTable, GetStructureCountsByTypeAndCopiesAtMostTheGivenLength)
{
    // Three power supplies among other structures; the second has a 16-byte formatted area.
    const Bytes table = Join({
        Structure(0, {1, 2}, std::string("BIOS\0\0", 6)),
        Structure(39, Bytes(18, 0x11), std::string("PSU 1\0Model A\0\0", 15)),
        Structure(39, Bytes(12, 0x22), std::string(2, '\0')),
        Structure(4, {}, std::string("CPU\0\0", 5)),
        Structure(39, Bytes(18, 0x33), std::string("PSU 3\0\0", 7)),
        Structure(127, {}, std::string(2, '\0')),
    });
    kxtest::ServedMachine machine({}, RawTables(table) + kFirmware + kNoDevice);
    CSmbiosTable table39;
    ASSERT_TRUE(table39.Load());
    struct Case {
        BYTE type;
        DWORD index;
        BYTE capacity;
        bool found;
        BYTE formatted;
        BYTE copied;
        uint8_t fill;
        Strings strings;
    } cases[] = {
        {39, 0, 22, true, 22, 22, 0x11, {u"", u"PSU 1", u"Model A"}},
        {39, 1, 22, true, 16, 16, 0x22, {u""}},
        {39, 2, 22, true, 22, 22, 0x33, {u"", u"PSU 3"}},
        {39, 2, 5, true, 22, 5, 0x33, {u"", u"PSU 3"}},
        {39, 3, 22, false, 0, 22, 0, {}},
        {127, 0, 22, true, 4, 4, 0, {u""}},
        {5, 0, 22, false, 0, 22, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " #" << c.index << " length " << int(c.capacity));
        BYTE buffer[22] = {};
        BYTE length = c.capacity;
        Strings strings{u"stale"};
        ASSERT_EQ(table39.GetStructure(c.type, c.index, buffer, length, strings), c.found);
        EXPECT_EQ(length, c.copied);
        if (!c.found)
            continue;
        EXPECT_EQ(strings, c.strings);
        EXPECT_EQ(buffer[0], c.type);
        EXPECT_EQ(buffer[1], c.formatted) << "the header is part of the formatted area";
        for (BYTE i = 4; i < 22; ++i)
            EXPECT_EQ(buffer[i], i < c.copied ? c.fill : 0) << "byte " << int(i);
    }
}

TEST(SmbiosTable, AWalkNeverReadsPastTheTableLength)
{
    const Bytes good = Structure(1, {7}, std::string("one\0\0", 5));
    struct Case {
        const char* name;
        Bytes bytes;
        size_t size;  // the reported Size, which bounds the walk
    } cases[] = {
        {"a string set without its double NUL", Join({good, Structure(2, {}, "abc")}), 0},
        {"a string set ended by a single NUL", Join({good, Structure(2, {}, std::string("abc\0", 4))}), 0},
        {"a formatted area past the end", Join({good, Bytes{2, 40, 0, 0, 0}}), 0},
        {"a lone type byte", Join({good, Bytes{2}}), 0},
        {"a Size shorter than the data", Join({good, Structure(2, {}, std::string(2, '\0'))}), good.size() + 3},
        {"a Size longer than the data", Join({good, Bytes{2, 4, 0}}), good.size() + 64},
        // The structure after a length byte below 4 is never reached.
        {"a length byte of 3", Join({good, Bytes{9, 3, 0, 0, 0, 0}, Structure(2, {}, std::string(2, '\0'))}), 0},
        {"a length byte of 0", Join({good, Bytes{9, 0, 0, 0}, Structure(2, {}, std::string(2, '\0'))}), 0},
    };
    kxtest::ServedMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.LoadHardware(RawTables(c.bytes, c.size ? c.size : c.bytes.size()) + kFirmware + kNoDevice);
        CSmbiosTable table;
        ASSERT_TRUE(table.Load());
        BYTE buffer[8];
        BYTE length = sizeof buffer;
        Strings strings;
        EXPECT_TRUE(table.GetStructure(1, 0, buffer, length, strings));
        EXPECT_EQ(strings, (Strings{u"", u"one"}));
        length = sizeof buffer;
        EXPECT_FALSE(table.GetStructure(2, 0, buffer, length, strings));
    }
}

// The scan of the BIOS area: an anchor whose entry point claims fewer bytes than the fields
// read from it, or that does not fit the area, is no entry point.
TEST(SmbiosTable, AnEntryPointMustHoldItsFieldsInsideTheArea)
{
    // A 2.7 entry point of `length` bytes, its checksum right over that length.
    auto entryPoint = [](Bytes& area, size_t at, uint8_t length) {
        std::copy_n("_SM_", 4, area.begin() + static_cast<ptrdiff_t>(at));
        area[at + 5] = length;
        area[at + 6] = 2;
        area[at + 7] = 7;
        uint8_t sum = 0;
        for (size_t i = 0; i < length && at + i < area.size(); ++i)
            sum = static_cast<uint8_t>(sum + area[at + i]);
        area[at + 4] = static_cast<uint8_t>(area[at + 4] - sum);
    };
    struct Case {
        const char* name;
        size_t areaSize;
        std::vector<std::pair<size_t, uint8_t>> entryPoints;  // offset, length byte
        int found;                                           // offset, -1: none
    } cases[] = {
        {"one of 31 bytes", 256, {{32, 0x1F}}, 32},
        {"one claiming 30 bytes, then a whole one", 256, {{16, 0x1E}, {64, 0x1F}}, 64},
        {"one claiming 4 bytes", 256, {{16, 4}}, -1},
        {"one at the end of the area", 256, {{240, 0x1F}}, -1},
        {"one whose length runs past the area", 80, {{32, 0x40}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes area(c.areaSize, 0);
        for (auto [at, length] : c.entryPoints)
            entryPoint(area, at, length);
        const BYTE* found = CSmbiosTable::FindEntryPoint(area.data(), area.size());
        EXPECT_EQ(found ? found - area.data() : -1, c.found);
    }
}

TEST(SmbiosTable, StringsComeFromTheAnsiCodePageAndZeroOrPastTheSetIsEmpty)
{
    const std::string set("Model \x80 A\0\xE9t\xE9\0\0", 15);
    Bytes structure{39, 4, 0, 0};
    structure.insert(structure.end(), set.begin(), set.end());
    Strings strings;
    CSmbiosTable::ParseStrings(structure.data(), strings);
    ASSERT_EQ(strings, (Strings{u"", u"Model \u20AC A", u"\u00E9t\u00E9"}));
    struct Case {
        BYTE number;
        std::u16string text;
    } cases[] = {{0, u""}, {1, u"Model \u20AC A"}, {2, u"\u00E9t\u00E9"}, {3, u""}, {255, u""}};
    for (const Case& c : cases)
        EXPECT_EQ(CSmbiosTable::GetString(strings, c.number), c.text) << int(c.number);
    EXPECT_EQ(CSmbiosTable::GetString({}, 1), u"");
}

TEST(SmbiosTable, TheDemoServerNamesItsPowerSupplyModels)
{
    kxtest::ServedMachine machine;
    CSmbiosTable table;
    ASSERT_TRUE(table.Load());
    for (DWORD index : {0u, 1u}) {
        BYTE buffer[22];
        BYTE length = sizeof buffer;
        Strings strings;
        ASSERT_TRUE(table.GetStructure(39, index, buffer, length, strings));
        EXPECT_EQ(length, 22);
        EXPECT_EQ(CSmbiosTable::GetString(strings, buffer[10]), u"PS-800W-HP-A");
    }
}

TEST(ReadPhysicalMemory, ReadsTheLow32BitsOfTheAddressThroughTheDevice)
{
    kxtest::ServedMachine machine;
    for (uint64_t address : {0xF0800ull, 0x1000F0800ull}) {
        char anchor[5] = {};
        ASSERT_TRUE(ReadPhysicalMemory(address, 4, anchor)) << address;
        EXPECT_STREQ(anchor, "_SM_");
    }
    char byte = 0;
    EXPECT_FALSE(ReadPhysicalMemory(0x100000, 1, &byte)) << "memory ends at 1 MiB";
    machine.LoadHardware(std::u16string(kFirmware) + kNoDevice);
    EXPECT_FALSE(ReadPhysicalMemory(0xF0800, 1, &byte));
}

TEST(SmbiosTable, WithoutItsMutexNothingIsLoaded)
{
    kxtest::ServedMachine machine;
    kxplat::testing::FailCall("CreateMutexW", ERROR_NOT_ENOUGH_MEMORY);
    CSmbiosTable table;
    EXPECT_EQ(kxplat::testing::FaultsFired("CreateMutexW"), 1);
    EXPECT_FALSE(table.Load());
    EXPECT_FALSE(table.IsLoaded());
}

}  // namespace
