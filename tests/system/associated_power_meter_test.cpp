// KX_WinAssociatedPowerMeter: each meter with the supply of its number, retrieval by both
// keys exactly, and how the rows follow the counter and a failing supply list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/utf8.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxplat::FromUtf8;
using kxtest::ClientEnum;
using kxtest::ProviderEnum;
using kxtest::ProviderGet;
using kxtest::SystemMachine;
using kxtest::Value;
using Lines = std::vector<std::string>;

constexpr const char16_t kClass[] = u"KX_WinAssociatedPowerMeter";

// A supply of that number, working; metered with `milliwatts` unless 0.
std::string Supply(int number, int milliwatts)
{
    return "PowerSupplyNumber = " + std::to_string(number) +
           "; PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE; PowerSupplyIsPowerMetered = " +
           (milliwatts ? "TRUE" : "FALSE") + "; PowerSupplyMilliPower = " + std::to_string(milliwatts) + ";";
}

std::u16string Supplies(const std::vector<std::string>& bodies)
{
    std::string mof;
    for (size_t i = 0; i < bodies.size(); ++i)
        mof += "instance of PowerSupplyInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; " + bodies[i] + " };\n";
    return FromUtf8(mof);
}

class AssociatedPowerMeterTest : public ::testing::Test {
protected:
    ComPtr<IWbemServices> NewProvider()
    {
        return kxtest::NewProvider(ClassRowOf(u"CKXAssociatedPowerMeterProv").clsid, client_);
    }

    // "meter -> supply" by DeviceID, in row order.
    static Lines Rows(const kxtest::ProviderAnswer& answer)
    {
        auto Device = [](const std::string& path) {
            const size_t at = path.find("DeviceID=\"");
            return path.substr(at + 10, path.find('"', at + 10) - at - 10);
        };
        Lines rows;
        for (IWbemClassObject* row : answer.objects)
            rows.push_back(Device(Value(row, u"Antecedent")) + " -> " + Device(Value(row, u"Dependent")));
        return rows;
    }

    Lines Paths(const char16_t* className)
    {
        HRESULT hr = E_UNEXPECTED;
        Lines paths;
        for (const auto& object : ClientEnum(client_, className, &hr))
            paths.push_back(Value(object, u"__PATH"));
        return paths;
    }

    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

// Only supplies that measure more than 0 W have a meter; each meter names the supply of its
// number, and of two supplies with one number the first, once.
TEST_F(AssociatedPowerMeterTest, EachMeterWithTheSupplyOfItsNumber)
{
    const struct {
        std::vector<std::string> supplies;
        Lines rows;
    } cases[] = {
        {{Supply(1, 350000), Supply(2, 420000)}, {"Power Meter 1 -> Power Supply 1", "Power Meter 2 -> Power Supply 2"}},
        {{Supply(2, 420000), Supply(3, 0), Supply(1, 350000)},
         {"Power Meter 2 -> Power Supply 2", "Power Meter 1 -> Power Supply 1"}},
        {{Supply(4, 999), Supply(5, 0)}, {}},
        {{Supply(3, 300000), Supply(3, 310000)}, {"Power Meter 3 -> Power Supply 3"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.supplies));
        machine_.LoadHardware(Supplies(c.supplies));
        kxtest::ProviderAnswer answer = ProviderEnum(NewProvider(), kClass);
        EXPECT_EQ(answer.hr, WBEM_S_NO_ERROR);
        EXPECT_EQ(Rows(answer), c.rows);
    }
    // The ends are the instances of the meter and supply classes.
    machine_.LoadHardware(Supplies({Supply(1, 350000), Supply(2, 420000)}));
    kxtest::ProviderAnswer answer = ProviderEnum(NewProvider(), kClass);
    ASSERT_EQ(answer.objects.size(), 2u);
    EXPECT_EQ(Value(answer.objects[1], u"Antecedent"), Paths(u"KX_WinPowerMeter").at(1));
    EXPECT_EQ(Value(answer.objects[1], u"Dependent"), Paths(u"KX_WinPowerSupply").at(1));
}

TEST_F(AssociatedPowerMeterTest, RetrievalMatchesBothKeysExactly)
{
    ComPtr<IWbemServices> provider = NewProvider();
    kxtest::ProviderAnswer rows = ProviderEnum(provider, kClass);
    ASSERT_EQ(rows.objects.size(), 2u);
    const std::u16string path = FromUtf8(Value(rows.objects[0], u"__RELPATH"));
    std::u16string swapped = path;
    swapped.replace(swapped.find(u"Antecedent="), 11, u"Xntecedent=");
    swapped.replace(swapped.find(u"Dependent="), 10, u"Antecedent=");
    swapped.replace(swapped.find(u"Xntecedent="), 11, u"Dependent=");
    std::u16string lower = path;
    lower.replace(lower.find(u"Power Meter"), 11, u"power meter");
    const struct {
        std::u16string path;
        HRESULT hr;
    } cases[] = {{path, WBEM_S_NO_ERROR}, {swapped, WBEM_E_NOT_FOUND}, {lower, WBEM_E_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.path));
        kxtest::ProviderAnswer got = ProviderGet(provider, c.path);
        EXPECT_EQ(got.hr, c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(Value(got.objects.at(0), u"__RELPATH"), kxplat::ToUtf8(path));
        }
    }
}

// An unchanged counter keeps the rows without asking the meters; a moved one collects again.
TEST_F(AssociatedPowerMeterTest, TheRowsFollowTheCounter)
{
    SystemMachine::SetCounter(kPowerSupplyEvent, 1);
    ComPtr<IWbemServices> provider = NewProvider();
    for (int i = 0; i < 2; ++i)  // the first collection comes before the counter is read
        EXPECT_EQ(ProviderEnum(provider, kClass).objects.size(), 2u);
    machine_.LoadHardware(Supplies({Supply(7, 70000)}));
    EXPECT_EQ(ProviderEnum(provider, kClass).objects.size(), 2u) << "the counter stands";
    SystemMachine::SetCounter(kPowerSupplyEvent, 2);
    EXPECT_EQ(Rows(ProviderEnum(provider, kClass)), Lines{"Power Meter 7 -> Power Supply 7"});
}

// The supplies fail to collect while the meters keep theirs: the rows stand rather than
// vanish, and the counter read then is not taken as seen, so the next request collects again.
TEST_F(AssociatedPowerMeterTest, AFailingSupplyListKeepsTheRowsAndCollectsAgain)
{
    SystemMachine::SetCounter(kPowerSupplyEvent, 1);
    ComPtr<IWbemServices> provider = NewProvider();
    EXPECT_EQ(ProviderEnum(provider, kClass).objects.size(), 2u);
    machine_.LoadHardware(Supplies({"PowerSupplyPresent = TRUE;"}));  // no number: the collection fails
    SystemMachine::SetCounter(kPowerSupplyEvent, 2);
    kxtest::ProviderAnswer kept = ProviderEnum(provider, kClass);
    EXPECT_EQ(kept.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(Rows(kept), (Lines{"Power Meter 1 -> Power Supply 1", "Power Meter 2 -> Power Supply 2"}));

    // The supplies recover (their own provider collects them); the counter has not moved, yet
    // the rows are collected again, against the meters as they stand.
    machine_.LoadHardware(Supplies({Supply(1, 350000)}));
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(ClientEnum(client_, u"KX_WinPowerSupply", &hr).size(), 1u);
    EXPECT_EQ(Rows(ProviderEnum(provider, kClass)), Lines{"Power Meter 1 -> Power Supply 1"});
}

}  // namespace
