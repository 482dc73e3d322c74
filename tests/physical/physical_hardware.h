// Hardware for the physical side's tests: FanInfo and PowerSupplyInfo objects, and the
// simulated firmware's SMBIOS structures, as hardware MOF text; and the fixture that reads
// what the classes make of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace kxtest {

// Instances of a driver class, each its key value and its other properties; a property left
// out has no value, so reading it fails.
inline std::u16string DriverObjects(const char* className, const char* keyName,
                                    const std::vector<std::pair<long long, std::string>>& objects)
{
    std::string mof;
    for (size_t i = 0; i < objects.size(); ++i)
        mof += std::string("instance of ") + className + " { InstanceName = \"Root\\\\VxqHlth\\\\0000_" +
               std::to_string(i) + "\"; Active = TRUE; " + keyName + " = " + std::to_string(objects[i].first) + "; " +
               objects[i].second + " };\n";
    return kxplat::FromUtf8(mof);
}

inline std::u16string Fans(const std::vector<std::pair<long long, std::string>>& fans)
{
    return DriverObjects("FanInfo", "FanIndex", fans);
}

inline std::u16string Supplies(const std::vector<std::pair<long long, std::string>>& supplies)
{
    return DriverObjects("PowerSupplyInfo", "PowerSupplyNumber", supplies);
}

inline constexpr const char* kFanWorking =
    "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 40;";
inline constexpr const char* kSupplyWorking =
    "PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE;";

// The firmware part of a hardware MOF: what follows goes to the simulator's namespace.
inline const std::u16string kFirmware = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\kxsim\")\n";

// A type-39 structure of the demo server's layout (22 bytes) whose byte 10 names string
// `partNumberString`, with `strings` as its set; `length`, when not empty, is its length byte.
inline std::u16string PowerSupplyStructure(int handle, int partNumberString, const std::vector<std::string>& strings,
                                           const std::string& length = "")
{
    std::string mof = "instance of KxSim_SmbiosStructure { Handle = " + std::to_string(handle) +
                      "; Type = 39; Data = {1, 1, 2, 3, 4, 5, " + std::to_string(partNumberString) +
                      ", 7, 0x20, 3, 0xA3, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; Strings = {";
    for (size_t i = 0; i < strings.size(); ++i)
        mof += (i ? ", \"" : "\"") + strings[i] + "\"";
    mof += "};" + (length.empty() ? std::string() : " Length = " + length + ";") + " };\n";
    return kxplat::FromUtf8(mof);
}

// A machine with the library installed and a client connection to root\ZEL.
class PhysicalTest : public ::testing::Test {
protected:
    // Each instance of the class as its values of `names`; `hr` takes the result.
    std::vector<std::string> Rows(const char16_t* className, const std::vector<const char16_t*>& names,
                                  HRESULT* hr = nullptr)
    {
        HRESULT result = E_UNEXPECTED;
        std::vector<std::string> rows;
        for (const auto& object : ClientEnum(client_, className, &result))
            rows.push_back(Values(object, names));
        if (hr)
            *hr = result;
        else
            EXPECT_EQ(result, WBEM_S_NO_ERROR) << std::hex << result;
        return rows;
    }

    SystemMachine machine_;
    kxplat::ComPtr<IWbemServices> client_ = machine_.Connect();
};

}  // namespace kxtest
