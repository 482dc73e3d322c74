// The formatter on the system's hot paths (a log line, a 64-bit property value), and the
// automation types a provider fills per property.
#include <benchmark/benchmark.h>

#include "kxplat/oleauto.h"
#include "kxplat/wstr.h"

namespace {

void BM_FormatLogLine(benchmark::State& state)
{
    std::u16string line;
    for (auto _ : state) {
        kxplat::FormatTo(line, u"%02d/%02d/%d %02d:%02d:%02d.%03d [%s] %s\r\n", 3, 7, 2026, 14, 5, 9, 42, u"Verbose",
                         u"KXWmiSensor.DLL!CKXFanProv::CreateInstanceEnumAsync| Entering");
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_FormatLogLine);

void BM_BoundedUInt64(benchmark::State& state)
{
    char16_t buf[64];
    uint64_t v = 18446744073709551557ull;
    for (auto _ : state) {
        benchmark::DoNotOptimize(swprintf_s(buf, u"%I64u", v));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoundedUInt64);

void BM_BstrVariantRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        VARIANT v, out;
        VariantInit(&out);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(u"4294967295");
        VariantChangeType(&out, &v, 0, VT_UI4);
        benchmark::DoNotOptimize(out.ulVal);
        VariantClear(&v);
    }
}
BENCHMARK(BM_BstrVariantRoundTrip);

void BM_SafeArrayOfStrings(benchmark::State& state)
{
    BSTR text = SysAllocString(u"Fully Redundant");
    for (auto _ : state) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 4);
        for (LONG i = 0; i < 4; ++i)
            SafeArrayPutElement(psa, &i, text);
        SafeArrayDestroy(psa);
    }
    SysFreeString(text);
}
BENCHMARK(BM_SafeArrayOfStrings);

}  // namespace

BENCHMARK_MAIN();
