// The system information calls that sit on hot paths: every log line reads the clock and the
// thread's locale, and a log source given as a string id looks its module up by name.
#include <benchmark/benchmark.h>

#include "kxplat/libloaderapi.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/winnls.h"
#include "support/temp_machine.h"

namespace {

void BM_GetModuleHandleByName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetModuleHandleW(u"KXPLATFORM.dll"));
}
BENCHMARK(BM_GetModuleHandleByName);

void BM_GetThreadLocale(benchmark::State& state)
{
    kxtest::TempMachine machine;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetThreadLocale());
}
BENCHMARK(BM_GetThreadLocale);

void BM_GetLocalTime(benchmark::State& state)
{
    SYSTEMTIME now;
    for (auto _ : state) {
        GetLocalTime(&now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_GetLocalTime);

void BM_GetComputerNameEx(benchmark::State& state)
{
    kxtest::TempMachine machine;
    WCHAR name[256];
    for (auto _ : state) {
        DWORD size = 256;
        benchmark::DoNotOptimize(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
    }
}
BENCHMARK(BM_GetComputerNameEx);

}  // namespace

BENCHMARK_MAIN();
