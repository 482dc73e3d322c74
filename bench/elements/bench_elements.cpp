// The element classes through the WMI service in this process, as a client enumerates them:
// the power supplies and meters with "KX_PowerSupplyEvent" unchanged (the providers hand out
// their cached instances), and the numeric sensors, which are collected and built anew on
// every request, for 1, 8 and 32 sensors. The fans' unchanged enumeration stands beside
// them; the sensors' two driver queries (the data-store check and TempSensorInfo) are timed
// alone for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/wbemcli.h"
#include "record_list.h"
#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"
#include "wql_query.h"

namespace {

using kxplat::ComPtr;

std::u16string Number(int i)
{
    return kxplat::FromUtf8(std::to_string(i));
}

// Eight fans, eight metered supplies and `sensors` temperature sensors, all present.
std::u16string Hardware(int sensors)
{
    std::u16string mof = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (int i = 1; i <= 8; ++i) {
        const std::u16string n = Number(i), name = u"\"Root\\\\VxqHlth\\\\0000_" + n + u"\"";
        mof += u"instance of FanInfo { InstanceName = " + name + u"; Active = TRUE; FanIndex = " + n +
               u"; FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40; };\n";
        mof += u"instance of PowerSupplyInfo { InstanceName = " + name + u"; Active = TRUE; PowerSupplyNumber = " + n +
               u"; PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE; PowerSupplyIsPowerMetered = TRUE; "
               u"PowerSupplyMilliPower = 180000; };\n";
    }
    for (int i = 1; i <= sensors; ++i)
        mof += u"instance of TempSensorInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + Number(i) +
               u"\"; Active = TRUE; TempNumber = " + Number(i) +
               u"; TempPresent = TRUE; TempCelsius = 40; TempThreshold = 85; TempOverThreshold = FALSE; "
               u"TempImmediatePowerOff = FALSE; TempShutdownGracefully = TRUE; TempLocale = 3; };\n";
    return mof;
}


// A class enumerated with its counter standing at 1, after the two enumerations that settle
// it: the first collects before the counter is read, the second sees it and collects again.
void Unchanged(benchmark::State& state, const char16_t* className, LPCWSTR counter, int expected)
{
    kxtest::SystemMachine machine({}, Hardware(8));
    ComPtr<IWbemServices> services = machine.Connect();
    kxtest::SystemMachine::SetCounter(counter, 1);
    if (kxtest::SettledCount(services, className) != expected)
        state.SkipWithError("unexpected instances");
    for (auto _ : state)
        benchmark::DoNotOptimize(kxtest::CountInstances(services, className));
}

void BM_FanEnumUnchanged(benchmark::State& state)
{
    Unchanged(state, u"KX_WinFan", kFanEvent, 8);
}
BENCHMARK(BM_FanEnumUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PowerSupplyEnumUnchanged(benchmark::State& state)
{
    Unchanged(state, u"KX_WinPowerSupply", kPowerSupplyEvent, 8);
}
BENCHMARK(BM_PowerSupplyEnumUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PowerMeterEnumUnchanged(benchmark::State& state)
{
    Unchanged(state, u"KX_WinPowerMeter", kPowerSupplyEvent, 8);
}
BENCHMARK(BM_PowerMeterEnumUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No counter: every enumeration asks the data store, queries TempSensorInfo and builds every
// record and instance again.
void BM_NumericSensorEnum(benchmark::State& state)
{
    const int sensors = static_cast<int>(state.range(0));
    kxtest::SystemMachine machine({}, Hardware(sensors));
    ComPtr<IWbemServices> services = machine.Connect();
    if (kxtest::CountInstances(services, u"KX_WinNumericSensor") != sensors)
        state.SkipWithError("unexpected instances");
    for (auto _ : state)
        benchmark::DoNotOptimize(kxtest::CountInstances(services, u"KX_WinNumericSensor"));
    state.counters["per_sensor_us"] =
        benchmark::Counter(static_cast<double>(sensors), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_NumericSensorEnum)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The sensor list's one driver query alone, as its collector runs it (the data-store gate
// included).
void BM_TempSensorInfoQuery(benchmark::State& state)
{
    const int sensors = static_cast<int>(state.range(0));
    kxtest::SystemMachine machine({}, Hardware(sensors));
    for (auto _ : state) {
        WmiObjectList found;
        ExecWqlQuery(u"root\\wmi", u"SELECT * FROM TempSensorInfo", found);
        if (static_cast<int>(found.size()) != sensors)
            state.SkipWithError("unexpected objects");
    }
}
BENCHMARK(BM_TempSensorInfoQuery)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The data-store check the sensor list makes before its query.
void BM_DataStoreCheck(benchmark::State& state)
{
    kxtest::SystemMachine machine({}, Hardware(8));
    for (auto _ : state)
        benchmark::DoNotOptimize(IsDataAvailable());
}
BENCHMARK(BM_DataStoreCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
