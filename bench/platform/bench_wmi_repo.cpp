// The repository's hot reads: finding a class and listing a class's static instances
// when nothing changed, which costs one check of the database's version; and compiling a
// MOF of n instances of one class, whose time should grow as n.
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

// A MOF of state.range(0) instances of one class compiled into a new machine's repository.
void BM_CompileInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::u16string mof = uR"(
#pragma namespace("\\\\.\\root")
instance of __NAMESPACE { Name = "wmi"; };
#pragma namespace("\\\\.\\root\\wmi")
class FanInfo { [key] string InstanceName; uint32 Speed; boolean Active; };
)";
    for (int i = 0; i < count; ++i) {
        std::u16string n;
        for (char c : std::to_string(i))
            n += static_cast<char16_t>(c);
        mof += u"instance of FanInfo { InstanceName = \"Fan_" + n + u"\"; Speed = 1200; Active = TRUE; };\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            kxtest::TempMachine machine;
            kxplat::wmi::MofError error;
            state.ResumeTiming();
            if (FAILED(TheRepository().CompileMof(mof, "bench.mof", u"", &error)))
                state.SkipWithError(error.text.c_str());
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompileInstances)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
