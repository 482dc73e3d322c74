#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxplat/utf8.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "support/served_machine.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kIndication = u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";

struct Counter {
    LPCWSTR key;
    LPCWSTR value;
};
constexpr Counter kCounters[] = {
    {kIndication, u"KX_FanEvent"},
    {kIndication, u"KX_PowerSupplyEvent"},
    {kIndication, u"KX_TempSensorFailureEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_MemoryIndication", u"KX_MemoryEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SystemHardwareIndication", u"KX_WLKStateChangeEvent"},
};

// The counter's value, or -1 when it is missing.
int64_t Read(const Counter& c)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0, type = 0, size = sizeof value;
    LSTATUS s = RegQueryValueExW(key, c.value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return s == ERROR_SUCCESS ? static_cast<int64_t>(value) : -1;
}

std::u16string DataStore(bool available)
{
    return std::u16string(u"instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; "
                          u"DataAvailable = ") +
           (available ? u"TRUE" : u"FALSE") +
           u"; };\n"
           u"instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; FanIndex = 1; };\n";
}

TEST(ExecWqlQuery, AClosedGateAnswersNothingAndMovesAllFiveCounters)
{
    kxtest::ServedMachine machine({}, DataStore(false));
    WmiObjectList objects;
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM FANINFO", objects), S_OK);
    EXPECT_TRUE(objects.empty());
    for (const Counter& c : kCounters)
        EXPECT_EQ(Read(c), 1) << kxplat::ToUtf8(c.value);
    EXPECT_EQ(ExecWqlQuery(u"ROOT\\WMI", u"select * from FanInfo", objects), S_OK) << "namespace and query in any case";
    EXPECT_TRUE(objects.empty());
    for (const Counter& c : kCounters)
        EXPECT_EQ(Read(c), 2);

    // A plain substring of the upper-cased text closes the gate too, in any clause.
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM DataStoreStatus WHERE InstanceName = \"myfaninfo\"", objects),
              S_OK);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(Read(kCounters[0]), 3);

    // Other classes of root\wmi and other namespaces are never gated.
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM DataStoreStatus", objects), S_OK);
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(ExecWqlQuery(u"root\\ZEL", u"SELECT __Path FROM KX_ComputerSystemChassis", objects), S_OK);
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(Read(kCounters[0]), 3);
}

TEST(ExecWqlQuery, AnOpenGateOrNoDataStoreRunsTheQuery)
{
    kxtest::ServedMachine machine({}, DataStore(true));
    WmiObjectList objects;
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM FanInfo", objects), S_OK);
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(Read(kCounters[0]), -1) << "no counter moves";

    machine.LoadHardware(u"instance of FanInfo { InstanceName = \"a\"; Active = TRUE; FanIndex = 1; };\n"
                         u"instance of FanInfo { InstanceName = \"b\"; Active = TRUE; FanIndex = 2; };\n");
    EXPECT_EQ(ExecWqlQuery(std::u16string(u"root\\wmi"), std::u16string(u"SELECT * FROM FanInfo"), objects), S_OK);
    EXPECT_EQ(objects.size(), 2u) << "without a DataStoreStatus instance the data count as available";
    EXPECT_TRUE(IsDataAvailable());
}

// Several data stores: each value read replaces the one before, and one without a value ends
// the reading with what was read so far.
TEST(IsDataAvailable, TheLastValueReadWinsAndANullValueEndsTheReading)
{
    struct Case {
        std::vector<const char16_t*> values;  // DataAvailable of each store, in enumeration order
        bool available;
    };
    const Case cases[] = {
        {{u"TRUE", u"FALSE"}, false},
        {{u"FALSE", u"TRUE"}, true},
        {{u"FALSE", nullptr, u"TRUE"}, false},
        {{u"TRUE", nullptr, u"FALSE"}, true},
    };
    for (const Case& c : cases) {
        std::u16string mof;
        for (size_t i = 0; i < c.values.size(); ++i)
            mof += u"instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_" +
                   std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"\"; Active = TRUE; " +
                   (c.values[i] ? u"DataAvailable = " + std::u16string(c.values[i]) + u"; " : u"") + u"};\n";
        kxtest::ServedMachine machine({}, mof);
        EXPECT_EQ(IsDataAvailable(), c.available) << kxplat::ToUtf8(mof);
    }
}

TEST(ExecWqlQuery, FailuresAreAnEmptySuccess)
{
    kxtest::ServedMachine machine;
    WmiObjectList objects;
    EXPECT_EQ(ExecWqlQuery(u"root\\nowhere", u"SELECT * FROM FanInfo", objects), S_OK);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM NoSuchClass", objects), S_OK);
    EXPECT_EQ(ExecWqlQuery(u"root\\wmi", u"SELEKT", objects), S_OK);
    EXPECT_TRUE(objects.empty());

    WmiObject chassis;
    EXPECT_EQ(GetWmiObject(u"root\\nowhere", u"X", chassis), WBEM_E_INVALID_NAMESPACE);
}

}  // namespace
