// The host's common services on their hot paths: a log statement below the
// configured level, a written log line, and a provider mutex taken and released.
#include <benchmark/benchmark.h>

#include "common_log.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "mutex.h"
#include "support/temp_machine.h"

namespace {

void SetLevel(DWORD level)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvellan\\WBEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    DWORD size = 0x2000000;  // no roll-over while measuring
    RegSetValueExW(key, u"LogMaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
    RegCloseKey(key);
}

void BM_SuppressedLogStatement(benchmark::State& state)
{
    kxtest::TempMachine machine;
    SetLevel(3);
    g_CommonLog.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL");
    for (auto _ : state)
        KxLogVerbose(u"CKXFanProv::CreateInstanceEnumAsync", u"Entering");
}
BENCHMARK(BM_SuppressedLogStatement);

void BM_WrittenLogLine(benchmark::State& state)
{
    kxtest::TempMachine machine;
    SetLevel(3);
    CCommonLog log;
    log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL");
    for (auto _ : state) {
        log.Lock();
        log.SetFunctionName(u"CKXFanProv::CreateInstanceEnumAsync");
        log.LogInformation(u"Returning %d instances", 8);
        log.Unlock();
    }
}
BENCHMARK(BM_WrittenLogLine);

void BM_NamedProviderMutex(benchmark::State& state)
{
    kxtest::TempMachine machine;
    CMutex mutex;
    mutex.SetName(u"KXFanProv");
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_NamedProviderMutex);

}  // namespace

BENCHMARK_MAIN();
