// The registry's fast path: reading one DWORD of an open key, and the whole counter read the
// system's lists make on every refresh (open or create the volatile key, read, close); and
// what `reg query` does with a key of n values (each enumerated by index, then read), whose
// time should grow as n.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

// Every value of a key of state.range(0) values, enumerated and read as `reg query` does.
void BM_RegQueryValues(benchmark::State& state)
{
    kxtest::TempMachine machine;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Many", 0, nullptr, 0, 0x2001F, nullptr, &key, nullptr);
    const DWORD count = static_cast<DWORD>(state.range(0));
    for (DWORD i = 0; i < count; ++i) {
        std::u16string name = u"value";
        for (char c : std::to_string(i))
            name += static_cast<char16_t>(c);
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
    }
    std::vector<char16_t> name(16384);
    for (auto _ : state) {
        DWORD seen = 0;
        for (DWORD i = 0;; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            DWORD type = 0, value = 0, size = sizeof value;
            RegQueryValueExW(key, name.data(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
            ++seen;
        }
        if (seen != count)
            state.SkipWithError("values missing");
    }
    state.SetComplexityN(state.range(0));
    RegCloseKey(key);
}
BENCHMARK(BM_RegQueryValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
