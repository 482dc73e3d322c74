// The host's WMI helpers on a served machine: a gated query of the health driver's fans
// (the data-store check, then the query itself) and an absolute object path (one query of
// the computer system for the server name).
#include <benchmark/benchmark.h>

#include <string>

#include "object_paths.h"
#include "support/served_machine.h"
#include "wql_query.h"

namespace {

// The data store reports data; eight fans.
std::u16string EightFans()
{
    std::u16string mof = u"instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; "
                         u"DataAvailable = TRUE; };\n";
    for (int i = 0; i < 8; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        mof += u"instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + n +
               u"\"; Active = TRUE; FanIndex = " + n + u"; FanPresent = TRUE; FanPhysicallyFailed = FALSE; "
               u"FanLocale = 0; FanSpeed = 42; };\n";
    }
    return mof;
}

void BM_GatedFanQuery(benchmark::State& state)
{
    kxtest::ServedMachine machine({}, EightFans());
    WmiObjectList fans;
    for (auto _ : state) {
        fans.clear();
        ExecWqlQuery(u"root\\wmi", u"SELECT * FROM FanInfo", fans);
    }
    if (fans.size() != 8)
        state.SkipWithError("the query did not give 8 fans");
}
BENCHMARK(BM_GatedFanQuery)->Unit(benchmark::kMicrosecond);

void BM_MakeAbsolutePath(benchmark::State& state)
{
    kxtest::ServedMachine machine;
    std::u16string path;
    for (auto _ : state)
        benchmark::DoNotOptimize(path = MakeAbsolutePath(u"root\\ZEL", u"KX_WinFan.DeviceID=\"Fan 1\""));
    if (path.substr(0, 3) == u"\\\\\\" || path.find(u"\\root\\ZEL:KX_WinFan") == std::u16string::npos)
        state.SkipWithError("no server name in the path");
}
BENCHMARK(BM_MakeAbsolutePath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
