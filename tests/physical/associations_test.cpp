// The physical associations: KX_FanInSlot, KX_PowerSupplyInSlot, KX_RealizesFan,
// KX_RealizesPowerSupply, KX_SystemPhysicalFan, KX_SystemPhysicalPowerSupply,
// KX_WinFanElementLocation and KX_WinPowerSupplyElementLocation. One row per module or
// element in its list's order, every reference fetchable and naming the instance that its
// class enumerates; retrieval by both references exactly; no rows where a reference could
// not be built.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "class_table.h"
#include "kxplat/testing.h"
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
using Lines = std::vector<std::string>;

// An association, its two references, the classes whose instances they name (in list order)
// and, where a reference names the instance by its key values only, the key it shares with
// the other end.
struct Association {
    const char16_t* className;
    const char16_t* providerClass;
    const char16_t* firstKey;
    const char16_t* secondKey;
    const char16_t* firstClass;
    const char16_t* secondClass;
};

const Association kAssociations[] = {
    {u"KX_FanInSlot", u"CKXFanInSlotProv", u"Antecedent", u"Dependent", u"KX_FanSlot", u"KX_FanModule"},
    {u"KX_PowerSupplyInSlot", u"CKXPowerSupplyInSlotProv", u"Antecedent", u"Dependent", u"KX_PowerSupplySlot",
     u"KX_PowerSupplyModule"},
    {u"KX_RealizesFan", u"CKXRealizesFanProv", u"Antecedent", u"Dependent", u"KX_FanModule", u"KX_WinFan"},
    {u"KX_RealizesPowerSupply", u"CKXRealizesPowerSupplyProv", u"Antecedent", u"Dependent", u"KX_PowerSupplyModule",
     u"KX_WinPowerSupply"},
    {u"KX_SystemPhysicalFan", u"CKXSystemPhysicalFanProv", u"GroupComponent", u"PartComponent",
     u"KX_ComputerSystemChassis", u"KX_FanModule"},
    {u"KX_SystemPhysicalPowerSupply", u"CKXSystemPhysicalPowerSupplyProv", u"GroupComponent", u"PartComponent",
     u"KX_ComputerSystemChassis", u"KX_PowerSupplyModule"},
    {u"KX_WinFanElementLocation", u"CKXFanElementLocationProv", u"PhysicalLocation", u"Element", u"KX_WinFanLocation",
     u"KX_WinFan"},
    {u"KX_WinPowerSupplyElementLocation", u"CKXPowerSupplyElementLocationProv", u"PhysicalLocation", u"Element",
     u"KX_WinPowerSupplyLocation", u"KX_WinPowerSupply"},
};

const Association& Find(std::u16string_view className)
{
    for (const Association& a : kAssociations)
        if (className == a.className)
            return a;
    ADD_FAILURE() << "no such association";
    return kAssociations[0];
}

class AssociationsTest : public ::testing::Test {
protected:
    // The __PATH of every instance of a class, in enumeration order.
    Lines Paths(const char16_t* className, HRESULT* hr = nullptr)
    {
        HRESULT result = E_UNEXPECTED;
        Lines paths;
        for (const auto& object : ClientEnum(client_, className, &result))
            paths.push_back(Value(object, u"__PATH"));
        if (hr)
            *hr = result;
        else
            EXPECT_EQ(result, WBEM_S_NO_ERROR) << kxplat::ToUtf8(className) << std::hex << result;
        return paths;
    }

    // The __PATH of the instance that a reference names, as the service finds it.
    std::string Fetched(const std::string& reference)
    {
        HRESULT hr = E_UNEXPECTED;
        ComPtr<IWbemClassObject> object = ClientGet(client_, kxplat::FromUtf8(reference), &hr);
        EXPECT_EQ(hr, WBEM_S_NO_ERROR) << reference;
        return object ? Value(object, u"__PATH") : "";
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

// A server with an empty fan bay, an empty power bay and the demo firmware's type-39
// structures: each row's references name, in list order, the instances their classes
// enumerate, and each row is fetched by its own path.
TEST_F(AssociationsTest, EveryReferenceNamesAnInstanceOfItsClassInListOrder)
{
    machine_.LoadHardware(
        Fans({{1, kxtest::kFanWorking},
              {2, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 0;"},
              {12, kxtest::kFanWorking}}) +
        Supplies({{1, kxtest::kSupplyWorking},
                  {2, "PowerSupplyPresent = FALSE; PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE;"}}) +
        kxtest::kFirmware + kxtest::PowerSupplyStructure(0x2700, 2, {"Bay 1", "PS-800W"}));
    for (const Association& a : kAssociations) {
        SCOPED_TRACE(kxplat::ToUtf8(a.className));
        Lines firsts = Paths(a.firstClass), seconds = Paths(a.secondClass);
        // A slot holds a module only where the bay is not empty.
        if (std::u16string_view(a.firstClass).ends_with(u"Slot"))
            firsts.erase(firsts.begin() + 1);
        if (std::u16string_view(a.firstClass) == u"KX_ComputerSystemChassis")
            firsts.assign(seconds.size(), firsts.at(0));
        ASSERT_EQ(firsts.size(), 2u - (std::u16string_view(a.className).find(u"Power") != std::u16string_view::npos));
        HRESULT hr = E_UNEXPECTED;
        Lines fetchedFirsts, fetchedSeconds;
        for (const auto& row : ClientEnum(client_, a.className, &hr)) {
            fetchedFirsts.push_back(Fetched(Value(row, a.firstKey)));
            fetchedSeconds.push_back(Fetched(Value(row, a.secondKey)));
            EXPECT_EQ(Fetched(Value(row, u"__PATH")), Value(row, u"__PATH"));
        }
        EXPECT_EQ(hr, WBEM_S_NO_ERROR);
        EXPECT_EQ(fetchedFirsts, firsts);
        EXPECT_EQ(fetchedSeconds, seconds);
    }
}

// The realized device is named by its parent class with the served class's keys.
TEST_F(AssociationsTest, TheRealizedDeviceIsNamedByItsParentClass)
{
    HRESULT hr = E_UNEXPECTED;
    const std::string computer = kxplat::ToUtf8(kxtest::ComputerName());
    const std::string fan = Value(ClientEnum(client_, u"KX_RealizesFan", &hr).at(0), u"Dependent");
    EXPECT_EQ(fan.substr(fan.find(':') + 1),
              "KX_Fan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 1\",SystemCreationClassName=\"KX_WinComputerSystem\","
              "SystemName=\"" + computer + "\"");
    const std::string supply = Value(ClientEnum(client_, u"KX_RealizesPowerSupply", &hr).at(1), u"Dependent");
    EXPECT_EQ(supply.substr(supply.find(':') + 1),
              "KX_PowerSupply.CreationClassName=\"KX_WinPowerSupply\",DeviceID=\"Power Supply 2\","
              "SystemCreationClassName=\"KX_WinComputerSystem\",SystemName=\"" + computer + "\"");
    const std::string location = Value(ClientEnum(client_, u"KX_WinFanElementLocation", &hr).at(0), u"PhysicalLocation");
    EXPECT_EQ(location.substr(location.find(':') + 1), "KX_WinFanLocation.Name=\"Fan 1\",PhysicalPosition=\"1\"");
}

// Both references must match as they are stored, in either order of the keys.
TEST_F(AssociationsTest, RetrievalMatchesBothReferencesExactly)
{
    HRESULT hr = E_UNEXPECTED;
    for (const char16_t* className : {u"KX_FanInSlot", u"KX_WinPowerSupplyElementLocation"}) {
        const Association& a = Find(className);
        SCOPED_TRACE(kxplat::ToUtf8(className));
        const kxtest::Instances rows = ClientEnum(client_, className, &hr);
        ASSERT_GE(rows.size(), 2u);
        const std::u16string first = kxplat::FromUtf8(Value(rows[0], a.firstKey)),
                             second = kxplat::FromUtf8(Value(rows[0], a.secondKey));
        auto quoted = [](std::u16string v) {
            std::u16string q;
            for (char16_t c : v)
                q += (c == u'"' || c == u'\\') ? std::u16string{u'\\', c} : std::u16string{c};
            return u"\"" + q + u"\"";
        };
        auto path = [&](const char16_t* k1, const std::u16string& v1, const char16_t* k2, const std::u16string& v2) {
            return std::u16string(className) + u"." + k1 + u"=" + quoted(v1) + u"," + k2 + u"=" + quoted(v2);
        };
        std::u16string otherCase = second;
        otherCase[otherCase.rfind(u'1')] = u'2';  // the other row's value is no match for this row's first
        std::u16string lower = first;
        lower[lower.find(u':') + 1] = u'k';  // "kX_..."
        const std::u16string relative = first.substr(first.find(u':') + 1);
        struct Case {
            const char* name;
            std::u16string path;
            HRESULT hr;
        } cases[] = {
            {"as enumerated", path(a.firstKey, first, a.secondKey, second), WBEM_S_NO_ERROR},
            {"keys the other way round", path(a.secondKey, second, a.firstKey, first), WBEM_S_NO_ERROR},
            {"the values swapped", path(a.firstKey, second, a.secondKey, first), WBEM_E_NOT_FOUND},
            {"one letter in another case", path(a.firstKey, lower, a.secondKey, second), WBEM_E_NOT_FOUND},
            {"a relative path", path(a.firstKey, relative, a.secondKey, second), WBEM_E_NOT_FOUND},
            {"the second of another row", path(a.firstKey, first, a.secondKey, otherCase), WBEM_E_NOT_FOUND},
        };
        for (const Case& c : cases) {
            ClientGet(client_, c.path, &hr);
            EXPECT_EQ(hr, c.hr) << c.name;
        }
    }
}

// Without the computer name or the chassis a reference cannot be built: no rows, and the
// enumeration fails rather than hand out rows that name nothing. The module list is settled
// first so that only the association's own collection asks for what is missing.
TEST_F(AssociationsTest, AReferenceThatCannotBeBuiltGivesNoRows)
{
    SystemMachine::SetCounter(kFanEvent, 1);
    HRESULT hr = E_UNEXPECTED;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Paths(u"KX_FanModule").size(), 5u);
    struct Case {
        const char16_t* className;
        const char* fault;
        DWORD error;
    } cases[] = {
        {u"KX_RealizesFan", "GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY},
        {u"KX_SystemPhysicalFan", "IWbemServices::ExecQuery", static_cast<DWORD>(WBEM_E_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.className));
        ComPtr<IWbemServices> provider = NewProvider(Find(c.className));
        kxplat::testing::FailCall(c.fault, c.error, -1);
        kxtest::ProviderAnswer failed = kxtest::ProviderEnum(provider, c.className);
        kxplat::testing::ClearFaults();
        EXPECT_EQ(failed.hr, WBEM_E_FAILED);
        EXPECT_TRUE(failed.objects.empty());
        EXPECT_EQ(kxtest::ProviderEnum(provider, c.className).objects.size(), 5u) << "asked again";
    }
    (void)hr;
}

// No module: a success with no row until a module turns up. A module list that never
// collected fails its associations rather than say that there is no module.
TEST_F(AssociationsTest, NoModuleNoRowAndAModuleListNeverCollectedFailsThem)
{
    SystemMachine::SetCounter(kFanEvent, 1);
    machine_.LoadHardware(Fans({{1, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 0;"}}));
    ComPtr<IWbemServices> provider = NewProvider(Find(u"KX_FanInSlot"));
    for (int i = 0; i < 2; ++i) {
        kxtest::ProviderAnswer none = kxtest::ProviderEnum(provider, u"KX_FanInSlot");
        EXPECT_EQ(none.hr, WBEM_S_NO_ERROR);
        EXPECT_TRUE(none.objects.empty());
    }
    machine_.LoadHardware(Fans({{1, kxtest::kFanWorking}}));
    SystemMachine::SetCounter(kFanEvent, 2);
    EXPECT_EQ(kxtest::ProviderEnum(provider, u"KX_FanInSlot").objects.size(), 1u);

    machine_.LoadHardware(Fans({{1, "FanPresent = TRUE;"}}));
    ComPtr<IWbemServices> fresh = NewProvider(Find(u"KX_RealizesFan"));
    SystemMachine::SetCounter(kFanEvent, 3);
    EXPECT_EQ(kxtest::ProviderEnum(fresh, u"KX_RealizesFan").objects.size(), 0u) << "a list never built";
    EXPECT_EQ(kxtest::ProviderEnum(fresh, u"KX_RealizesFan").hr, WBEM_E_FAILED);
}

// Four clients walk every fan class of the physical side while the fan counter keeps moving,
// so that the lists collect again under them: every answer is whole. (The hardware stays: a
// hardware load is not one step, so a collection in the middle of one would see no fans.)
TEST_F(AssociationsTest, ClientsOnSeveralThreadsWhileTheListsCollectAgain)
{
    machine_.LoadHardware(Fans({{1, kxtest::kFanWorking}, {2, kxtest::kFanWorking}, {3, kxtest::kFanWorking}}));
    const char16_t* classes[] = {u"KX_FanModule",   u"KX_FanSlot",          u"KX_WinFanLocation",
                                 u"KX_FanInSlot",   u"KX_RealizesFan",      u"KX_SystemPhysicalFan",
                                 u"KX_WinFanElementLocation"};
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, wrong{0};
    std::string firstWrong;
    std::mutex guard;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            ComPtr<IWbemServices> client = machine_.Connect();
            for (int round = 0; !stop || round < 2; ++round) {
                const char16_t* className = classes[(round + t) % std::size(classes)];
                HRESULT hr = E_UNEXPECTED;
                const size_t count = ClientEnum(client, className, &hr).size();
                if (FAILED(hr) || count != 3) {
                    std::lock_guard<std::mutex> lock(guard);
                    if (wrong++ == 0)
                        firstWrong = kxplat::ToUtf8(className) + ": " + std::to_string(count) + " instances, hr " +
                                     std::to_string(hr);
                }
                ++answers;
            }
        });
    for (DWORD change = 1; change <= 40; ++change) {
        SystemMachine::SetCounter(kFanEvent, change);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(wrong, 0) << firstWrong;
    EXPECT_GT(answers, 8);
}

}  // namespace
