// What the group tests share: driver objects written as MOF from a few values, a served
// machine with the library installed, and enumerations as lines of text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kxplat/utf8.h"
#include "kxplat/winreg.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace kxgroups_test {

using kxplat::ComPtr;
using Lines = std::vector<std::string>;
using Props = std::map<std::string, std::string>;  // a value "" leaves the property out

// One driver object of `cls`: the defaults overridden by `values`.
inline std::string DriverObject(const std::string& cls, int serial, Props defaults, const Props& values)
{
    // A property in values replaces the default of the same name. A value of "" replaces it too,
    // which is how a test removes a property.
    for (const auto& [name, value] : values)
        defaults[name] = value;
    std::string mof = "instance of " + cls + " { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(serial) +
                      "\"; Active = TRUE;";
    // Values are written as they stand, without quotes, which suits TRUE, FALSE and numbers:
    // FanIndex with the value 1 becomes "FanIndex = 1;". An empty value writes nothing.
    for (const auto& [name, value] : defaults)
        if (!value.empty())
            mof += " " + name + " = " + value + ";";
    return mof + " };\n";
}

// A present, working, redundancy-capable fan of group 1 (redundant with 2, runs with 1).
inline Props Fan(int index, Props values = {})
{
    Props fan = {{"FanIndex", std::to_string(index)},
                 {"FanPresent", "TRUE"},
                 {"FanPhysicallyFailed", "FALSE"},
                 {"FanHotPlug", "TRUE"},
                 {"FanLocale", "0"},
                 {"FanSpeed", "40"},
                 {"FanRedCapable", "TRUE"},
                 {"FanRedGroupID", "1"},
                 {"FanMinReqForRedundancy", "2"},
                 {"FanMinReqToRun", "1"},
                 {"FanSharedGroupingCapable", "FALSE"},
                 {"FanSharedRedGroupID", "0"},
                 {"FanSharedMinReqForRedundancy", "0"},
                 {"FanSharedMinReqToRun", "0"}};
    // An empty value is stored here and dropped only when DriverObject writes the object. A name
    // spelled differently is added beside the default instead of replacing it.
    for (const auto& [name, value] : values)
        fan[name] = value;
    return fan;
}

// A present, working, redundancy-capable supply of group 1 (redundant with 2, runs with 1).
inline Props Supply(int number, Props values = {})
{
    Props supply = {{"PowerSupplyNumber", std::to_string(number)},
                    {"PowerSupplyPresent", "TRUE"},
                    {"PowerSupplyFailed", "FALSE"},
                    {"PowerSupplyIsHotPlug", "TRUE"},
                    {"PowerSupplyRedCapable", "TRUE"},
                    {"PowerSupplyRedGroupId", "1"},
                    {"PowerSupplyMinReqForRedundancy", "2"},
                    {"PowerSupplyMinReqToRun", "1"},
                    {"PowerSupplyHasErrorWarningRegisters", "FALSE"},
                    {"PowerSupplyShutdownRegisterContents", "0"},
                    {"PowerSupplyWarningRegisterContents", "0"},
                    {"PowerSupplyIsPowerMetered", "FALSE"},
                    {"PowerSupplyMilliPower", "0"}};
    for (const auto& [name, value] : values)
        supply[name] = value;
    return supply;
}

// A present temperature sensor within its threshold, whose excess would shut the system down.
inline Props Sensor(int number, Props values = {})
{
    // TempOverThreshold is a value of its own, not worked out from TempCelsius and TempThreshold.
    // A test of a hot sensor has to set it as well as the temperature.
    Props sensor = {{"TempNumber", std::to_string(number)}, {"TempPresent", "TRUE"},
                    {"TempLocale", "0"},                    {"TempCelsius", "30"},
                    {"TempThreshold", "80"},                {"TempOverThreshold", "FALSE"},
                    {"TempImmediatePowerOff", "FALSE"},     {"TempShutdownGracefully", "TRUE"}};
    for (const auto& [name, value] : values)
        sensor[name] = value;
    return sensor;
}

// Tests write this as nested braces in the order fans, supplies, sensors, more. Trailing parts may
// be left out: {{}, {Supply(1)}} is one supply and no fan, and {} has no unit at all.
struct Hardware {
    Hardware(std::vector<Props> f = {}, std::vector<Props> p = {}, std::vector<Props> s = {}, std::string m = {})
        : fans(std::move(f)), supplies(std::move(p)), sensors(std::move(s)), more(std::move(m))
    {
    }
    std::vector<Props> fans, supplies, sensors;
    std::string more;  // further MOF, such as a DataStoreStatus

    std::u16string Mof() const
    {
        std::string mof = more;
        // The serial is the place in the list and not the unit's own number, so two units given
        // the same index still get different instance names.
        for (size_t i = 0; i < fans.size(); ++i)
            mof += DriverObject("FanInfo", static_cast<int>(i), fans[i], {});
        for (size_t i = 0; i < supplies.size(); ++i)
            mof += DriverObject("PowerSupplyInfo", static_cast<int>(i), supplies[i], {});
        for (size_t i = 0; i < sensors.size(); ++i)
            mof += DriverObject("TempSensorInfo", static_cast<int>(i), sensors[i], {});
        return kxplat::FromUtf8(mof);
    }
};

inline constexpr char kNoData[] =
    "instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; DataAvailable = FALSE; };\n";

inline constexpr char16_t kCounterKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";

// The four bytes of value are written whatever the type, which lets a test store a flag of the
// wrong type. isVolatile counts only when the call creates the key; an existing key is opened as
// it is. A failed ASSERT leaves this helper, not the test that called it.
inline void SetDword(const std::u16string& keyName, const std::u16string& name, DWORD value, DWORD type = REG_DWORD,
                     bool isVolatile = true)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr,
                              isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

inline void DeleteValue(const std::u16string& keyName, const std::u16string& name)
{
    HKEY key = nullptr;
    // A missing key means the value is absent already, which is the state the caller wants, so
    // nothing is reported.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

class GroupsTest : public ::testing::Test {
protected:
    // New hardware, and every counter moved so that every list collects again.
    void Load(const Hardware& hardware)
    {
        // The hardware is replaced before the counters move, so that a list that sees a new
        // counter value finds the new units.
        machine_.LoadHardware(hardware.Mof());
        Bump();
    }
    static void Bump()
    {
        // One more than the current value differs from what a list saw last. Until its counter
        // moves, a list may answer from what it collected before.
        for (const char16_t* counter : {u"KX_FanEvent", u"KX_PowerSupplyEvent", u"KX_SensorFailureEvent"})
            kxtest::SystemMachine::SetCounter(counter, kxtest::SystemMachine::Counter(counter) + 1);
    }

    // The values of `properties` of every instance of `cls`, one line each.
    Lines Enum(const std::u16string& cls, const std::vector<const char16_t*>& properties, HRESULT* hr = nullptr)
    {
        HRESULT result = E_UNEXPECTED;
        Lines lines;
        for (const auto& object : kxtest::ClientEnum(client_, cls, &result))
            lines.push_back(kxtest::Values(object, properties));
        if (hr)
            *hr = result;
        else
            EXPECT_EQ(result, WBEM_S_NO_ERROR) << kxplat::ToUtf8(cls);
        return lines;
    }

    HRESULT Get(const std::u16string& path)
    {
        HRESULT hr = E_UNEXPECTED;
        kxtest::ClientGet(client_, path, &hr);
        return hr;
    }
    HRESULT Get(const std::u16string& path, ComPtr<IWbemClassObject>& object)
    {
        HRESULT hr = E_UNEXPECTED;
        object = kxtest::ClientGet(client_, path, &hr);
        return hr;
    }

    // The common log's lines since the test began, without their time stamps: "[Warning]
    // KXWmiSensor.DLL!Source| text".
    Lines LogLines() const
    {
        std::ifstream in(machine_.Folder() / "drives/C/Windows/system32/wbem/logs/KXWBEMServer.log", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::u16string text(bytes.size() / 2, u'\0');
        // Two bytes make one UTF-16 unit, low byte first: 41 00 becomes "A". Without the casts to
        // unsigned char, a byte from 80 up could be sign-extended and spoil the unit. The division
        // above drops an odd last byte.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        Lines lines;
        // Only lines ended by CR LF are returned; a last line without one is left out.
        for (size_t at = 0, end; (end = text.find(u"\r\n", at)) != std::u16string::npos; at = end + 2) {
            const std::u16string line = text.substr(at, end - at);
            // What stands before the first " [" is cut off as the time stamp, and level + 1 keeps
            // the bracket itself. A line without that mark is skipped.
            const size_t level = line.find(u" [");
            if (level != std::u16string::npos)
                lines.push_back(kxplat::ToUtf8(line.substr(level + 1)));
        }
        return lines;
    }

    // Must stay declared before client_, whose initializer calls machine_.Connect(). Members are
    // destroyed in reverse order, so the client is released while the machine still exists.
    kxtest::SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

}  // namespace kxgroups_test
