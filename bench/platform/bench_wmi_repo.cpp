// The repository's hot reads: finding a class and listing a class's static instances
// when nothing changed, which costs one check of the database's version.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/temp_machine.h"
#include "wmi/repo/repository.h"

namespace {

using kxplat::wmi::TheRepository;

void Populate()
{
    std::u16string mof = uR"(
#pragma namespace("\\\\.\\root")
instance of __NAMESPACE { Name = "wmi"; };
instance of __NAMESPACE { Name = "Other"; };
#pragma namespace("\\\\.\\root\\wmi")
class FanInfo { [key] string InstanceName; uint32 Speed; boolean Active; };
)";
    for (int i = 0; i < 16; ++i) {
        std::u16string n(1, static_cast<char16_t>(u'A' + i));
        mof += u"instance of FanInfo { InstanceName = \"Fan_" + n + u"\"; Speed = 1200; Active = TRUE; };\n";
    }
    kxplat::wmi::MofError error;
    if (FAILED(TheRepository().CompileMof(mof, "bench.mof", u"", &error)))
        fprintf(stderr, "%s\n", error.text.c_str());
}

void BM_FindClassUnchanged(benchmark::State& state)
{
    kxtest::TempMachine machine;
    Populate();
    for (auto _ : state)
        benchmark::DoNotOptimize(TheRepository().FindClass(u"root\\wmi", u"FanInfo"));
}
BENCHMARK(BM_FindClassUnchanged);

void BM_InstancesUnchanged(benchmark::State& state)
{
    kxtest::TempMachine machine;
    Populate();
    for (auto _ : state)
        benchmark::DoNotOptimize(TheRepository().Instances(u"root\\wmi", u"FanInfo"));
}
BENCHMARK(BM_InstancesUnchanged);

}  // namespace

BENCHMARK_MAIN();
