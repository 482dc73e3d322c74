// The member-of-collection and member-of-redundancy associations as a client sees them: every
// reference leads to an instance, the rows each list builds and when, the join of the
// redundancy memberships (own and shared groups, other providers' fans), and the Included
// write through both power membership classes.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "class_table.h"
#include "groups_fixture.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace {

using namespace kxgroups_test;

constexpr char16_t kIncludedKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server_NV\\KX_PowerSupply.Included";
const Props kSupplyFailed = {{"PowerSupplyFailed", "TRUE"}};

// The text of `path` between `after` and the next quote.
std::string Between(const std::string& path, const std::string& after)
{
    const size_t at = path.find(after);
    if (at == std::string::npos)
        return "<" + path + ">";
    const size_t from = at + after.size();
    return path.substr(from, path.find('"', from) - from);
}

// A membership row as "set | member": the set's group id and the member's DeviceID.
std::string Row(const std::string& text)
{
    const size_t bar = text.find(" | ");
    return Between(text.substr(0, bar), "RedundancySet:") + " | " + Between(text.substr(bar), "DeviceID=\"");
}

// The stored Included value of a supply; -1 when there is none.
int Stored(const std::u16string& number)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0, size = sizeof value;
    const LSTATUS read = RegQueryValueExW(key, number.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS ? static_cast<int>(value) : -1;
}

class MembershipTest : public GroupsTest {
protected:
    Lines RedundancyRows(const std::u16string& cls)
    {
        Lines rows;
        for (const std::string& row : Enum(cls, {u"Collection", u"Member"}))
            rows.push_back(Row(row));
        return rows;
    }

    // The relative path of a supply's row in a power membership class.
    std::u16string SupplyRow(const std::u16string& cls, int number)
    {
        for (const auto& object : kxtest::ClientEnum(client_, cls, &enumerated_))
            if (kxtest::Value(object, u"Member").find("DeviceID=\"Power Supply " + std::to_string(number) + "\"") !=
                std::string::npos)
                return kxplat::FromUtf8(kxtest::Value(object, u"__RELPATH"));
        ADD_FAILURE() << "no row for supply " << number;
        return {};
    }

    HRESULT enumerated_ = E_UNEXPECTED;
};

// On the demo server: each association's references lead to instances that the referenced
// class's enumeration also returns, and each instance can be fetched by its own path.
TEST_F(MembershipTest, EveryReferenceLeadsToAnEnumeratedInstance)
{
    struct Case {
        const char16_t* cls;
        const char16_t *first, *second;
        size_t rows;
    } cases[] = {
        {u"KX_WinMemberOfSensorCollection", u"Collection", u"Member", 6},
        {u"KX_WinMemberOfCoolingCollection", u"Collection", u"Member", 5},  // bay 6 is empty
        {u"KX_WinMemberOfPowerCollection", u"Collection", u"Member", 2},
        {u"KX_WinMemberOfCoolingRedundancy", u"Collection", u"Member", 7},  // fans 3 and 4 share group 3
        {u"KX_WinMemberOfPowerRedundancy", u"Collection", u"Member", 2},
        {u"KX_WinFanElementCapacity", u"Capacity", u"Element", 1},
        {u"KX_WinPowerSupplyElementCapacity", u"Capacity", u"Element", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.cls));
        HRESULT hr = E_UNEXPECTED;
        const kxtest::Instances rows = kxtest::ClientEnum(client_, c.cls, &hr);
        ASSERT_EQ(hr, WBEM_S_NO_ERROR);
        EXPECT_EQ(rows.size(), c.rows);
        for (const auto& row : rows) {
            EXPECT_EQ(Get(kxplat::FromUtf8(kxtest::Value(row, u"__PATH"))), WBEM_S_NO_ERROR);
            for (const char16_t* end : {c.first, c.second}) {
                const std::string path = kxtest::Value(row, end);
                SCOPED_TRACE(path);
                ComPtr<IWbemClassObject> target;
                ASSERT_EQ(Get(kxplat::FromUtf8(path), target), WBEM_S_NO_ERROR);
                const std::string cls = kxtest::Value(target, u"__CLASS");
                Lines paths;
                for (const auto& object : kxtest::ClientEnum(client_, kxplat::FromUtf8(cls), &hr))
                    paths.push_back(kxtest::Value(object, u"__PATH"));
                EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end());
            }
        }
    }
}

TEST_F(MembershipTest, SensorRowsAreBuiltOnceAndTheOthersFollowTheirCounters)
{
    Load({{Fan(1)}, {Supply(1)}, {Sensor(1), Sensor(2), Sensor(3)}});
    const Lines collection = Enum(u"KX_WinMemberOfSensorCollection", {u"Collection"});
    ASSERT_EQ(collection.size(), 3u);
    EXPECT_EQ(collection, Lines(3, collection[0])) << "one collection for all";
    EXPECT_NE(collection[0].find("ZEL:KX_WinSensorCollection.InstanceID=\"ZEL:KX_WinSensorCollection:001\""),
              std::string::npos);

    Load({{Fan(1), Fan(2)}, {Supply(1), Supply(2)}, {Sensor(1), Sensor(2), Sensor(3), Sensor(4)}});
    EXPECT_EQ(Enum(u"KX_WinMemberOfSensorCollection", {u"Member"}).size(), 3u) << "built once";
    EXPECT_EQ(Enum(u"KX_WinMemberOfCoolingCollection", {u"Member"}).size(), 2u);
    EXPECT_EQ(Enum(u"KX_WinMemberOfPowerCollection", {u"Member"}).size(), 2u);
    Load({{}, {}, {}});
    EXPECT_EQ(Enum(u"KX_WinMemberOfCoolingCollection", {u"Member"}), Lines{}) << "no fan, no row, no failure";
    EXPECT_EQ(Enum(u"KX_WinMemberOfPowerCollection", {u"Member"}), Lines{});
}

// Which set each fan or supply is a member of: the driver's own and shared groups joined with
// the sets and the members as WMI returns them.
TEST_F(MembershipTest, TheRedundancyMembershipsJoinSetsGroupsAndMembers)
{
    const Props shares2 = {{"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "2"}};
    struct Case {
        const char* name;
        std::vector<Props> fans;
        Lines rows;
    } cases[] = {
        {"own group, then shared group", {Fan(1, shares2), Fan(2, {{"FanRedGroupID", "2"}})},
         {"1 | Fan 1", "2 | Fan 1", "2 | Fan 2"}},
        {"a fan outside redundancy, whatever it shares",
         {Fan(1, {{"FanRedCapable", "FALSE"}, {"FanSharedGroupingCapable", "TRUE"}, {"FanSharedRedGroupID", "1"}}),
          Fan(2)},
         {"1 | Fan 2"}},
        // Group 70000 has no set: its fan gets no row with an empty end.
        {"a group without a set", {Fan(1), Fan(2, {{"FanRedGroupID", "70000"}})}, {"1 | Fan 1"}},
        {"an absent fan is no member", {Fan(1), Fan(2, {{"FanPresent", "FALSE"}})}, {"1 | Fan 1"}},
        {"the later of two objects of one fan decides", {Fan(1), Fan(1, {{"FanRedGroupID", "2"}})},
         {"2 | Fan 1", "2 | Fan 1"}},
        // The sets fail on it and give no set to join.
        {"an unreadable FanInfo object", {Fan(1), Fan(2, {{"FanRedGroupID", ""}}), Fan(3)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load({c.fans});
        EXPECT_EQ(RedundancyRows(u"KX_WinMemberOfCoolingRedundancy"), c.rows);
    }
}

// Another provider's fans are members too, by their DeviceID; one whose DeviceID is not a
// fan's name is passed over.
TEST_F(MembershipTest, FansOfAnotherProviderJoinByTheirDeviceID)
{
    machine_.Compile(u"class KX_SpareFan : KX_Fan {};\n"
                     u"instance of KX_SpareFan { SystemCreationClassName = \"X\"; SystemName = \"X\"; "
                     u"CreationClassName = \"KX_SpareFan\"; DeviceID = \"Fan 3\"; };\n"
                     u"instance of KX_SpareFan { SystemCreationClassName = \"X\"; SystemName = \"X\"; "
                     u"CreationClassName = \"KX_SpareFan\"; DeviceID = \"Fan 3b\"; };\n"
                     u"instance of KX_SpareFan { SystemCreationClassName = \"X\"; SystemName = \"X\"; "
                     u"CreationClassName = \"KX_SpareFan\"; DeviceID = \"Spare 3\"; };\n",
                     u"root\\ZEL");
    Load({{Fan(1), Fan(3, {{"FanPresent", "FALSE"}})}});
    Lines rows = RedundancyRows(u"KX_WinMemberOfCoolingRedundancy");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Lines{"1 | Fan 1", "1 | Fan 3"}));
}

// Sets of another provider join by the group id their InstanceID carries, a later one of an
// id replacing the earlier; an InstanceID that is not the set id format names no group.
TEST_F(MembershipTest, SetsOfAnotherProviderJoinByTheirInstanceID)
{
    machine_.Compile(u"class KX_SpareCoolingSet : KX_WinCoolingRedundancySet {};\n"
                     u"instance of KX_SpareCoolingSet { InstanceID = \"ZEL:KX_WinCoolingRedundancySet:2\"; };\n"
                     u"instance of KX_SpareCoolingSet { InstanceID = \"ZEL:KX_WinCoolingRedundancySet:7x\"; };\n"
                     u"instance of KX_SpareCoolingSet { InstanceID = \"ZEL:KX_WinCoolingRedundancySet:-8\"; };\n",
                     u"root\\ZEL");
    Load({{Fan(2, {{"FanRedGroupID", "2"}}), Fan(7, {{"FanRedGroupID", "7"}}), Fan(8, {{"FanRedGroupID", "-8"}})}});
    Lines rows;
    for (const std::string& row : Enum(u"KX_WinMemberOfCoolingRedundancy", {u"Collection", u"Member"}))
        rows.push_back(Between(row, "ZEL:") + " | " + Row(row));
    EXPECT_EQ(rows, (Lines{"KX_SpareCoolingSet.InstanceID= | 2 | Fan 2",
                           "KX_WinCoolingRedundancySet.InstanceID= | 7 | Fan 7",
                           "KX_SpareCoolingSet.InstanceID= | -8 | Fan 8"}));
}

TEST_F(MembershipTest, PowerRedundancyRowsCarryTheStoredFlagUnlessRedundancyIsOff)
{
    SetDword(kIncludedKey, u"2", 0, REG_DWORD, false);
    Load({{Fan(1)}, {Supply(1), Supply(2), Supply(3, {{"PowerSupplyRedCapable", "FALSE"}})}});
    const std::vector<const char16_t*> row = {u"Collection", u"Included", u"Member"};
    EXPECT_EQ(RedundancyRows(u"KX_WinMemberOfPowerRedundancy"), (Lines{"1 | Power Supply 1", "1 | Power Supply 2"}));
    EXPECT_EQ(Enum(u"KX_WinMemberOfPowerRedundancy", {u"Included"}), (Lines{"TRUE", "FALSE"}));

    SetDword(u"SOFTWARE\\Orvellan\\WBEM\\Server\\PowerSupplyInfo.PowerSupplyIsRedundant", u"Redundancy", 0);
    Bump();
    EXPECT_EQ(Enum(u"KX_WinMemberOfPowerRedundancy", row), Lines{});
    EXPECT_EQ(RedundancyRows(u"KX_WinMemberOfCoolingRedundancy"), Lines{"1 | Fan 1"}) << "fans are not switched";
}

// The write through either power membership class: the flag is stored for the supply whose
// path is the Member, and the next enumerations show it and the status that follows.
TEST_F(MembershipTest, TheIncludedWriteAndWhatFollowsIt)
{
    Load({{}, {Supply(1), Supply(2, kSupplyFailed)}});
    const std::vector<const char16_t*> status = {u"GroupOperationalStatus"};
    ASSERT_EQ(Enum(u"KX_WinPowerCollection", status), Lines{"{3}"});
    ASSERT_EQ(Enum(u"KX_WinPowerRedundancySet", {u"RedundancyStatus"}), Lines{"4"});

    enum Included { kFalse, kTrue, kNull, kInteger };
    struct Case {
        const char* name;
        const char16_t* cls;
        std::string member;  // "" the row's own
        Included included;
        LONG flags;
        HRESULT hr;
        int stored;  // afterwards, for supply 2
    } cases[] = {
        {"false through the collection membership", u"KX_WinMemberOfPowerCollection", "", kFalse, 0, WBEM_S_NO_ERROR, 0},
        {"true through the redundancy membership, update only", u"KX_WinMemberOfPowerRedundancy", "", kTrue,
         WBEM_FLAG_UPDATE_ONLY, WBEM_S_NO_ERROR, 1},
        {"flags 3", u"KX_WinMemberOfPowerCollection", "", kFalse, 3, WBEM_S_NO_ERROR, 0},
        {"create only", u"KX_WinMemberOfPowerRedundancy", "", kTrue, WBEM_FLAG_CREATE_ONLY, WBEM_E_NOT_SUPPORTED, 0},
        {"a Member in other letter case", u"KX_WinMemberOfPowerCollection", "lower", kTrue, 0, WBEM_E_NOT_FOUND, 0},
        {"a Member of no supply", u"KX_WinMemberOfPowerRedundancy",
         "\\\\X\\root\\ZEL:KX_WinPowerSupply.DeviceID=\"Power Supply 9\"", kTrue, 0, WBEM_E_NOT_FOUND, 0},
        {"no Member", u"KX_WinMemberOfPowerCollection", "null", kTrue, 0, WBEM_E_INVALID_PARAMETER, 0},
        {"Included null", u"KX_WinMemberOfPowerRedundancy", "", kNull, 0, WBEM_E_INVALID_PARAMETER, 0},
        {"Included of the wrong type", u"KX_WinMemberOfPowerCollection", "", kInteger, 0, WBEM_E_TYPE_MISMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD counter = kxtest::SystemMachine::Counter(u"KX_PowerSupplyEvent");
        ComPtr<IWbemClassObject> row;
        ASSERT_EQ(Get(SupplyRow(c.cls, 2), row), WBEM_S_NO_ERROR);
        VARIANT v;
        VariantInit(&v);
        if (c.member == "lower") {
            std::u16string member = kxplat::FromUtf8(kxtest::Value(row, u"Member"));
            for (char16_t& ch : member)
                if (ch >= u'A' && ch <= u'Z')
                    ch = static_cast<char16_t>(ch - u'A' + u'a');
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(member.c_str());
        } else if (c.member == "null") {
            v.vt = VT_NULL;
        } else if (!c.member.empty()) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(kxplat::FromUtf8(c.member).c_str());
        }
        if (v.vt != VT_EMPTY) {
            ASSERT_EQ(row->Put(u"Member", 0, &v, 0), WBEM_S_NO_ERROR);
        }
        VariantClear(&v);
        if (c.included == kInteger) {
            v.vt = VT_I4;
            v.lVal = 0;
            EXPECT_EQ(row->Put(u"Included", 0, &v, 0), c.hr) << "the platform's type error";
            EXPECT_EQ(Stored(u"2"), c.stored);
            continue;
        }
        if (c.included == kNull) {
            v.vt = VT_NULL;
        } else {
            v.vt = VT_BOOL;
            v.boolVal = c.included == kTrue ? VARIANT_TRUE : VARIANT_FALSE;
        }
        ASSERT_EQ(row->Put(u"Included", 0, &v, 0), WBEM_S_NO_ERROR);
        EXPECT_EQ(client_->PutInstance(row, c.flags, nullptr, nullptr), c.hr);
        EXPECT_EQ(Stored(u"2"), c.stored);
        EXPECT_EQ(Stored(u"1"), -1);
        EXPECT_EQ(kxtest::SystemMachine::Counter(u"KX_PowerSupplyEvent"), c.hr == WBEM_S_NO_ERROR ? counter + 1 : counter);
        // The status follows the stored flag: an excluded failure is no failure.
        const bool excluded = c.stored == 0;
        EXPECT_EQ(Enum(u"KX_WinPowerCollection", status), Lines{excluded ? "{2}" : "{3}"});
        EXPECT_EQ(Enum(u"KX_WinPowerRedundancySet", {u"RedundancyStatus"}), Lines{excluded ? "2" : "4"});
        for (const char16_t* cls : {u"KX_WinMemberOfPowerCollection", u"KX_WinMemberOfPowerRedundancy"})
            EXPECT_EQ(Enum(cls, {u"Included"}), (Lines{"TRUE", excluded ? "FALSE" : "TRUE"}));
    }
}

// Straight to a provider object: what the service cannot send, the sink's status, a store
// that fails, and the classes that take no write.
TEST_F(MembershipTest, TheIncludedWriteOnAProviderObject)
{
    Load({{Fan(1)}, {Supply(1), Supply(2)}, {Sensor(1)}});
    ComPtr<IWbemClassObject> row;
    ASSERT_EQ(Get(SupplyRow(u"KX_WinMemberOfPowerCollection", 1), row), WBEM_S_NO_ERROR);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_FALSE;
    ASSERT_EQ(row->Put(u"Included", 0, &v, 0), WBEM_S_NO_ERROR);
    for (const ClassRow& writer : {kClassRows[ClassRowIndex(u"CKXMemberOfPowerCollProv")],
                                   kClassRows[ClassRowIndex(u"CKXMemOfPowerRedSetProv")]}) {
        SCOPED_TRACE(kxplat::ToUtf8(writer.providerClass));
        ComPtr<IWbemServices> provider = kxtest::NewProvider(writer.clsid, client_);
        ASSERT_TRUE(provider);
        auto sink = kxtest::Sink::Make();
        EXPECT_EQ(provider->PutInstanceAsync(row, 0, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
        EXPECT_EQ(provider->PutInstanceAsync(nullptr, 0, nullptr, sink), WBEM_E_INVALID_PARAMETER);
        EXPECT_EQ(sink->statuses, kxtest::kNoStatus);

        kxplat::testing::FailCall("RegSetValueExW", ERROR_ACCESS_DENIED);
        EXPECT_EQ(provider->PutInstanceAsync(row, 0, nullptr, sink), WBEM_E_FAILED);
        kxplat::testing::ClearFaults();
        EXPECT_EQ(sink->statuses, (kxtest::Statuses{{WBEM_STATUS_COMPLETE, WBEM_E_FAILED}}));

        sink = kxtest::Sink::Make();
        EXPECT_EQ(provider->PutInstanceAsync(row, WBEM_FLAG_CREATE_ONLY, nullptr, sink), WBEM_E_NOT_SUPPORTED);
        EXPECT_EQ(sink->statuses, (kxtest::Statuses{{WBEM_STATUS_COMPLETE, WBEM_E_NOT_SUPPORTED}}));
        sink = kxtest::Sink::Make();
        EXPECT_EQ(provider->PutInstanceAsync(row, 0, nullptr, sink), WBEM_S_NO_ERROR);
        EXPECT_EQ(sink->statuses, kxtest::kCompleted);
        EXPECT_TRUE(sink->indications.empty());
        EXPECT_EQ(Stored(u"1"), 0);
        DeleteValue(kIncludedKey, u"1");
    }
    for (const char16_t* cls : {u"KX_WinMemberOfSensorCollection", u"KX_WinMemberOfCoolingCollection",
                                u"KX_WinMemberOfCoolingRedundancy"}) {
        SCOPED_TRACE(kxplat::ToUtf8(cls));
        HRESULT hr = E_UNEXPECTED;
        const kxtest::Instances rows = kxtest::ClientEnum(client_, cls, &hr);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(client_->PutInstance(rows[0], 0, nullptr, nullptr), WBEM_E_PROVIDER_NOT_CAPABLE);
    }
}

#ifdef KXWMI_BINARY
// The output and exit status of kxwmi on this test's machine, in a process of its own.
std::pair<int, std::string> Kxwmi(const std::filesystem::path& machine, const std::string& args)
{
    const std::string command = "env -u KXWMI_MACHINE '" KXWMI_BINARY "' --machine '" + machine.string() + "' " + args +
                                " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Quoted(const std::u16string& text)
{
    std::string quoted = "'";
    for (char c : kxplat::ToUtf8(text))
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Written by one process, seen by the next and by this one, and still there after a restart.
TEST_F(MembershipTest, TheIncludedFlagAcrossProcessesAndARestart)
{
    Load({{}, {Supply(1), Supply(2, kSupplyFailed)}});
    ASSERT_EQ(Enum(u"KX_WinPowerCollection", {u"GroupOperationalStatus"}), Lines{"{3}"});
    const std::u16string collectionRow = SupplyRow(u"KX_WinMemberOfPowerCollection", 2),
                         redundancyRow = SupplyRow(u"KX_WinMemberOfPowerRedundancy", 2);
    const auto statusElsewhere = [&] {
        return Kxwmi(machine_.Folder(), "enum KX_WinPowerCollection").second.find("GroupOperationalStatus = {2}") !=
                       std::string::npos
                   ? "OK"
                   : "degraded";
    };

    auto put = Kxwmi(machine_.Folder(), "put " + Quoted(collectionRow) + " Included=false");
    ASSERT_EQ(put.first, 0) << put.second;
    EXPECT_EQ(Stored(u"2"), 0);
    EXPECT_EQ(std::string(statusElsewhere()), "OK");
    EXPECT_EQ(Enum(u"KX_WinPowerCollection", {u"GroupOperationalStatus"}), Lines{"{2}"});
    EXPECT_EQ(Enum(u"KX_WinPowerRedundancySet", {u"RedundancyStatus"}), Lines{"2"});

    ASSERT_EQ(Kxwmi(machine_.Folder(), "machine reboot").first, 0);
    EXPECT_EQ(std::string(statusElsewhere()), "OK") << "the flag outlives a restart";
    EXPECT_NE(Kxwmi(machine_.Folder(), "enum KX_WinMemberOfPowerRedundancy").second.find("Included = FALSE"),
              std::string::npos);

    put = Kxwmi(machine_.Folder(), "put " + Quoted(redundancyRow) + " Included=true");
    ASSERT_EQ(put.first, 0) << put.second;
    EXPECT_EQ(std::string(statusElsewhere()), "degraded");
    EXPECT_EQ(Stored(u"2"), 1);

    put = Kxwmi(machine_.Folder(), "put " + Quoted(redundancyRow) + " Included=perhaps");
    EXPECT_EQ(put, (std::pair<int, std::string>{1, "kxwmi: put Included failed: 0x80041005 (WBEM_E_TYPE_MISMATCH)\n"}));
    put = Kxwmi(machine_.Folder(), "put KX_WinMemberOfPowerRedundancy "
                                   "'Member=\\\\X\\root\\ZEL:KX_WinPowerSupply.DeviceID=\"Power Supply 7\"' Included=true");
    EXPECT_EQ(put, (std::pair<int, std::string>{
                       1, "kxwmi: put KX_WinMemberOfPowerRedundancy failed: 0x80041002 (WBEM_E_NOT_FOUND)\n"}));
}
#endif

}  // namespace
