// The physical classes through the WMI service in this process, as a client enumerates them:
// with their counter standing (the providers hand out their cached instances), and with the
// counter moved before every request, so that the module list collects again (the supply
// modules searching the SMBIOS table for their part number) and each association rebuilds
// its rows, one object path asked of WMI per row, for 8 and 32 fans or supplies.
#include <benchmark/benchmark.h>

#include <string>

#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/wbemcli.h"
#include "record_list.h"
#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;

std::u16string Number(int i)
{
    return kxplat::FromUtf8(std::to_string(i));
}

// `count` present fans and supplies; the demo server's firmware stays.
std::u16string Hardware(int count)
{
    std::u16string mof = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (int i = 1; i <= count; ++i) {
        const std::u16string n = Number(i), name = u"\"Root\\\\VxqHlth\\\\0000_" + n + u"\"";
        mof += u"instance of FanInfo { InstanceName = " + name + u"; Active = TRUE; FanIndex = " + n +
               u"; FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanHotPlug = TRUE; FanLocale = 0; FanSpeed = 40; };\n";
        mof += u"instance of PowerSupplyInfo { InstanceName = " + name + u"; Active = TRUE; PowerSupplyNumber = " + n +
               u"; PowerSupplyPresent = TRUE; PowerSupplyFailed = FALSE; PowerSupplyIsHotPlug = TRUE; };\n";
    }
    mof += u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\kxsim\")\n"
           u"instance of KxSim_SmbiosStructure { Handle = 0x2700; Type = 39; "
           u"Data = {1, 1, 2, 3, 4, 5, 2, 7, 0x20, 3, 0xA3, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; "
           u"Strings = {\"Bay 1\", \"PS-800W\"}; };\n";
    return mof;
}


// `className` enumerated for `state.range(0)` units, its counter standing at 1 or moved
// before each request.
void Physical(benchmark::State& state, const char16_t* className, LPCWSTR counter, bool moving)
{
    const int count = static_cast<int>(state.range(0));
    kxtest::SystemMachine machine({}, Hardware(count));
    ComPtr<IWbemServices> services = machine.Connect();
    DWORD value = 1;
    kxtest::SystemMachine::SetCounter(counter, value);
    if (kxtest::SettledCount(services, className) != count)
        state.SkipWithError("unexpected instances");
    for (auto _ : state) {
        if (moving) {
            state.PauseTiming();
            kxtest::SystemMachine::SetCounter(counter, ++value);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(kxtest::CountInstances(services, className));
    }
    state.counters["per_instance_us"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FanModuleEnumUnchanged(benchmark::State& state)
{
    Physical(state, u"KX_FanModule", kFanEvent, false);
}
BENCHMARK(BM_FanModuleEnumUnchanged)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FanInSlotEnumUnchanged(benchmark::State& state)
{
    Physical(state, u"KX_FanInSlot", kFanEvent, false);
}
BENCHMARK(BM_FanInSlotEnumUnchanged)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PowerSupplyModuleEnumCollected(benchmark::State& state)
{
    Physical(state, u"KX_PowerSupplyModule", kPowerSupplyEvent, true);
}
BENCHMARK(BM_PowerSupplyModuleEnumCollected)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RealizesFanEnumCollected(benchmark::State& state)
{
    Physical(state, u"KX_RealizesFan", kFanEvent, true);
}
BENCHMARK(BM_RealizesFanEnumCollected)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FanElementLocationEnumCollected(benchmark::State& state)
{
    Physical(state, u"KX_WinFanElementLocation", kFanEvent, true);
}
BENCHMARK(BM_FanElementLocationEnumCollected)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
