// The simulated server: machine initialisation, the driver's classes and instances, the
// health device and hardware loads, checked through the repository and the device as the
// system would read them.
#include <optional>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "core/utf.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/fileapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/ioapiset.h"
#include "kxplat/simulation.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "smbios_scan.h"
#include "support/temp_machine.h"
#include "wmi/repo/repository.h"

namespace {

using kxplat::wmi::CimValue;
using kxplat::wmi::InstanceData;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kReadMemory = 0x00072154;

std::vector<InstanceData> Instances(std::u16string_view ns, std::u16string_view cls)
{
    return kxplat::wmi::TheRepository().Instances(ns, cls);
}

std::optional<CimValue> Value(const InstanceData& instance, std::u16string_view name)
{
    int i = instance.cls->FindProperty(name);
    return i < 0 ? std::nullopt : std::optional<CimValue>(instance.Value(static_cast<size_t>(i)));
}

Bytes BytesOf(const CimValue& array)
{
    Bytes out;
    for (const CimValue& b : array.elements)
        out.push_back(static_cast<uint8_t>(b.bits));
    return out;
}

// One device request as the system makes it: open, control, close. 0 or the error.
DWORD ReadMemory(uint32_t address, uint32_t size, Bytes* out, DWORD inSize = 4, DWORD code = kReadMemory)
{
    HANDLE h = CreateFileW(u"\\\\.\\VxqHlth", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    uint8_t in[8] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                     static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    out->assign(size, 0);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, code, in, inSize, out->data(), size, &returned, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (ok) {
        EXPECT_EQ(returned, size);
    }
    return error;
}

struct DeviceTable {
    DWORD error = 0;                    // of the first read that failed
    std::optional<uint32_t> entryPoint;  // offset in the BIOS area
    uint16_t count = 0;
    Bytes table;
};

// The table as the system loads it through the device: scan the BIOS area, then read it.
DeviceTable ReadTableThroughDevice()
{
    DeviceTable result;
    Bytes area;
    if ((result.error = ReadMemory(0xF0000, 0x10000, &area)))
        return result;
    result.entryPoint = kxtest::FindEntryPoint(area);
    if (!result.entryPoint)
        return result;
    const uint8_t* ep = &area[*result.entryPoint];
    result.count = kxtest::Word(ep + 0x1C);
    result.error = ReadMemory(kxtest::Dword(ep + 0x18), kxtest::Word(ep + 0x16), &result.table);
    return result;
}

HRESULT Load(std::string_view mof, std::string* error, const std::string& file = "test.mof")
{
    return kxplat::LoadHardware(kxplat::FromUtf8(mof), file, error);
}

class Simulation : public ::testing::Test {
protected:
    void Init(const kxplat::MachineOptions& options = {})
    {
        std::string error;
        ASSERT_EQ(kxplat::InitializeMachine(machine_.Folder(), options, nullptr, &error), S_OK) << error;
    }

    kxtest::TempMachine machine_;
};

TEST_F(Simulation, DriverClassesHaveTheTypesTheSystemReads)
{
    Init();
    struct Property {
        const char16_t* cls;
        const char16_t* name;
        CIMTYPE type;
    } properties[] = {
        {u"DataStoreStatus", u"DataAvailable", CIM_BOOLEAN},
        {u"FanInfo", u"FanIndex", CIM_SINT32},
        {u"FanInfo", u"FanRedGroupID", CIM_SINT32},
        {u"FanInfo", u"FanMinReqForRedundancy", CIM_SINT32},
        {u"FanInfo", u"FanMinReqToRun", CIM_SINT32},
        {u"FanInfo", u"FanSharedRedGroupID", CIM_SINT32},
        {u"FanInfo", u"FanSharedMinReqForRedundancy", CIM_SINT32},
        {u"FanInfo", u"FanSharedMinReqToRun", CIM_SINT32},
        {u"FanInfo", u"FanPresent", CIM_BOOLEAN},
        {u"FanInfo", u"FanPhysicallyFailed", CIM_BOOLEAN},
        {u"FanInfo", u"FanHotPlug", CIM_BOOLEAN},
        {u"FanInfo", u"FanRedCapable", CIM_BOOLEAN},
        {u"FanInfo", u"FanSharedGroupingCapable", CIM_BOOLEAN},
        {u"FanInfo", u"FanLocale", CIM_UINT16},
        {u"FanInfo", u"FanSpeed", CIM_UINT8},
        {u"PowerSupplyInfo", u"PowerSupplyNumber", CIM_SINT32},
        {u"PowerSupplyInfo", u"PowerSupplyRedGroupId", CIM_SINT32},
        {u"PowerSupplyInfo", u"PowerSupplyMinReqForRedundancy", CIM_SINT32},
        {u"PowerSupplyInfo", u"PowerSupplyMinReqToRun", CIM_SINT32},
        {u"PowerSupplyInfo", u"PowerSupplyPresent", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyFailed", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyIsHotPlug", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyRedCapable", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyHasErrorWarningRegisters", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyIsPowerMetered", CIM_BOOLEAN},
        {u"PowerSupplyInfo", u"PowerSupplyShutdownRegisterContents", CIM_UINT16},
        {u"PowerSupplyInfo", u"PowerSupplyWarningRegisterContents", CIM_UINT16},
        {u"PowerSupplyInfo", u"PowerSupplyMilliPower", CIM_UINT32},
        {u"TempSensorInfo", u"TempNumber", CIM_SINT32},
        {u"TempSensorInfo", u"TempCelsius", CIM_SINT32},
        {u"TempSensorInfo", u"TempThreshold", CIM_SINT32},
        {u"TempSensorInfo", u"TempLocale", CIM_SINT32},
        {u"TempSensorInfo", u"TempOverThreshold", CIM_BOOLEAN},
        {u"TempSensorInfo", u"TempImmediatePowerOff", CIM_BOOLEAN},
        {u"TempSensorInfo", u"TempShutdownGracefully", CIM_BOOLEAN},
        {u"TempSensorInfo", u"TempPresent", CIM_BOOLEAN},
        {u"WLKInfo", u"WLKTimeOut", CIM_SINT32},
        {u"WLKInfo", u"WLKIsEnabled", CIM_BOOLEAN},
        {u"MSSmBios_RawSMBiosTables", u"Size", CIM_UINT32},
        {u"MSSmBios_RawSMBiosTables", u"SMBiosData", CIM_UINT8 | CIM_FLAG_ARRAY},
    };
    auto& repo = kxplat::wmi::TheRepository();
    for (const Property& p : properties) {
        auto cls = repo.FindClass(u"root\\wmi", p.cls);
        ASSERT_TRUE(cls) << kxplat::ToUtf8(p.cls);
        int i = cls->FindProperty(p.name);
        ASSERT_GE(i, 0) << kxplat::ToUtf8(p.name);
        EXPECT_EQ(cls->properties[i].type, p.type) << kxplat::ToUtf8(p.name);
        EXPECT_FALSE(cls->properties[i].IsKey()) << kxplat::ToUtf8(p.name);
    }
    for (const char16_t* name :
         {u"DataStoreStatus", u"FanInfo", u"PowerSupplyInfo", u"TempSensorInfo", u"WLKInfo",
          u"MSSmBios_RawSMBiosTables"}) {
        auto cls = repo.FindClass(u"root\\wmi", name);
        ASSERT_TRUE(cls);
        ASSERT_EQ(cls->Keys().size(), 1u);
        EXPECT_EQ(cls->properties[cls->Keys()[0]].name, u"InstanceName");
        EXPECT_EQ(cls->properties[cls->Keys()[0]].type, CIM_STRING);
        int active = cls->FindProperty(u"Active");
        ASSERT_GE(active, 0);
        EXPECT_EQ(cls->properties[active].type, CIM_BOOLEAN);
        EXPECT_FALSE(cls->IsDynamic());
    }
}

TEST_F(Simulation, InitializeMakesAFreshFolderReadyAndItReopensAsItWas)
{
    std::filesystem::path dir = machine_.Folder() / "fresh";
    kxplat::MachineOptions options;
    options.config.netbiosName = u"RACK07";
    options.config.dnsHostName = u"rack07";
    options.config.dnsDomain = u"lab.example";
    std::vector<std::pair<std::string, int>> steps;
    int total = 0;
    std::string error;
    ASSERT_EQ(kxplat::InitializeMachine(
                  dir, options,
                  [&](std::string_view step, int done, int all) {
                      steps.emplace_back(step, done);
                      total = all;
                  },
                  &error),
              S_OK)
        << error;
    ASSERT_GE(steps.size(), 2u);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(steps[i - 1].second, steps[i].second);
    EXPECT_EQ(steps.back().second, total);
    EXPECT_EQ(kxplat::MachineFolder(), std::filesystem::absolute(dir));

    auto check = [&] {
        std::u16string spelled;
        EXPECT_TRUE(kxplat::wmi::TheRepository().FindNamespace(u"ROOT\\zel", &spelled));
        EXPECT_EQ(spelled, u"root\\ZEL");
        EXPECT_EQ(Instances(u"root\\wmi", u"TempSensorInfo").size(), 6u);
        EXPECT_EQ(Instances(u"root\\wmi", u"FanInfo").size(), 6u);
        EXPECT_EQ(Instances(u"root\\wmi", u"PowerSupplyInfo").size(), 2u);
        EXPECT_EQ(Instances(u"root\\wmi", u"WLKInfo").size(), 1u);
        EXPECT_EQ(Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables").size(), 1u);
        auto store = Instances(u"root\\wmi", u"DataStoreStatus");
        ASSERT_EQ(store.size(), 1u);
        EXPECT_EQ(*Value(store[0], u"DataAvailable"), CimValue::Boolean(true));

        auto systems = Instances(u"root\\ZEL", u"KX_WinComputerSystem");
        ASSERT_EQ(systems.size(), 1u);
        EXPECT_EQ(systems[0].RelativePath(),
                  u"KX_WinComputerSystem.CreationClassName=\"KX_WinComputerSystem\",Name=\"rack07.lab.example\"");
        auto chassis = Instances(u"root\\ZEL", u"KX_ComputerSystemChassis");
        ASSERT_EQ(chassis.size(), 1u);
        EXPECT_EQ(chassis[0].RelativePath(),
                  u"KX_ComputerSystemChassis.CreationClassName=\"KX_ComputerSystemChassis\",Tag=\"System Chassis 0\"");
        auto running = Instances(u"root\\ZEL", u"CIM_RunningOS");
        ASSERT_EQ(running.size(), 1u);
        EXPECT_TRUE(running[0].cls->IsAssociation());
        EXPECT_EQ(running[0].cls->Keys().size(), 2u);
        EXPECT_EQ(Value(running[0], u"Dependent")->text,
                  u"\\\\RACK07\\root\\ZEL:KX_WinComputerSystem.CreationClassName=\"KX_WinComputerSystem\","
                  u"Name=\"rack07.lab.example\"");
        const std::u16string os = Value(running[0], u"Antecedent")->text;
        EXPECT_TRUE(os.starts_with(u"\\\\RACK07\\root\\ZEL:KX_WinOperatingSystem.")) << kxplat::ToUtf8(os);
        auto systemsOs = Instances(u"root\\ZEL", u"KX_WinOperatingSystem");
        ASSERT_EQ(systemsOs.size(), 1u);
        EXPECT_TRUE(os.ends_with(u":" + systemsOs[0].RelativePath()));

        DeviceTable t = ReadTableThroughDevice();
        EXPECT_EQ(t.error, 0u);
        EXPECT_TRUE(t.entryPoint);
        EXPECT_FALSE(t.table.empty());
    };
    check();

    // Another process opens the machine with nothing but its folder; so does a restart.
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(dir), 0u);
    check();
    ASSERT_EQ(kxplat::RebootMachine(), 0u);
    check();
    kxplat::DestroyMachine(dir);
}

TEST_F(Simulation, DeviceServesTheTableThatMSSmBiosRawSMBiosTablesCarries)
{
    Init();
    DeviceTable t = ReadTableThroughDevice();
    ASSERT_EQ(t.error, 0u);
    ASSERT_EQ(t.entryPoint, 0x800u);

    auto raw = Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(BytesOf(*Value(raw[0], u"SMBiosData")), t.table);
    EXPECT_EQ(Value(raw[0], u"Size")->bits, t.table.size());

    auto structures = kxtest::WalkTable(t.table);
    EXPECT_EQ(structures.size(), t.count);
    std::vector<int> types;
    std::vector<std::string> partNumbers;
    for (const auto& s : structures) {
        types.push_back(s.formatted[0]);
        if (s.formatted[0] == 39) {
            ASSERT_GE(s.formatted.size(), 22u);
            uint8_t n = s.formatted[10];
            ASSERT_TRUE(n >= 1 && n <= s.strings.size());
            partNumbers.push_back(s.strings[n - 1]);
        }
    }
    EXPECT_EQ(types, (std::vector<int>{0, 1, 3, 4, 4, 39, 39, 127}));
    EXPECT_EQ(partNumbers, (std::vector<std::string>{"PS-800W-HP-A", "PS-800W-HP-A"}));
}

TEST_F(Simulation, DeviceRefusesBadRequests)
{
    Init();
    struct Case {
        const char* what;
        DWORD code;
        uint32_t address;
        uint32_t size;
        DWORD inSize;
        DWORD error;
    } cases[] = {
        {"last byte of memory", kReadMemory, 0xFFFFF, 1, 4, 0},
        {"short input", kReadMemory, 0xF0000, 16, 3, ERROR_INVALID_PARAMETER},
        {"long input", kReadMemory, 0xF0000, 16, 8, ERROR_INVALID_PARAMETER},
        {"no output", kReadMemory, 0xF0000, 0, 4, ERROR_INVALID_PARAMETER},
        {"past the end of memory", kReadMemory, 0xFFFF0, 32, 4, ERROR_INVALID_ADDRESS},
        {"beyond memory", kReadMemory, 0x100000, 4, 4, ERROR_INVALID_ADDRESS},
        {"other control code", 0x00072158, 0xF0000, 16, 4, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(ReadMemory(c.address, c.size, &out, c.inSize, c.code), c.error) << c.what;
    }
}

TEST_F(Simulation, MachineWithoutTheHealthDevice)
{
    kxplat::MachineOptions options;
    options.healthDevice = false;
    Init(options);
    Bytes out;
    EXPECT_EQ(ReadMemory(0xF0000, 16, &out), ERROR_FILE_NOT_FOUND);
    // The table is still there for the WMI path; the option outlives hardware loads.
    EXPECT_EQ(Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables").size(), 1u);
    std::string error;
    ASSERT_EQ(kxplat::LoadHardware(kxplat::DemoHardwareMof(), "demo.mof", &error), S_OK) << error;
    EXPECT_EQ(ReadMemory(0xF0000, 16, &out), ERROR_FILE_NOT_FOUND);
}

TEST_F(Simulation, HardwareDecidesTheDeviceAndTheEntryPoints)
{
    Init();
    struct Case {
        const char* what;
        const char* mof;
        DWORD openError;
        std::optional<uint32_t> entryPoint;
        DWORD tableError;
    } cases[] = {
        {"no device",
         R"(#pragma namespace("\\\\.\\root\\kxsim")
            instance of KxSim_Hardware { Name = "hw"; HealthDevice = FALSE; };)",
         ERROR_FILE_NOT_FOUND, std::nullopt, 0},
        {"bad checksum at 16, valid at 2048",
         R"(#pragma namespace("\\\\.\\root\\kxsim")
            instance of KxSim_EntryPoint { Offset = 16; ChecksumBroken = TRUE; };
            instance of KxSim_EntryPoint { Offset = 2048; };
            instance of KxSim_SmbiosStructure { Handle = 1; Type = 127; };)",
         0, 2048, 0},
        {"version 2.0 only",
         R"(#pragma namespace("\\\\.\\root\\kxsim")
            instance of KxSim_EntryPoint { Offset = 0x400; MinorVersion = 0; };)",
         0, std::nullopt, 0},
        {"table beyond memory",
         R"(#pragma namespace("\\\\.\\root\\kxsim")
            instance of KxSim_Hardware { Name = "hw"; SmbiosTableAddress = 0x100000; };
            instance of KxSim_SmbiosStructure { Handle = 1; Type = 127; };)",
         0, 0x800, ERROR_INVALID_ADDRESS},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_EQ(Load(c.mof, &error), S_OK) << c.what << ": " << error;
        DeviceTable t = ReadTableThroughDevice();
        if (c.openError) {
            EXPECT_EQ(t.error, c.openError) << c.what;
            continue;
        }
        EXPECT_EQ(t.entryPoint, c.entryPoint) << c.what;
        if (t.entryPoint) {
            EXPECT_EQ(t.error, c.tableError) << c.what;
        }
    }
}

TEST_F(Simulation, PropertiesCanBeMissingOrOfAnotherType)
{
    Init();
    std::string error;
    ASSERT_EQ(Load(R"(
        instance of FanInfo { InstanceName = "fan1"; FanIndex = 1; FanPresent = TRUE; };

        // This hardware's driver reports the watchdog state as text.
        class WLKInfo { [key] string InstanceName; string WLKIsEnabled; };
        instance of WLKInfo { InstanceName = "wlk"; WLKIsEnabled = "yes"; };)",
                   &error),
              S_OK)
        << error;
    auto fans = Instances(u"root\\wmi", u"FanInfo");
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_TRUE(Value(fans[0], u"FanSpeed")->isNull);
    EXPECT_EQ(*Value(fans[0], u"FanIndex"), CimValue::Signed(CIM_SINT32, 1));
    auto wlk = Instances(u"root\\wmi", u"WLKInfo");
    ASSERT_EQ(wlk.size(), 1u);
    EXPECT_EQ(Value(wlk[0], u"WLKIsEnabled")->type, CIM_STRING);
    EXPECT_FALSE(Value(wlk[0], u"WLKTimeOut").has_value());

    // The next hardware gets the standard class again.
    ASSERT_EQ(kxplat::LoadHardware(kxplat::DemoHardwareMof(), "demo.mof", &error), S_OK) << error;
    wlk = Instances(u"root\\wmi", u"WLKInfo");
    ASSERT_EQ(wlk.size(), 1u);
    EXPECT_EQ(*Value(wlk[0], u"WLKIsEnabled"), CimValue::Boolean(true));
}

TEST_F(Simulation, LoadHardwareReplacesEverythingAndMovesNoCounter)
{
    Init();
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication", 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD counter = 7;
    ASSERT_EQ(RegSetValueExW(key, u"KX_FanEvent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), 4),
              ERROR_SUCCESS);

    std::string error;
    ASSERT_EQ(Load(R"(
        instance of FanInfo { InstanceName = "only"; FanIndex = 9; };
        #pragma namespace("\\\\.\\root\\kxsim")
        instance of KxSim_SmbiosStructure { Handle = 0x10; Type = 127; };)",
                   &error),
              S_OK)
        << error;
    auto fans = Instances(u"root\\wmi", u"FanInfo");
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(Value(fans[0], u"FanIndex")->AsSigned(), 9);
    for (const char16_t* gone : {u"TempSensorInfo", u"PowerSupplyInfo", u"WLKInfo", u"DataStoreStatus"})
        EXPECT_TRUE(Instances(u"root\\wmi", gone).empty()) << kxplat::ToUtf8(gone);
    EXPECT_EQ(Instances(u"root\\kxsim", u"KxSim_SmbiosStructure").size(), 1u);
    auto raw = Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(BytesOf(*Value(raw[0], u"SMBiosData")), (Bytes{127, 4, 0x10, 0, 0, 0}));
    EXPECT_EQ(ReadTableThroughDevice().table, (Bytes{127, 4, 0x10, 0, 0, 0}));
    // The neighbours are not hardware.
    EXPECT_EQ(Instances(u"root\\ZEL", u"KX_WinComputerSystem").size(), 1u);

    DWORD type = 0, size = 4;
    counter = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"KX_FanEvent", nullptr, &type, reinterpret_cast<BYTE*>(&counter), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(counter, 7u);
    RegCloseKey(key);
}

TEST_F(Simulation, FailedLoadKeepsTheHardwareBefore)
{
    Init();
    struct Case {
        const char* what;
        const char* mof;
        const char* message;
    } cases[] = {
        {"syntax", "instance of FanInfo { InstanceName = \"x\" }", "bad.mof:1:"},
        {"unknown class", "\n\ninstance of NoSuchInfo { InstanceName = \"x\"; };", "bad.mof:3:"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(FAILED(Load(c.mof, &error, "bad.mof"))) << c.what;
        EXPECT_TRUE(error.starts_with(c.message)) << c.what << ": " << error;
        EXPECT_EQ(Instances(u"root\\wmi", u"FanInfo").size(), 6u) << c.what;
        EXPECT_EQ(ReadTableThroughDevice().error, 0u) << c.what;
    }

    std::string error;
    std::string tooLong = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\kxsim\")\ninstance of KxSim_SmbiosStructure { "
                          "Handle = 1; Type = 1; Data = {";
    for (int i = 0; i < 252; ++i)
        tooLong += i ? ",0" : "0";
    tooLong += "}; };";
    EXPECT_EQ(Load(tooLong, &error, "long.mof"), WBEM_E_INVALID_PARAMETER);
    EXPECT_TRUE(error.starts_with("long.mof: SMBIOS structure 0x0001")) << error;
    EXPECT_EQ(Instances(u"root\\wmi", u"FanInfo").size(), 6u);
}

TEST_F(Simulation, HardwareMayGiveItsOwnRawTables)
{
    Init();
    std::string error;
    ASSERT_EQ(Load(R"(
        instance of MSSmBios_RawSMBiosTables { InstanceName = "a"; Size = 2; SMBiosData = {1, 2}; };
        instance of MSSmBios_RawSMBiosTables { InstanceName = "b"; Size = 2; SMBiosData = {3, 4}; };)",
                   &error),
              S_OK)
        << error;
    EXPECT_EQ(Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables").size(), 2u);

    ASSERT_EQ(Load(R"(#pragma namespace("\\\\.\\root\\kxsim")
        instance of KxSim_Hardware { Name = "hw"; RawSmbiosTables = FALSE; };)",
                   &error),
              S_OK)
        << error;
    EXPECT_TRUE(Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables").empty());
}

TEST_F(Simulation, CompileMofTextAndReadMofFile)
{
    Init();
    std::string error;
    EXPECT_EQ(kxplat::CompileMofText(u"class KX_Extra { [key] string Id; };\ninstance of KX_Extra { Id = \"1\"; };",
                                     "extra.mof", u"root\\ZEL", &error),
              S_OK)
        << error;
    EXPECT_EQ(Instances(u"root\\ZEL", u"KX_Extra").size(), 1u);
    EXPECT_TRUE(FAILED(kxplat::CompileMofText(u"class {", "broken.mof", u"root\\ZEL", &error)));
    EXPECT_TRUE(error.starts_with("broken.mof:1:")) << error;

    kxplat::testing::FailCall("LoadHardware", WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(kxplat::LoadHardware(u"", "x.mof", &error), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(Instances(u"root\\wmi", u"FanInfo").size(), 6u);

    // UTF-16 with its byte-order mark, and UTF-8 with and without one.
    std::filesystem::path file = machine_.Folder() / "text.mof";
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {std::string("\xFF\xFE" "a\0\xE9\0", 6), u"a\u00E9"},
        {std::string("\xFE\xFF\0a\0\xE9", 6), u"a\u00E9"},
        {"\xEF\xBB\xBF" "a\xC3\xA9", u"a\u00E9"},
        {"a\xC3\xA9", u"a\u00E9"},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary) << c.bytes;
        std::u16string text;
        ASSERT_EQ(kxplat::ReadMofFile(file, &text, &error), S_OK) << error;
        EXPECT_EQ(text, c.text);
    }
    std::u16string text;
    EXPECT_EQ(kxplat::ReadMofFile(machine_.Folder() / "none.mof", &text, &error),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A load is one transaction: a reader in another process sees the hardware before or after it,
// and a load killed at any point leaves the hardware before it.
TEST_F(Simulation, AHardwareLoadIsWholeForReadersAndSurvivesAKill)
{
    Init();
    const std::string mof = R"(
        instance of FanInfo { InstanceName = "a"; FanIndex = 1; };
        instance of FanInfo { InstanceName = "b"; FanIndex = 2; };
        instance of FanInfo { InstanceName = "c"; FanIndex = 3; };
        instance of TempSensorInfo { InstanceName = "t"; TempNumber = 1; };)";
    std::string error;
    ASSERT_EQ(Load(mof, &error), S_OK) << error;
    int reads = 0;
    for (int round = 0; round < 6; ++round) {
        pid_t child = fork();
        if (child == 0) {
            for (;;) {
                std::string e;
                if (FAILED(Load(mof, &e)))
                    _exit(1);
            }
        }
        ASSERT_GT(child, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120 + 41 * round);
        bool whole = true;
        while (whole && std::chrono::steady_clock::now() < until) {
            whole = Instances(u"root\\wmi", u"FanInfo").size() == 3 &&
                    Instances(u"root\\wmi", u"TempSensorInfo").size() == 1 &&
                    kxplat::wmi::TheRepository().FindClass(u"root\\wmi", u"PowerSupplyInfo") != nullptr;
            ++reads;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the loader stopped by itself: " << status;
        ASSERT_TRUE(whole) << "round " << round << ": a reader saw the hardware half loaded";
        EXPECT_EQ(Instances(u"root\\wmi", u"FanInfo").size(), 3u) << "round " << round;
        EXPECT_EQ(Instances(u"root\\wmi", u"MSSmBios_RawSMBiosTables").size(), 1u) << "round " << round;
    }
    EXPECT_GT(reads, 100);
}

}  // namespace
