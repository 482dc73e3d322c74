// KX_WinPowerSupply and KX_WinPowerMeter as a client sees them: the reading ladder, the
// register entries of a failed supply, the watts a meter reports, the counter that keeps
// both lists; and the stored Included flag, called directly, with the list that reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kxplat/libloaderapi.h"
#include "kxplat/machine.h"
#include "kxplat/utf8.h"
#include "kxplat/winreg.h"
#include "power_supply.h"
#include "support/system_machine.h"
#include "support/temp_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::SystemMachine;
using kxtest::Value;
using kxtest::Values;
using Lines = std::vector<std::string>;

constexpr const char* kWorking = "PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE;";
// The register contents are left for the caller to add. Registers adds both; supply 5 of the first
// test adds just the shutdown one, to show what an unreadable warning register does.
constexpr const char* kFailedWithRegisters =
    "PowerSupplyPresent = TRUE; PowerSupplyFailed = TRUE; PowerSupplyHasErrorWarningRegisters = TRUE;";

// PowerSupplyInfo objects, each a PowerSupplyNumber and its other properties; a property
// left out has no value, so reading it fails.
std::u16string Supplies(const std::vector<std::pair<std::string, std::string>>& supplies, const std::string& more = "")
{
    // The number arrives as ready text, not as an int, so a test can pass an empty string and make
    // a supply whose PowerSupplyNumber cannot be read. InstanceName counts positions in the vector
    // and does not depend on it.
    std::string mof = more;
    for (size_t i = 0; i < supplies.size(); ++i)
        mof += "instance of PowerSupplyInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; " + supplies[i].first + " " + supplies[i].second + " };\n";
    return kxplat::FromUtf8(mof);
}

std::string Number(int n)
{
    return "PowerSupplyNumber = " + std::to_string(n) + ";";
}

std::string Registers(int shutdown, int warning)
{
    return std::string(kFailedWithRegisters) + " PowerSupplyShutdownRegisterContents = " + std::to_string(shutdown) +
           "; PowerSupplyWarningRegisterContents = " + std::to_string(warning) + ";";
}

std::string Metered(bool metered, int milliwatts)
{
    return std::string(kWorking) + " PowerSupplyIsPowerMetered = " + (metered ? "TRUE" : "FALSE") +
           "; PowerSupplyMilliPower = " + std::to_string(milliwatts) + ";";
}

class PowerSupplyTest : public ::testing::Test {
protected:
    Lines Enumerate(const std::u16string& className, const std::vector<const char16_t*>& properties, HRESULT* hr)
    {
        Lines seen;
        for (const auto& object : ClientEnum(client_, className, hr))
            seen.push_back(Values(object, properties));
        return seen;
    }

    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

TEST_F(PowerSupplyTest, EachSupplyAsTheDriverReportsIt)
{
    // Supply 2 is absent and gets no row although it has failed. Supplies 6 and 7 each lack one of
    // the two flags the status is built on. For the meters, 1999 mW is cut to 1 W, the 999 mW of
    // supply 3 to 0 W, which gives no meter, and supply 8 is not metered. A negative number such
    // as -9 is treated like the others.
    machine_.LoadHardware(Supplies({
        {Number(1), Metered(true, 1999)},
        {Number(2), "PowerSupplyPresent = FALSE; PowerSupplyFailed = TRUE;"},
        {Number(3), Registers(0x0041, 0x0082) + " PowerSupplyIsPowerMetered = TRUE; PowerSupplyMilliPower = 999;"},
        {Number(4), "PowerSupplyPresent = TRUE; PowerSupplyFailed = TRUE; PowerSupplyHasErrorWarningRegisters = FALSE; "
                    "PowerSupplyShutdownRegisterContents = 1; PowerSupplyWarningRegisterContents = 1;"},
        {Number(5), std::string(kFailedWithRegisters) + " PowerSupplyShutdownRegisterContents = 1;"},
        {Number(6), "PowerSupplyPresent = TRUE;"},
        {Number(7), "PowerSupplyFailed = FALSE;"},
        {Number(8), Metered(false, 5000)},
        {Number(-9), Metered(true, 350000)},
    }));
    const std::vector<const char16_t*> properties = {u"DeviceID",    u"OperationalStatus", u"StatusDescriptions",
                                                     u"HealthState", u"PrimaryStatus",     u"Description"};
    const std::string ok = "Power Supply is operating properly", failed = "Power Supply has failed",
                      unknown = "Power Supply status unknown";
    // `states` fills two columns, HealthState and PrimaryStatus. `first` is the first of the
    // texts; Description ends with it alone, even where StatusDescriptions holds five.
    const auto supply = [&](int n, const std::string& status, const std::string& texts, const std::string& states,
                            const std::string& first) {
        const std::string name = "Power Supply " + std::to_string(n);
        return name + " | " + status + " | {" + texts + "} | " + states + " | " + name +
               " provides power for system. " + first + ".";
    };
    // Supply 3 has 0x0041 for shutdown, bits 0 and 6, giving 32768 and 32773, and 0x0082 for
    // warning, bits 1 and 7, giving 32775 and 32781; the general code 6 stands before them. Supply
    // 4 has bits set but says it has no such registers, so they are ignored. Supply 5 has a
    // readable shutdown bit 0 and still gets no 32768: both registers must be read for either to
    // count.
    const Lines expected = {
        supply(1, "{2}", ok, "5 | 1", ok),
        supply(3, "{6, 32768, 32773, 32775, 32781}",
               failed +
                   ", Power supply in error state due to failure, Power supply in error state due to fan failure, "
                   "Power supply in warning state due to low input vlotage, Power supply in warning state due to low "
                   "auxiliary power voltage",
               "20 | 2", failed),
        supply(4, "{6}", failed, "20 | 2", failed),
        supply(5, "{6}", failed, "20 | 2", failed) /* the warning register cannot be read */,
        supply(6, "{0}", unknown, "0 | 0", unknown) /* PowerSupplyFailed cannot be read */,
        supply(7, "{0}", unknown, "0 | 0", unknown) /* PowerSupplyPresent cannot be read */,
        supply(8, "{2}", ok, "5 | 1", ok),
        supply(-9, "{2}", ok, "5 | 1", ok),
    };
    HRESULT hr = E_UNEXPECTED;
    const kxtest::Instances supplies = ClientEnum(client_, u"KX_WinPowerSupply", &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    Lines seen;
    for (const auto& s : supplies)
        seen.push_back(Values(s, properties));
    EXPECT_EQ(seen, expected);

    const std::string computer = kxplat::ToUtf8(kxtest::ComputerName());
    for (const auto& s : supplies) {
        const std::string id = Value(s, u"DeviceID");
        EXPECT_EQ(Values(s, {u"Caption", u"Name", u"ElementName", u"CreationClassName", u"SystemCreationClassName",
                             u"SystemName", u"PowerSupplyType", u"TotalOutputPower", u"Status"}),
                  id + " | " + id + " | " + id + " | KX_WinPowerSupply | KX_WinComputerSystem | " + computer +
                      " | 2 | 0 | null");
        HRESULT got = E_UNEXPECTED;
        // The path of supply -9 goes through here as well, so the minus sign in its key value must
        // survive the trip.
        ComPtr<IWbemClassObject> fetched = ClientGet(client_, kxplat::FromUtf8(Value(s, u"__PATH")), &got);
        ASSERT_EQ(got, WBEM_S_NO_ERROR) << id;
        EXPECT_EQ(Values(fetched, properties), Values(s, properties));
    }

    // Whole watts of the metered supplies above 0 W, whatever their status.
    const Lines meters = Enumerate(u"KX_WinPowerMeter",
                                   {u"DeviceID", u"CurrentReading", u"Description", u"CurrentState", u"OperationalStatus",
                                    u"HealthState", u"StatusDescriptions", u"PossibleStates", u"SupportedThresholds",
                                    u"SensorType", u"BaseUnits", u"RateUnits", u"UnitModifier", u"SettableThresholds",
                                    u"EnabledThresholds", u"UpperThresholdFatal", u"Hysteresis"},
                                   &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    // The columns after Description, the same for both meters: 1 W and 350 W alike are Normal.
    // PossibleStates holds Normal alone, and SupportedThresholds is an empty array, not null.
    const std::string tail = " | Normal | {2} | 5 | {Power consumption reported by the sensor is within normal operating "
                             "range} | {Normal} | {} | 13 | 7 | 0 | 0 | {} | null | null | null";
    EXPECT_EQ(meters, (Lines{"Power Meter 1 | 1 | Power Meter 1 provides power monitoring for Power Supply 1" + tail,
                             "Power Meter -9 | 350 | Power Meter -9 provides power monitoring for Power Supply -9" + tail}));
    for (const auto& meter : ClientEnum(client_, u"KX_WinPowerMeter", &hr)) {
        HRESULT got = E_UNEXPECTED;
        ClientGet(client_, kxplat::FromUtf8(Value(meter, u"__PATH")), &got);
        EXPECT_EQ(got, WBEM_S_NO_ERROR) << Value(meter, u"DeviceID");
    }
}

// Bits 6 and 7 of the shutdown register give one entry, bit 5 and the high bytes none; a
// supply that has not failed gets none whatever its registers hold.
TEST_F(PowerSupplyTest, TheRegisterBitsInTableOrder)
{
    // Shutdown bits 0 to 4 give 32768 to 32772 and bits 6 and 7 share 32773; the eight low warning
    // bits give 32774 to 32781. 0x00DF is the low byte without bit 5, so with 0x00FF it gives the
    // full table of fourteen codes after the 6. 0x00C0 sets both shared bits and still gives 32773
    // once.
    struct Case {
        int shutdown, warning;
        const char* status;
    } cases[] = {
        {0x00C0, 0x0000, "{6, 32773}"},
        {0x0020, 0x0000, "{6}"},
        {0xFF00, 0xFF00, "{6}"},
        {0x00DF, 0x00FF, "{6, 32768, 32769, 32770, 32771, 32772, 32773, 32774, 32775, 32776, 32777, 32778, 32779, 32780, 32781}"},
        {0x0080, 0x0001, "{6, 32773, 32774}"},
    };
    std::vector<std::pair<std::string, std::string>> hardware;
    Lines expected;
    // Numbers count from 1, so the five cases become supplies 1 to 5, and expected grows in the
    // same order as the hardware, which the comparison below depends on.
    for (size_t i = 0; i < std::size(cases); ++i) {
        hardware.push_back({Number(static_cast<int>(i + 1)), Registers(cases[i].shutdown, cases[i].warning)});
        expected.push_back(cases[i].status);
    }
    hardware.push_back({Number(9), "PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE; "
                                   "PowerSupplyHasErrorWarningRegisters = TRUE; PowerSupplyShutdownRegisterContents = 255; "
                                   "PowerSupplyWarningRegisterContents = 255;"});
    expected.push_back("{2}");
    machine_.LoadHardware(Supplies(hardware));
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Enumerate(u"KX_WinPowerSupply", {u"OperationalStatus"}, &hr), expected);
    // One text per code, in the same order.
    for (const auto& s : ClientEnum(client_, u"KX_WinPowerSupply", &hr)) {
        // Commas separate the entries, so equal comma counts mean equally many codes and texts.
        // This works only while no text contains a comma itself.
        const std::string codes = Value(s, u"OperationalStatus"), texts = Value(s, u"StatusDescriptions");
        EXPECT_EQ(std::count(codes.begin(), codes.end(), ','), std::count(texts.begin(), texts.end(), ','));
    }
}

TEST_F(PowerSupplyTest, InputsThatFailTheListOrEmptyIt)
{
    // One unreadable number fails the whole list, including supplies 1 and 3, which are good;
    // DeviceID is built from that number. DataAvailable = FALSE empties the list and is still a
    // success.
    struct Case {
        const char* name;
        std::u16string hardware;
        HRESULT hr;
    } cases[] = {
        {"a PowerSupplyNumber that cannot be read among others",
         Supplies({{Number(1), kWorking}, {"", kWorking}, {Number(3), kWorking}}), WBEM_E_FAILED},
        {"a data store without data",
         Supplies({{Number(1), kWorking}}, "instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; "
                                           "Active = TRUE; DataAvailable = FALSE; };\n"),
         WBEM_S_NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_.LoadHardware(c.hardware);
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(Enumerate(u"KX_WinPowerSupply", {u"DeviceID"}, &hr), Lines{});
        EXPECT_EQ(hr, c.hr);
        // The meters have never been built from a good supply list: no meter is no answer.
        EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", {u"DeviceID"}, &hr), Lines{});
        // The meters are derived from the supplies and pass on their result: failure in the first
        // case, success with no meter in the second.
        EXPECT_EQ(hr, c.hr);
    }
    machine_.LoadHardware(Supplies({{Number(2), Metered(true, 2000)}}));
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", {u"DeviceID"}, &hr), Lines{"Power Meter 2"}) << "collected again";
}

// An unchanged non-zero counter keeps both lists; its move, or its absence, collects again.
TEST_F(PowerSupplyTest, TheCounterKeepsSuppliesAndMeters)
{
    SystemMachine::SetCounter(kPowerSupplyEvent, 4);
    const std::vector<const char16_t*> id = {u"DeviceID", u"CurrentReading"};
    HRESULT hr = E_UNEXPECTED;
    for (int i = 0; i < 2; ++i)  // the first collection comes before the counter is read
        Enumerate(u"KX_WinPowerMeter", id, &hr);
    const Lines demo = {"Power Meter 1 | 187", "Power Meter 2 | 192"};
    EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", id, &hr), demo);
    machine_.LoadHardware(Supplies({{Number(5), Metered(true, 7000)}}));
    EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", id, &hr), demo) << "the counter stands";
    SystemMachine::SetCounter(kPowerSupplyEvent, 5);
    EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", id, &hr), Lines{"Power Meter 5 | 7"});
    // Without the counter there is no sign of whether anything changed, so the list is not kept.
    // The supplies are asked last and show the same new hardware as the meters.
    SystemMachine::DeleteCounter(kPowerSupplyEvent);
    machine_.LoadHardware(Supplies({{Number(6), Metered(true, 8000)}}));
    EXPECT_EQ(Enumerate(u"KX_WinPowerMeter", id, &hr), Lines{"Power Meter 6 | 8"});
    EXPECT_EQ(Enumerate(u"KX_WinPowerSupply", {u"DeviceID"}, &hr), Lines{"Power Supply 6"});
}

// ---- The Included store, called directly --------------------------------------------------

constexpr LPCWSTR kWbemKey = u"SOFTWARE\\Orvellan\\WBEM";

// An ASSERT in a void helper ends the helper, not the test that called it; the test goes on with
// the failure recorded. `options` takes effect just when the key is new: RegCreateKeyExW opens an
// existing key as it is.
void CreateKey(LPCWSTR path, DWORD options)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Writes raw bytes under a free type, which SetPowerSupplyIncluded does not offer, so a test can
// store a value of the wrong type or size. It makes the Included key if that is missing,
// non-volatile since the options are 0.
void SetValue(LPCWSTR name, DWORD type, const std::vector<BYTE>& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The stored value of a supply: {type, size, data}, or type REG_NONE when there is none.
struct Stored {
    DWORD type = REG_NONE;
    DWORD value = 0;
};
Stored StoredValue(LPCWSTR name)
{
    Stored stored;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return stored;
    DWORD size = sizeof stored.value;
    // A failed query may have filled in the type already, so it is set back to REG_NONE.
    if (RegQueryValueExW(key, name, nullptr, &stored.type, reinterpret_cast<BYTE*>(&stored.value), &size) !=
        ERROR_SUCCESS)
        stored.type = REG_NONE;
    RegCloseKey(key);
    return stored;
}

class IncludedStore : public ::testing::Test {
protected:
    // As the installer leaves it: the key of the settings is not volatile.
    void SetUp() override { CreateKey(kWbemKey, REG_OPTION_NON_VOLATILE); }

    kxtest::TempMachine machine_;
};

TEST_F(IncludedStore, OnlyAFourByteDwordOfZeroExcludes)
{
    // No key, no value and an unusable value mean the same: the supply counts as included. A 0 has
    // to be stored on purpose to leave one out.
    EXPECT_TRUE(IsPowerSupplyIncluded(2)) << "no key";
    CreateKey(kIncludedKey, REG_OPTION_NON_VOLATILE);
    EXPECT_TRUE(IsPowerSupplyIncluded(2)) << "no value";
    // Type, size and data all have to match before a supply is excluded. The four binary zeros
    // miss on the type, the two-byte DWORD on the size, and 5 counts as included just like 1.
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        bool included;
    } cases[] = {
        {"DWORD 0", REG_DWORD, {0, 0, 0, 0}, false},
        {"DWORD 1", REG_DWORD, {1, 0, 0, 0}, true},
        {"DWORD 5", REG_DWORD, {5, 0, 0, 0}, true},
        {"a string \"0\"", REG_SZ, {'0', 0, 0, 0}, true},
        {"four zero bytes of binary", REG_BINARY, {0, 0, 0, 0}, true},
        {"eight zero bytes of binary", REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"two zero bytes as DWORD", REG_DWORD, {0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetValue(u"2", c.type, c.data);
        EXPECT_EQ(IsPowerSupplyIncluded(2), c.included);
        EXPECT_TRUE(IsPowerSupplyIncluded(3)) << "another supply";
    }
    SetValue(u"-4", REG_DWORD, {0, 0, 0, 0});
    EXPECT_FALSE(IsPowerSupplyIncluded(-4)) << "named by the signed number";
}

TEST_F(IncludedStore, AWriteStoresTheFlagAndThenMovesTheCounter)
{
    EXPECT_EQ(SetPowerSupplyIncluded(2, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(StoredValue(u"2").type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(StoredValue(u"2").value, 0u);
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 1u);
    EXPECT_FALSE(IsPowerSupplyIncluded(2));

    EXPECT_EQ(SetPowerSupplyIncluded(2, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(StoredValue(u"2").value, 1u);
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 2u);

    // 0xFFFFFFFF plus 1 wraps to 0 and the write still succeeds. Supply 7 moves the same counter
    // as supply 2: there is one for the whole list, not one per supply.
    SystemMachine::SetCounter(kPowerSupplyEvent, 0xFFFFFFFF);
    EXPECT_EQ(SetPowerSupplyIncluded(7, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 0u) << "wraps";
}

// The flag outlives the process that wrote it, killed right after the write, and a restart;
// the counter, volatile, starts over.
TEST_F(IncludedStore, AStoredFlagSurvivesAKillAndARestart)
{
    pid_t child = fork();
    if (child == 0) {
        // _exit skips the destructors and test framework clean-up the child inherited from its
        // parent, machine_'s among them. Exit code 1 tells the parent that the write failed; death
        // by SIGKILL says that it had returned success.
        if (SetPowerSupplyIncluded(3, false) != ERROR_SUCCESS)
            _exit(1);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the write returned";
    // Closed and opened again in the parent, so the flag is read from the folder and not from what
    // this process held before the fork.
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    EXPECT_FALSE(IsPowerSupplyIncluded(3));
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 1u);

    ASSERT_EQ(kxplat::RebootMachine(), 0u);
    EXPECT_FALSE(IsPowerSupplyIncluded(3));
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 0u);
    EXPECT_EQ(SetPowerSupplyIncluded(3, true), static_cast<DWORD>(ERROR_SUCCESS)) << "its parents are still there";
    EXPECT_TRUE(IsPowerSupplyIncluded(3));
}

// Where the settings key was first made volatile (by a counter read, without the installer's
// key), the flag's key cannot be made: the write says so and the counter stays.
TEST(IncludedStoreWithoutInstaller, AFlagThatCannotBeStoredIsReportedAndNotAnnounced)
{
    // A plain TEST, not the fixture, whose SetUp would make the non-volatile key this case has to
    // do without.
    kxtest::TempMachine machine;
    CreateKey(kChangeCounterKey, REG_OPTION_VOLATILE);
    EXPECT_EQ(SetPowerSupplyIncluded(2, false), static_cast<DWORD>(ERROR_CHILD_MUST_BE_VOLATILE));
    // The counter moves only after the flag is stored; the other order would make the lists
    // collect again for a flag that is not there.
    EXPECT_EQ(SystemMachine::Counter(kPowerSupplyEvent), 0u);
    EXPECT_TRUE(IsPowerSupplyIncluded(2));
}

// The list reads the flags as it collects; the counter's move brings a new flag in.
TEST(IncludedInTheList, TheNextCollectionAfterTheMoveShowsTheFlag)
{
    SystemMachine machine;  // installs the library, as its installer does
    HMODULE library = LoadLibraryW(u"KXWmiSensor.dll");  // the texts the list loads
    ASSERT_NE(library, nullptr);
    {
        // A fresh machine's first requests make the counter key.
        HRESULT hr = E_UNEXPECTED;
        // The inner scope ends the client and the list before FreeLibrary, which could otherwise
        // unload the library while they still use it.
        ComPtr<IWbemServices> client = machine.Connect();
        for (int i = 0; i < 2; ++i)
            ClientEnum(client, u"KX_WinFan", &hr);
        ASSERT_EQ(hr, WBEM_S_NO_ERROR);

        CPowerSupplyList list;
        ASSERT_TRUE(list.Lock());
        list.Refresh(nullptr);
        // The first Refresh collects before it has seen the counter, so it takes a second one to
        // have a list tied to a counter value. The number returned stands for this collection and
        // is compared with that of the next.
        const uint32_t generation = list.Refresh(nullptr);  // the counter is read from now on
        // Indexes 0 and 1 are used below, so the count has to be right before going on. The index
        // counts from 0 while the number is the driver's: index 1 is supply 2.
        ASSERT_EQ(list.GetCount(), 2u);
        EXPECT_TRUE(list.GetAt(1).GetIncluded());
        EXPECT_EQ(list.GetAt(1).GetNumber(), 2);
        EXPECT_EQ(list.GetAt(1).GetWatts(), 192) << "192250 mW";
        // The write moves the counter, so the next Refresh collects again although the hardware is
        // the same. The excluded supply 2 stays in the list with its flag cleared, and supply 1
        // keeps its own.
        EXPECT_EQ(SetPowerSupplyIncluded(2, false), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(list.Refresh(nullptr), generation);
        EXPECT_FALSE(list.GetAt(1).GetIncluded());
        EXPECT_TRUE(list.GetAt(0).GetIncluded());
        list.Unlock();
    }
    FreeLibrary(library);
}

}  // namespace
