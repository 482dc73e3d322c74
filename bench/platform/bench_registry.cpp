// The registry's fast path: reading one DWORD of an open key, and the whole counter read the
// system's lists make on every refresh (open or create the volatile key, read, close).
#include <benchmark/benchmark.h>

#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "support/temp_machine.h"

namespace {

constexpr const char16_t* kCounterKey = u"SOFTWARE\\Bench\\WBEM\\Server\\Indication";

HKEY CounterKey(DWORD options = REG_OPTION_VOLATILE)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, options == REG_OPTION_VOLATILE ? kCounterKey : u"SOFTWARE\\Bench\\Kept", 0,
                    nullptr, options, 0x2001F, nullptr, &key, nullptr);
    DWORD seven = 7;
    RegSetValueExW(key, u"KX_FanEvent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven);
    return key;
}

void BM_QueryDwordOfOpenKey(benchmark::State& state)
{
    kxtest::TempMachine machine;
    HKEY key = CounterKey();
    for (auto _ : state) {
        DWORD value = 0, size = sizeof value;
        LSTATUS s = RegQueryValueExW(key, u"KX_FanEvent", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_QueryDwordOfOpenKey);

void BM_CounterRefresh(benchmark::State& state)
{
    kxtest::TempMachine machine;
    RegCloseKey(CounterKey());
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD value = 0, size = sizeof value;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, nullptr, REG_OPTION_VOLATILE, 0x2001F, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            RegQueryValueExW(key, u"KX_FanEvent", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CounterRefresh);

// Arg 1: a volatile key (the counters), 0: a persistent one (stored flags).
void BM_SetDword(benchmark::State& state)
{
    kxtest::TempMachine machine;
    HKEY key = CounterKey(state.range(0) ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE);
    DWORD n = 0;
    for (auto _ : state) {
        ++n;
        benchmark::DoNotOptimize(
            RegSetValueExW(key, u"KX_FanEvent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n));
    }
    RegCloseKey(key);
}
BENCHMARK(BM_SetDword)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
