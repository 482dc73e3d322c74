// KX_WinSystemSensor, KX_WinSystemFan and KX_WinSystemPowerSupply: one row per element of
// the element's own list, each end fetchable; how each list follows its source; and the
// failures that leave no rows to speak of.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "class_table.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::SystemMachine;
using kxtest::Value;
using Lines = std::vector<std::string>;

std::u16string Instances(const char* className, const char* keyName, const std::vector<std::string>& bodies)
{
    std::string mof;
    for (size_t i = 0; i < bodies.size(); ++i)
        mof += std::string("instance of ") + className + " { InstanceName = \"Root\\\\VxqHlth\\\\0000_" +
               std::to_string(i) + "\"; Active = TRUE; " + keyName + " = " + std::to_string(i + 1) + "; " + bodies[i] +
               " };\n";
    return kxplat::FromUtf8(mof);
}

constexpr const char* kSensor = "TempPresent = TRUE; TempCelsius = 30; TempThreshold = 60; TempOverThreshold = FALSE; "
                                "TempImmediatePowerOff = FALSE; TempShutdownGracefully = FALSE; TempLocale = 0;";
constexpr const char* kFan = "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40;";

struct Association {
    const char16_t* className;
    const char16_t* elementClass;
    const char16_t* providerClass;
};
constexpr Association kSensors = {u"KX_WinSystemSensor", u"KX_WinNumericSensor", u"CKXSystemSensorProv"};
constexpr Association kFans = {u"KX_WinSystemFan", u"KX_WinFan", u"CKXSystemFanProv"};
constexpr Association kSupplies = {u"KX_WinSystemPowerSupply", u"KX_WinPowerSupply", u"CKXSystemPowerSupplyProv"};

class SystemElementsTest : public ::testing::Test {
protected:
    // The __PATH of every instance of a class, in enumeration order.
    Lines Paths(const char16_t* className, HRESULT* hr)
    {
        Lines paths;
        for (const auto& object : ClientEnum(client_, className, hr))
            paths.push_back(Value(object, u"__PATH"));
        return paths;
    }

    ComPtr<IWbemServices> NewProvider(const Association& a)
    {
        for (const ClassRow& row : kClassRows)
            if (std::u16string_view(row.providerClass) == a.providerClass)
                return kxtest::NewProvider(row.clsid, client_);
        return nullptr;
    }

    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

// Each association of the demo server: the computer system with every element, in the
// element list's order, and every reference and every row fetchable by its path.
TEST_F(SystemElementsTest, TheSystemAndEachElementInListOrder)
{
    HRESULT hr = E_UNEXPECTED;
    const std::string system = Value(ClientEnum(client_, u"KX_WinComputerSystem", &hr).at(0), u"__PATH");
    for (const Association& a : {kSensors, kFans, kSupplies}) {
        SCOPED_TRACE(kxplat::ToUtf8(a.className));
        const Lines elements = Paths(a.elementClass, &hr);
        ASSERT_FALSE(elements.empty());
        const kxtest::Instances rows = ClientEnum(client_, a.className, &hr);
        ASSERT_EQ(hr, WBEM_S_NO_ERROR);
        Lines groups, parts;
        for (const auto& row : rows) {
            groups.push_back(Value(row, u"GroupComponent"));
            parts.push_back(Value(row, u"PartComponent"));
            for (const char16_t* path : {u"__PATH", u"GroupComponent", u"PartComponent"}) {
                HRESULT got = E_UNEXPECTED;
                ClientGet(client_, kxplat::FromUtf8(Value(row, path)), &got);
                EXPECT_EQ(got, WBEM_S_NO_ERROR) << kxplat::ToUtf8(path) << " " << Value(row, path);
            }
        }
        EXPECT_EQ(parts, elements);
        EXPECT_EQ(groups, Lines(elements.size(), system));
    }
}

TEST_F(SystemElementsTest, ARetrievalMatchesBothEndsExactly)
{
    HRESULT hr = E_UNEXPECTED;
    const std::string path = Value(ClientEnum(client_, u"KX_WinSystemFan", &hr).at(0), u"__PATH");
    ComPtr<IWbemClassObject> row = ClientGet(client_, kxplat::FromUtf8(path), &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    std::u16string other = kxplat::FromUtf8(path);
    const size_t at = other.find(u"DeviceID=\\\"Fan");
    ASSERT_NE(at, std::u16string::npos);
    other[at + 11] = u'f';
    ClientGet(client_, other, &hr);
    EXPECT_EQ(hr, WBEM_E_NOT_FOUND);
}

// The sensor rows are built once for the life of a provider object; the fan and supply rows
// follow their counters.
TEST_F(SystemElementsTest, HowEachListFollowsItsSource)
{
    ComPtr<IWbemServices> sensors = NewProvider(kSensors);
    EXPECT_EQ(kxtest::ProviderEnum(sensors, kSensors.className).objects.size(), 6u);
    SystemMachine::SetCounter(kFanEvent, 1);
    ComPtr<IWbemServices> fans = NewProvider(kFans);
    for (int i = 0; i < 2; ++i)  // the first collection comes before the counter is read
        EXPECT_EQ(kxtest::ProviderEnum(fans, kFans.className).objects.size(), 5u);

    machine_.LoadHardware(Instances("TempSensorInfo", "TempNumber", {kSensor}) +
                          Instances("FanInfo", "FanIndex", {kFan, kFan}));
    EXPECT_EQ(kxtest::ProviderEnum(sensors, kSensors.className).objects.size(), 6u) << "built once";
    EXPECT_EQ(kxtest::ProviderEnum(NewProvider(kSensors), kSensors.className).objects.size(), 1u) << "a new object";
    EXPECT_EQ(kxtest::ProviderEnum(fans, kFans.className).objects.size(), 5u) << "the counter stands";
    SystemMachine::SetCounter(kFanEvent, 2);
    EXPECT_EQ(kxtest::ProviderEnum(fans, kFans.className).objects.size(), 2u);

    // No supplies at all: a list that was built, and has nothing.
    machine_.LoadHardware(u"");
    kxtest::ProviderAnswer none = kxtest::ProviderEnum(NewProvider(kSupplies), kSupplies.className);
    EXPECT_EQ(none.hr, WBEM_S_NO_ERROR);
    EXPECT_TRUE(none.objects.empty());
}

// A source that fails before the rows were ever built leaves nothing to answer with: the
// enumeration fails rather than say that the system has no such element.
TEST_F(SystemElementsTest, ASourceThatFailsBeforeTheFirstBuildFailsTheEnumeration)
{
    machine_.LoadHardware(Instances("TempSensorInfo", "TempNumber", {"TempPresent = TRUE;"}) +
                          Instances("FanInfo", "FanIndex", {"FanPresent = TRUE;"}) +
                          u"instance of PowerSupplyInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; };\n");
    for (const Association& a : {kSensors, kFans, kSupplies}) {
        SCOPED_TRACE(kxplat::ToUtf8(a.className));
        ComPtr<IWbemServices> provider = NewProvider(a);
        kxtest::ProviderAnswer failed = kxtest::ProviderEnum(provider, a.className);
        EXPECT_EQ(failed.hr, WBEM_E_FAILED);
        EXPECT_TRUE(failed.objects.empty());
        machine_.LoadHardware(u"");
        EXPECT_EQ(kxtest::ProviderEnum(provider, a.className).hr, WBEM_S_NO_ERROR) << "asked again";
        machine_.LoadHardware(Instances("TempSensorInfo", "TempNumber", {"TempPresent = TRUE;"}) +
                              Instances("FanInfo", "FanIndex", {"FanPresent = TRUE;"}) +
                              u"instance of PowerSupplyInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; };\n");
    }
}

// Without the computer system's path no row has a GroupComponent: the rows are not built.
TEST_F(SystemElementsTest, NoComputerSystemPathNoRows)
{
    SystemMachine::SetCounter(kFanEvent, 1);
    HRESULT hr = E_UNEXPECTED;
    for (int i = 0; i < 2; ++i)  // the fan list is settled and does not collect again
        ClientEnum(client_, u"KX_WinFan", &hr);
    ComPtr<IWbemServices> fans = NewProvider(kFans);
    kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, -1);
    kxtest::ProviderAnswer failed = kxtest::ProviderEnum(fans, kFans.className);
    kxplat::testing::ClearFaults();
    EXPECT_EQ(failed.hr, WBEM_E_FAILED);
    EXPECT_EQ(kxtest::ProviderEnum(fans, kFans.className).objects.size(), 5u);
}

}  // namespace
