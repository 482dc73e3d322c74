// The redundancy sets and the member-of-redundancy associations through the WMI service in
// this process, with "KX_FanEvent" unchanged (one registry read, the cached instances handed
// out) and moving before every enumeration (the sets tally FanInfo again; the memberships
// join three queries, two of them back into root\ZEL through the library itself), for 6 and
// 48 fans in groups of three that also share a group in pairs.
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

std::u16string Hardware(int fans)
{
    std::u16string mof = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (int i = 1; i <= fans; ++i)
        mof += u"instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + Number(i) +
               u"\"; Active = TRUE; FanIndex = " + Number(i) +
               u"; FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40; FanRedCapable = TRUE; "
               u"FanRedGroupID = " + Number((i - 1) / 3 + 1) +
               u"; FanMinReqForRedundancy = 3; FanMinReqToRun = 2; FanSharedGroupingCapable = TRUE; "
               u"FanSharedRedGroupID = " + Number(1000 + (i - 1) / 2) +
               u"; FanSharedMinReqForRedundancy = 0; FanSharedMinReqToRun = 0; };\n";
    return mof;
}


void Run(benchmark::State& state, const char16_t* className, bool moving, int perFan)
{
    const int fans = static_cast<int>(state.range(0));
    kxtest::SystemMachine machine({}, Hardware(fans));
    ComPtr<IWbemServices> services = machine.Connect();
    DWORD counter = 1;
    kxtest::SystemMachine::SetCounter(kFanEvent, counter);
    const int expected = perFan ? fans * perFan : fans / 3 + fans / 2;
    if (kxtest::SettledCount(services, className) != expected)
        state.SkipWithError("unexpected instances");
    for (auto _ : state) {
        if (moving)
            kxtest::SystemMachine::SetCounter(kFanEvent, ++counter);
        benchmark::DoNotOptimize(kxtest::CountInstances(services, className));
    }
}

void BM_CoolingRedundancySetUnchanged(benchmark::State& state)
{
    Run(state, u"KX_WinCoolingRedundancySet", false, 0);
}
BENCHMARK(BM_CoolingRedundancySetUnchanged)->Arg(6)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CoolingRedundancySetMoving(benchmark::State& state)
{
    Run(state, u"KX_WinCoolingRedundancySet", true, 0);
}
BENCHMARK(BM_CoolingRedundancySetMoving)->Arg(6)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemberOfCoolingRedundancyUnchanged(benchmark::State& state)
{
    Run(state, u"KX_WinMemberOfCoolingRedundancy", false, 2);
}
BENCHMARK(BM_MemberOfCoolingRedundancyUnchanged)->Arg(6)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemberOfCoolingRedundancyMoving(benchmark::State& state)
{
    Run(state, u"KX_WinMemberOfCoolingRedundancy", true, 2);
}
BENCHMARK(BM_MemberOfCoolingRedundancyMoving)->Arg(6)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
