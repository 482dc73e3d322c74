// The configuration capacities (the units needed to run and present, built once per provider
// object) and the element capacities (each capacity tied to the one chassis, both found
// through WMI), as a client and as a provider object see them.
#include "class_table.h"
#include "groups_fixture.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace {

using namespace kxgroups_test;

// The order here is the order in the expected text: "1 | 2" below means a minimum of 1 and a
// maximum of 2.
const std::vector<const char16_t*> kRange = {u"MinimumCapacity", u"MaximumCapacity"};
const ClassRow& kFanCapacity = kClassRows[ClassRowIndex(u"CKXFanConfigurationCapacityProv")];
const ClassRow& kSupplyCapacity = kClassRows[ClassRowIndex(u"CKXPowerSupplyConfigurationCapacityProv")];
const ClassRow& kFanElement = kClassRows[ClassRowIndex(u"CKXFanElementCapacityProv")];

// These helpers ask a provider object directly instead of going through client_, so a test decides
// whether an enumeration meets a new object or one that has already built its list.
class CapacityTest : public GroupsTest {
protected:
    // An enumeration on a provider object of its own, as a new provider object sees the list.
    Lines ProviderEnum(const ComPtr<IWbemServices>& provider, const ClassRow& row,
                       const std::vector<const char16_t*>& properties, HRESULT* hr = nullptr)
    {
        const kxtest::ProviderAnswer answer = kxtest::ProviderEnum(provider, row.cimClass);
        Lines lines;
        for (IWbemClassObject* object : answer.objects)
            lines.push_back(kxtest::Values(object, properties));
        // A caller that passes hr judges the result itself, as the tests of failed builds do.
        // Without it, anything but WBEM_S_NO_ERROR fails the test here, and the lines are still
        // returned.
        if (hr)
            *hr = answer.hr;
        else
            EXPECT_EQ(answer.hr, WBEM_S_NO_ERROR);
        return lines;
    }
    Lines Fresh(const ClassRow& row, const std::vector<const char16_t*>& properties = kRange)
    {
        // A new provider object for each call, so no capacity built for earlier hardware carries
        // over from one loaded case to the next.
        return ProviderEnum(kxtest::NewProvider(row.clsid, client_), row, properties);
    }
};

TEST_F(CapacityTest, EveryPropertyOfBothCapacities)
{
    // Nothing is loaded here, so the numbers come from the hardware the served machine starts
    // with. The fan line ends with ObjectType 3, minimum 3, maximum 6 and increment 1.
    const std::vector<const char16_t*> all = {u"Name",       u"Caption",         u"Description",     u"ElementName",
                                              u"ObjectType", u"MinimumCapacity", u"MaximumCapacity", u"Increment"};
    EXPECT_EQ(Enum(u"KX_WinFanConfigurationCapacity", all),
              Lines{"Fan Configuration Capacity | Fan Configuration Capacity | This describes the number of fans that "
                    "can be configured. | Fan Configuration Capacity | 3 | 3 | 6 | 1"});
    EXPECT_EQ(Enum(u"KX_WinPowerSupplyConfigurationCapacity", all),
              Lines{"Power Supply Configuration Capacity | Power Supply Configuration Capacity | This describes the "
                    "number of power supplies that can be configured. | Power Supply Configuration Capacity | 2 | 1 | "
                    "2 | 1"});
    EXPECT_EQ(Get(u"KX_WinFanConfigurationCapacity.Name=\"Fan Configuration Capacity\""), WBEM_S_NO_ERROR);
    EXPECT_EQ(Get(u"KX_WinFanConfigurationCapacity.Name=\"fan configuration capacity\""), WBEM_E_NOT_FOUND);
    EXPECT_EQ(Get(u"KX_WinPowerSupplyConfigurationCapacity.Name=\"Fan Configuration Capacity\""), WBEM_E_NOT_FOUND);
}

// Every unit outside redundancy counts one; each redundancy group counts its first member's
// minimum to run; the maximum is the number of units the driver lists.
TEST_F(CapacityTest, MinimumAndMaximum)
{
    const auto group = [](int id, int minimum) {
        return Props{{"FanRedGroupID", std::to_string(id)}, {"FanMinReqToRun", std::to_string(minimum)}};
    };
    // The default FanRedGroupID of 1 stays in place; FanRedCapable FALSE alone takes the fan out
    // of redundancy, so four such fans count 4 and not one group's minimum.
    const Props alone = {{"FanRedCapable", "FALSE"}};
    // The range is the minimum, then the maximum. Two groups whose first members need two give 2 +
    // 2 = 4 of 6 fans. In one group with minimums 3 and 2 only the first counts, giving 3 | 2: the
    // number of units does not cap the minimum.
    struct Case {
        const char* name;
        std::vector<Props> fans;
        std::string range;
    } cases[] = {
        {"four fans outside redundancy", {Fan(1, alone), Fan(2, alone), Fan(3, alone), Fan(4, alone)}, "4 | 4"},
        {"two groups of three needing two",
         {Fan(1, group(1, 2)), Fan(2, group(1, 2)), Fan(3, group(1, 2)), Fan(4, group(2, 2)), Fan(5, group(2, 2)),
          Fan(6, group(2, 2))},
         "4 | 6"},
        {"the first member's minimum counts", {Fan(1, group(1, 3)), Fan(2, group(1, 2))}, "3 | 2"},
        {"a group and a fan outside", {Fan(1, group(1, 1)), Fan(2, group(1, 1)), Fan(3, alone)}, "2 | 3"},
        {"absent fans count as present ones", {Fan(1, {{"FanPresent", "FALSE"}, {"FanRedCapable", "FALSE"}})}, "1 | 1"},
        {"no fan", {}, "0 | 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load({c.fans});
        EXPECT_EQ(Fresh(kFanCapacity), Lines{c.range});
    }
    // The empty first list means no fans. Supplies 1 and 2 share group 1 and count supply 1's
    // minimum of 1, supply 3 is outside redundancy and counts 1, and supply 4, alone in group 2,
    // counts its default 1: 3 to run out of 4 listed.
    Load({{}, {Supply(1), Supply(2, {{"PowerSupplyMinReqToRun", "2"}}), Supply(3, {{"PowerSupplyRedCapable", "FALSE"}}),
               Supply(4, {{"PowerSupplyRedGroupId", "2"}, {"PowerSupplyFailed", "TRUE"}})}});
    EXPECT_EQ(Fresh(kSupplyCapacity), Lines{"3 | 4"}) << "every supply counts, failed or not";
}

// Built once: later hardware is not seen by the same provider object. A collection whose read
// failed, or one made while the driver's data store has no data, is built again.
TEST_F(CapacityTest, BuiltOnceUnlessTheBuildFailedOrHadNoData)
{
    Load({{Fan(1), Fan(2)}});
    ComPtr<IWbemServices> provider = kxtest::NewProvider(kFanCapacity.clsid, client_);
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"1 | 2"});
    // Built afresh, this hardware would give 2 | 3: one for group 1 and one for the fan outside
    // it. The unchanged 1 | 2 shows that moved counters do not cause a new build.
    Load({{Fan(1), Fan(2), Fan(3, {{"FanRedCapable", "FALSE"}})}});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"1 | 2"}) << "kept";

    // A FanRedGroupID without a value fails the enumeration, and the next one builds again.
    provider = kxtest::NewProvider(kFanCapacity.clsid, client_);
    Load({{Fan(1), Fan(2, {{"FanRedGroupID", ""}})}});
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange, &hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);
    // Three fans of group 1 with a minimum of 1 give 1 | 3, so the failed build left no partial
    // list in the provider object.
    Load({{Fan(1), Fan(2), Fan(3)}});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"1 | 3"});

    // No FanInfo while the data store has data: 0 / 0, kept.
    provider = kxtest::NewProvider(kFanCapacity.clsid, client_);
    Load({});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"0 | 0"});
    Load({{Fan(1)}});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"0 | 0"});

    // While the data store has no data: 0 / 0 now, the real capacity once it has.
    provider = kxtest::NewProvider(kFanCapacity.clsid, client_);
    // The driver lists fans, but kNoData says that no data is available, so they are not counted.
    // Asking the same object twice shows that a repeated empty build is not kept either.
    Load({{Fan(1), Fan(2)}, {}, {}, kNoData});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"0 | 0"});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"0 | 0"});
    Load({{Fan(1), Fan(2)}});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"1 | 2"});
    Load({{Fan(1)}});
    EXPECT_EQ(ProviderEnum(provider, kFanCapacity, kRange), Lines{"1 | 2"}) << "and from then on kept";
}

TEST_F(CapacityTest, RetrievalNeedsTheComputerName)
{
    ComPtr<IWbemServices> provider = kxtest::NewProvider(kFanCapacity.clsid, client_);
    // Set after the provider object exists, so the fault meets the retrieval and not the creation.
    // It is cleared before the second retrieval, which succeeds on the same object: the failure
    // does not last.
    kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, -1);
    const kxtest::ProviderAnswer answer =
        kxtest::ProviderGet(provider, u"KX_WinFanConfigurationCapacity.Name=\"Fan Configuration Capacity\"");
    kxplat::testing::ClearFaults();
    EXPECT_EQ(answer.hr, WBEM_E_FAILED);
    EXPECT_EQ(kxtest::ProviderGet(provider, u"KX_WinFanConfigurationCapacity.Name=\"Fan Configuration Capacity\"").hr,
              WBEM_S_NO_ERROR);
}

TEST_F(CapacityTest, EachCapacityDescribesTheChassis)
{
    const std::vector<const char16_t*> ends = {u"Capacity", u"Element"};
    HRESULT hr = E_UNEXPECTED;
    const kxtest::Instances systems = kxtest::ClientEnum(client_, u"KX_WinComputerSystem", &hr);
    ASSERT_EQ(systems.size(), 1u);
    // The server name is read from an instance because it depends on the machine. The literal in
    // front is two backslashes, the start of a full WMI path.
    const std::string server = "\\\\" + kxtest::Value(systems[0], u"__SERVER");
    const std::string chassis =
        server + "\\root\\ZEL:KX_ComputerSystemChassis.CreationClassName=\"KX_ComputerSystemChassis\",Tag=\"System "
                 "Chassis 0\"";
    const std::string fanCapacity = "root\\ZEL:KX_WinFanConfigurationCapacity.Name=\"Fan Configuration Capacity\"";
    const Lines fan = Enum(u"KX_WinFanElementCapacity", ends);
    EXPECT_EQ(fan, Lines{server + "\\" + fanCapacity + " | " + chassis});
    ASSERT_EQ(fan.size(), 1u);
    const Lines supply = Enum(u"KX_WinPowerSupplyElementCapacity", ends);
    ASSERT_EQ(supply.size(), 1u);
    EXPECT_NE(supply[0].find(":KX_WinPowerSupplyConfigurationCapacity.Name=\"Power Supply Configuration Capacity\" | "),
              std::string::npos);

    // Keys are compared exactly: the same Capacity without its server is another path.
    const std::string capacity = fan[0].substr(0, fan[0].find(" | ")), element = fan[0].substr(fan[0].find(" | ") + 3);
    // Writes both reference keys into one object path. Each value is itself a path, so every quote
    // and backslash in it needs a backslash in front: \\X\root becomes \\\\X\\root.
    const auto path = [](const std::string& c, const std::string& e) {
        std::u16string text = u"KX_WinFanElementCapacity.Capacity=\"";
        for (const std::string* value : {&c, &e}) {
            for (char16_t ch : kxplat::FromUtf8(*value))
                text += ch == u'"' || ch == u'\\' ? std::u16string{u'\\', ch} : std::u16string{ch};
            // The address tells which value was just written: after c the Element key is opened,
            // after e the last quote closes the path.
            text += value == &c ? u"\",Element=\"" : u"\"";
        }
        return text;
    };
    EXPECT_EQ(Get(path(capacity, element)), WBEM_S_NO_ERROR);
    EXPECT_EQ(Get(path(fanCapacity, element)), WBEM_E_NOT_FOUND);
}

// No chassis or two: no answer, until there is exactly one.
TEST_F(CapacityTest, AnElementCapacityNeedsExactlyOneChassis)
{
    // One object serves all three enumerations, so the success at the end also shows that the two
    // failures before it left nothing behind.
    ComPtr<IWbemServices> provider = kxtest::NewProvider(kFanElement.clsid, client_);
    const std::u16string second = u"instance of KX_ComputerSystemChassis { CreationClassName = "
                                  u"\"KX_ComputerSystemChassis\"; Tag = \"System Chassis 1\"; };\n";
    // Chassis 0 is already there, so this makes two and leaves no single Element to name.
    machine_.Compile(second, u"root\\ZEL");
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(ProviderEnum(provider, kFanElement, {u"Element"}, &hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);

    for (const char16_t* tag : {u"1", u"0"}) {
        // SysAllocString copies the text, so the temporary string may end with this statement. The
        // copy has to be freed after the call that uses it.
        BSTR chassis = SysAllocString((u"KX_ComputerSystemChassis.CreationClassName=\"KX_ComputerSystemChassis\","
                                       u"Tag=\"System Chassis " +
                                       std::u16string(tag) + u"\"")
                                          .c_str());
        EXPECT_EQ(client_->DeleteInstance(chassis, 0, nullptr, nullptr), WBEM_S_NO_ERROR);
        SysFreeString(chassis);
    }
    EXPECT_EQ(ProviderEnum(provider, kFanElement, {u"Element"}, &hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);

    machine_.Compile(second, u"root\\ZEL");
    // The only chassis is now number 1, so the answer has to come from a search made at this point
    // and not from a fixed tag.
    const Lines one = ProviderEnum(provider, kFanElement, {u"Element"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NE(one[0].find("Tag=\"System Chassis 1\""), std::string::npos);
}

}  // namespace
