// The whole library on the demo server, once: every one of the 45 classes enumerates, with
// as many instances as the demo hardware has; every instance is fetched by its path; and
// every reference of every association names an instance that its class's enumeration
// returns and that can be fetched.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/oleauto.h"
#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxplat::FromUtf8;
using kxplat::ToUtf8;

// The demo server (machines/demo/hardware.mof): six temperature sensors; six fan bays, five
// with a fan (fan 2 failed), in redundancy groups 1 and 2, fans 3 and 4 also sharing group 3;
// two metered power supplies in group 1; one watchdog.
const std::map<std::string, size_t> kDemoCounts = {
    {"KX_WinNumericSensor", 6},
    {"KX_WinPowerSupply", 2},
    {"KX_WinSystemPowerSupply", 2},
    {"KX_WinSystemFan", 5},
    {"KX_WinSystemSensor", 6},
    {"KX_WinSensorCollection", 1},
    {"KX_WinHostedSensorCollection", 1},
    {"KX_WinCoolingCollection", 1},
    {"KX_WinPowerCollection", 1},
    {"KX_WinMemberOfSensorCollection", 6},
    {"KX_WinMemberOfPowerCollection", 2},
    {"KX_WinMemberOfCoolingCollection", 5},
    {"KX_WinHostedPowerCollection", 1},
    {"KX_WinHostedCoolingCollection", 1},
    {"KX_WinHostedPowerRedundancySet", 1},
    {"KX_WinHostedCoolingRedundancySet", 3},
    {"KX_WinFanElementCapacity", 1},
    {"KX_WinPowerSupplyElementCapacity", 1},
    {"KX_WinFanConfigurationCapacity", 1},
    {"KX_WinPowerSupplyConfigurationCapacity", 1},
    {"KX_WinPowerSupplyLocation", 2},
    {"KX_WinPowerSupplyElementLocation", 2},
    {"KX_WinFanLocation", 5},
    {"KX_WinFanElementLocation", 5},
    {"KX_WinFan", 5},
    {"KX_WinCoolingRedundancySet", 3},
    {"KX_WinPowerRedundancySet", 1},
    {"KX_WinMemberOfCoolingRedundancy", 7},  // five fans in their own groups, two in the shared one
    {"KX_WinMemberOfPowerRedundancy", 2},
    {"KX_WinPlatformWatchdogService", 1},
    {"KX_WinWatchdogServiceAffectsElement", 1},
    {"KX_WinHostedWatchdogService", 1},
    {"KX_WinWatchdogServiceAvailableToElement", 1},
    {"KX_FanModule", 5},
    {"KX_FanSlot", 6},  // the empty bay too
    {"KX_FanInSlot", 5},
    {"KX_RealizesFan", 5},
    {"KX_SystemPhysicalFan", 5},
    {"KX_PowerSupplyModule", 2},
    {"KX_PowerSupplySlot", 2},
    {"KX_PowerSupplyInSlot", 2},
    {"KX_RealizesPowerSupply", 2},
    {"KX_SystemPhysicalPowerSupply", 2},
    {"KX_WinPowerMeter", 2},
    {"KX_WinAssociatedPowerMeter", 2},
};

// The values of the instance's reference properties, by name.
std::map<std::string, std::string> References(IWbemClassObject* object)
{
    std::map<std::string, std::string> refs;
    EXPECT_EQ(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY), WBEM_S_NO_ERROR);
    for (;;) {
        BSTR name = nullptr;
        VARIANT value;
        VariantInit(&value);
        CIMTYPE type = 0;
        if (object->Next(0, &name, &value, &type, nullptr) != WBEM_S_NO_ERROR)
            break;
        if (type == CIM_REFERENCE && value.vt == VT_BSTR)
            refs[ToUtf8(std::u16string(name, SysStringLen(name)))] =
                ToUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
        SysFreeString(name);
        VariantClear(&value);
    }
    object->EndEnumeration();
    return refs;
}

// The class a path names: what lies between the namespace's ':' and the first '.'.
std::string ClassOf(const std::string& path)
{
    const size_t colon = path.find(':');
    const size_t start = colon == std::string::npos ? 0 : colon + 1;
    return path.substr(start, path.find('.', start) - start);
}

TEST(EveryClass, EnumeratedFetchedAndFollowedOnTheDemoServer)
{
    kxtest::SystemMachine machine;
    ComPtr<IWbemServices> client = machine.Connect();

    // Every path an enumeration returns, by class: the neighbours' too, which the references
    // name.
    std::map<std::string, std::set<std::string>> paths;
    std::map<std::string, std::vector<ComPtr<IWbemClassObject>>> instances;
    for (const char16_t* neighbour : {u"KX_WinComputerSystem", u"KX_ComputerSystemChassis", u"KX_WinOperatingSystem"}) {
        HRESULT hr = E_UNEXPECTED;
        for (const auto& object : kxtest::ClientEnum(client, neighbour, &hr))
            paths[ToUtf8(neighbour)].insert(kxtest::Value(object, u"__PATH"));
    }
    std::map<std::string, size_t> counts;
    for (const ClassRow& row : kClassRows) {
        const std::string cls = ToUtf8(row.cimClass);
        HRESULT hr = E_UNEXPECTED;
        instances[cls] = kxtest::ClientEnum(client, row.cimClass, &hr);
        EXPECT_EQ(hr, WBEM_S_NO_ERROR) << cls;
        counts[cls] = instances[cls].size();
        for (const auto& object : instances[cls])
            paths[cls].insert(kxtest::Value(object, u"__PATH"));
        EXPECT_EQ(paths[cls].size(), counts[cls]) << cls << ": every instance has a path of its own";
    }
    EXPECT_EQ(counts, kDemoCounts);

    size_t followed = 0;
    for (const auto& [cls, objects] : instances)
        for (const auto& object : objects) {
            const std::string path = kxtest::Value(object, u"__PATH");
            HRESULT hr = E_UNEXPECTED;
            kxtest::ClientGet(client, FromUtf8(path), &hr);
            EXPECT_EQ(hr, WBEM_S_NO_ERROR) << path;
            for (const auto& [name, reference] : References(object)) {
                ++followed;
                // A reference may name its instance through a superclass (KX_Fan for a
                // KX_WinFan): the instance fetched must be one that an enumeration of the
                // named class returns.
                ComPtr<IWbemClassObject> target = kxtest::ClientGet(client, FromUtf8(reference), &hr);
                EXPECT_EQ(hr, WBEM_S_NO_ERROR) << cls << "." << name << " = " << reference;
                if (!target)
                    continue;
                const std::string named = ClassOf(reference);
                if (!paths.count(named))
                    for (const auto& other : kxtest::ClientEnum(client, FromUtf8(named), &hr))
                        paths[named].insert(kxtest::Value(other, u"__PATH"));
                const std::string found = kxtest::Value(target, u"__PATH");
                EXPECT_TRUE(paths[named].count(found)) << cls << "." << name << " names " << found
                                                       << ", which no enumeration of " << named << " returns";
            }
        }
    // Two references in each association instance.
    size_t associations = 0;
    for (const auto& [cls, objects] : instances)
        if (!objects.empty() && !References(objects[0]).empty())
            associations += objects.size();
    EXPECT_EQ(followed, 2 * associations);
}

}  // namespace
