// KX_WinNumericSensor as a client sees it: each kind of threshold and state the driver can
// report, a list collected anew on every request, and the inputs that fail it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::Value;
using kxtest::Values;
using Lines = std::vector<std::string>;

// TempSensorInfo objects, each a TempNumber and its other properties; a property left out
// has no value, so reading it fails.
std::u16string Sensors(const std::vector<std::pair<int, std::string>>& sensors, const std::string& more = "")
{
    // `more` goes ahead of the instances because a case may declare TempSensorInfo itself there,
    // and a class has to be known before an instance of it.
    std::string mof = more;
    for (size_t i = 0; i < sensors.size(); ++i)
        mof += "instance of TempSensorInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; TempNumber = " + std::to_string(sensors[i].first) + "; " + sensors[i].second + " };\n";
    return kxplat::FromUtf8(mof);
}

// Gives the seven properties Sensors does not write, with TempPresent fixed at TRUE, so a sensor
// built here can be read in full. An absent sensor, or one with a property left out, is spelled
// out by its test instead.
std::string Sensor(int celsius, int threshold, bool over, bool powerOff, bool graceful, int locale)
{
    // MOF spells booleans TRUE and FALSE; std::to_string would turn a bool into 1 or 0.
    const auto b = [](bool v) { return v ? "TRUE" : "FALSE"; };
    return "TempPresent = TRUE; TempCelsius = " + std::to_string(celsius) + "; TempThreshold = " +
           std::to_string(threshold) + "; TempOverThreshold = " + b(over) + "; TempImmediatePowerOff = " + b(powerOff) +
           "; TempShutdownGracefully = " + b(graceful) + "; TempLocale = " + std::to_string(locale) + ";";
}

class NumericSensorTest : public ::testing::Test {
protected:
    // Flattens the list to one line per sensor, in the order the client receives them. The caller
    // must look at hr as well, since an empty result can be a failure or a list with no sensors.
    Lines Enumerate(HRESULT* hr, const std::vector<const char16_t*>& properties = {u"DeviceID"})
    {
        Lines seen;
        for (const auto& sensor : ClientEnum(client_, u"KX_WinNumericSensor", hr))
            seen.push_back(Values(sensor, properties));
        return seen;
    }

    // machine_ has to stand before client_: the client is made from it at construction and, as
    // members are destroyed in reverse, goes away before the machine does.
    kxtest::SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

// The two action flags pick which of three upper thresholds carries TempThreshold: power-off gives
// the fatal one (code 5), else a graceful shutdown the critical one (3), else the non-critical one
// (1). The over-threshold flag then picks the state. Sensor 6, with power-off set but not over,
// therefore shows 95 as its fatal threshold and is still Normal.
TEST_F(NumericSensorTest, EachThresholdAndStateAsTheDriverReportsThem)
{
    machine_.LoadHardware(Sensors({
        {1, Sensor(35, 60, false, false, true, 2)},
        {2, Sensor(70, 65, true, false, false, 15)},
        {3, Sensor(99, 90, true, true, true, -1)},
        {4, Sensor(88, 85, true, false, true, 8)},
        {5, "TempPresent = FALSE; TempCelsius = 1; TempThreshold = 2; TempOverThreshold = FALSE; "
            "TempImmediatePowerOff = FALSE; TempShutdownGracefully = FALSE; TempLocale = 0;"},
        {6, Sensor(40, 95, false, true, false, 0)},
    }));
    // The order here is the order of the columns in the expected rows, so a property added or
    // moved needs the same change in each row.
    const std::vector<const char16_t*> properties = {
        u"DeviceID",         u"CurrentReading",    u"UpperThresholdNonCritical", u"UpperThresholdCritical",
        u"UpperThresholdFatal", u"SupportedThresholds", u"PossibleStates",        u"CurrentState",
        u"OperationalStatus", u"HealthState",       u"NumericSensorType",         u"StatusDescriptions",
        u"Description"};
    const std::string within = "Temperature reported by the sensor is within normal operating range";
    const std::string fullSpeed = "Temperature reported by the sensor has exceeded its non-critical threshold and the "
                                  "fans have been set to full speed";
    const std::string poweredOff =
        "Temperature reported by the sensor has exceeded its threshold - system may be powered off";
    const std::string shuttingDown = "Temperature reported by the sensor has exceeded its threshold and the system is "
                                     "gracefully shutting down";
    // There is no row for sensor 5, because its TempPresent is FALSE. TempLocale feeds both
    // NumericSensorType and the place named in Description: 2 gives 4 and I/O board, 0 gives 2 and
    // System board, 15 gives 24 and Software-defined, and -1 gives 1 and Unknown.
    const Lines expected = {
        "Temperature Sensor 1 | 35 | null | 60 | null | {3} | {Normal, Critical} | Normal | {2} | 5 | 4 | {" + within +
            "} | Temperature Sensor 1 detects for I/O board. " + within + ".",
        // Over a non-critical threshold the sensor is "OK", a state it does not list.
        "Temperature Sensor 2 | 70 | 65 | null | null | {1} | {Normal, Upper Threshold Non-Critical} | OK | {2} | 5 | 24 | {" +
            fullSpeed + "} | Temperature Sensor 2 detects for Software-defined. " + fullSpeed + ".",
        // Power-off wins over a graceful shutdown.
        "Temperature Sensor 3 | 99 | null | null | 90 | {5} | {Normal, Critical} | Critical | {6} | 20 | 1 | {" +
            poweredOff + "} | Temperature Sensor 3 detects for Unknown. " + poweredOff + ".",
        "Temperature Sensor 4 | 88 | null | 85 | null | {3} | {Normal, Critical} | Critical | {6} | 20 | 10 | {" +
            shuttingDown + "} | Temperature Sensor 4 detects for Ambient / External / Room. " + shuttingDown + ".",
        "Temperature Sensor 6 | 40 | null | null | 95 | {5} | {Normal, Critical} | Normal | {2} | 5 | 2 | {" + within +
            "} | Temperature Sensor 6 detects for System board. " + within + ".",
    };
    HRESULT hr = E_UNEXPECTED;
    const kxtest::Instances sensors = ClientEnum(client_, u"KX_WinNumericSensor", &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    Lines seen;
    for (const auto& sensor : sensors)
        seen.push_back(Values(sensor, properties));
    EXPECT_EQ(seen, expected);

    // What every sensor carries alike, and what it never publishes.
    const std::string computer = kxplat::ToUtf8(kxtest::ComputerName());
    for (const auto& sensor : sensors) {
        const std::string id = Value(sensor, u"DeviceID");
        EXPECT_EQ(Values(sensor, {u"Caption", u"Name", u"ElementName"}), id + " | " + id + " | " + id);
        EXPECT_EQ(Values(sensor, {u"CreationClassName", u"SystemCreationClassName", u"SystemName", u"SensorType",
                                  u"BaseUnits", u"UnitModifier", u"RateUnits", u"SettableThresholds"}),
                  "KX_WinNumericSensor | KX_WinComputerSystem | " + computer + " | 2 | 2 | 0 | 0 | {}");
        EXPECT_EQ(Values(sensor, {u"Availability", u"EnabledThresholds", u"Hysteresis", u"Status",
                                  u"LowerThresholdNonCritical", u"LowerThresholdCritical", u"LowerThresholdFatal"}),
                  "null | null | null | null | null | null | null");
        HRESULT got = E_UNEXPECTED;
        // Fetching by the path the enumeration gave shows that the keys in it lead back to the
        // same sensor, with the same values in the thirteen columns.
        ComPtr<IWbemClassObject> fetched = ClientGet(client_, kxplat::FromUtf8(Value(sensor, u"__PATH")), &got);
        ASSERT_EQ(got, WBEM_S_NO_ERROR) << id;
        EXPECT_EQ(Values(fetched, properties), Values(sensor, properties));
    }
}

// No counter stands in the way: every request queries the driver again.
TEST_F(NumericSensorTest, EveryRequestCollectsAnew)
{
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Enumerate(&hr).size(), 6u) << "the demo server's six sensors";
    machine_.LoadHardware(Sensors({{7, Sensor(30, 60, false, false, false, 0)}}));
    EXPECT_EQ(Enumerate(&hr, {u"DeviceID", u"CurrentReading"}), Lines{"Temperature Sensor 7 | 30"});
    // The reading moves from 30 to 31 and no enumeration follows before the fetch, so a 31 can
    // come only from a collection made by the get itself.
    machine_.LoadHardware(Sensors({{7, Sensor(31, 60, false, false, false, 0)}}));
    // Written out by hand, because taking __PATH from a new enumeration would itself collect the
    // new reading.
    const std::u16string path = u"KX_WinNumericSensor.CreationClassName=\"KX_WinNumericSensor\",DeviceID=\"Temperature "
                                u"Sensor 7\",SystemCreationClassName=\"KX_WinComputerSystem\",SystemName=\"" +
                                kxtest::ComputerName() + u"\"";
    ComPtr<IWbemClassObject> got = ClientGet(client_, path, &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(Value(got, u"CurrentReading"), "31");
    std::u16string lower = path;
    // The first match lies in the DeviceID value, so the change below alters one letter of a key
    // value and leaves the key names alone.
    const size_t at = lower.find(u"Temperature");
    ASSERT_NE(at, std::u16string::npos);
    lower[at] = u't';
    ClientGet(client_, lower, &hr);
    EXPECT_EQ(hr, WBEM_E_NOT_FOUND) << "key values are compared exactly";
}

TEST_F(NumericSensorTest, InputsThatFailTheListAndOneThatEmptiesIt)
{
    const std::string good = Sensor(30, 60, false, false, false, 0);
    // The first case redeclares the class so that TempCelsius is a string, which cannot be read as
    // a number. In the second, sensor 2 would be left out as absent, yet its missing TempLocale
    // fails the list and takes the good sensor 1 with it: being absent does not excuse a property
    // that cannot be read. The third is no failure, just an empty list with success.
    struct Case {
        const char* name;
        std::u16string hardware;
        HRESULT hr;
    } cases[] = {
        {"TempCelsius of another type",
         Sensors({{2, "TempPresent = TRUE; TempCelsius = \"hot\"; TempThreshold = 60; TempOverThreshold = FALSE; "
                             "TempImmediatePowerOff = FALSE; TempShutdownGracefully = FALSE; TempLocale = 0;"}},
                 "class TempSensorInfo { [key] string InstanceName; boolean Active; sint32 TempNumber; boolean TempPresent; "
                 "sint32 TempLocale; string TempCelsius; sint32 TempThreshold; boolean TempOverThreshold; "
                 "boolean TempImmediatePowerOff; boolean TempShutdownGracefully; };\n"),
         WBEM_E_FAILED},
        {"TempLocale missing on an absent sensor",
         Sensors({{1, good}, {2, "TempPresent = FALSE; TempCelsius = 1; TempThreshold = 2; TempOverThreshold = FALSE; "
                             "TempImmediatePowerOff = FALSE; TempShutdownGracefully = FALSE;"}}),
         WBEM_E_FAILED},
        {"a data store without data",
         Sensors({{1, good}}, "instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; "
                              "DataAvailable = FALSE; };\n"),
         WBEM_S_NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_.LoadHardware(c.hardware);
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(Enumerate(&hr), Lines{});
        EXPECT_EQ(hr, c.hr);
        // Back to good hardware with the same client, to show that neither a failure nor an empty
        // list is held on to.
        machine_.LoadHardware(Sensors({{1, good}}));
        EXPECT_EQ(Enumerate(&hr), Lines{"Temperature Sensor 1"}) << "the next request collects again";
    }
}

// Without the computer name no sensor could be fetched by its path: the enumeration fails
// instead of answering "no sensors".
TEST_F(NumericSensorTest, NoComputerNameFailsTheCollection)
{
    ComPtr<IWbemServices> provider =
        kxtest::NewProvider(kClassRows[ClassRowIndex(u"CKXNumericSensorProv")].clsid, client_);
    ASSERT_TRUE(provider);
    // Set after the provider exists and cleared before the checks, so that it touches the one
    // enumeration and not the creation or the last request.
    kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, -1);
    kxtest::ProviderAnswer failed = kxtest::ProviderEnum(provider, u"KX_WinNumericSensor");
    kxplat::testing::ClearFaults();
    EXPECT_EQ(failed.hr, WBEM_E_FAILED);
    EXPECT_TRUE(failed.objects.empty());
    // The same provider object recovers as soon as the name can be read, with the six sensors of
    // the starting hardware.
    EXPECT_EQ(kxtest::ProviderEnum(provider, u"KX_WinNumericSensor").objects.size(), 6u);
}

}  // namespace
