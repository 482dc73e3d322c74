// Parse and format of a typical association instance path: two keys, one of
// them an embedded absolute path with escaped quotes and backslashes.
#include <benchmark/benchmark.h>

#include <string>

#include "wmi/path/object_path.h"

namespace {

const std::u16string kPath =
    uR"(\\SRV\root\ZEL:KX_RealizesFan.Antecedent="\\\\SRV\\root\\ZEL:KX_FanModule.CreationClassName=\"KX_FanModule\",Tag=\"Fan 1\"",Dependent="KX_WinFan.DeviceID=\"1\"")";

void BM_ParseObjectPath(benchmark::State& state)
{
    for (auto _ : state) {
        kxplat::wmi::ObjectPath path;
        benchmark::DoNotOptimize(kxplat::wmi::ParseObjectPath(kPath, &path));
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_ParseObjectPath);

void BM_FormatObjectPath(benchmark::State& state)
{
    kxplat::wmi::ObjectPath path;
    kxplat::wmi::ParseObjectPath(kPath, &path);
    for (auto _ : state)
        benchmark::DoNotOptimize(kxplat::wmi::FormatPath(path));
}
BENCHMARK(BM_FormatObjectPath);

void BM_ParseAndFormatObjectPath(benchmark::State& state)
{
    for (auto _ : state) {
        kxplat::wmi::ObjectPath path;
        kxplat::wmi::ParseObjectPath(kPath, &path);
        benchmark::DoNotOptimize(kxplat::wmi::FormatPath(path));
    }
}
BENCHMARK(BM_ParseAndFormatObjectPath);

}  // namespace

BENCHMARK_MAIN();
