// A client's deep enumeration of 1,000 static instances (a class and its subclass) through
// the locator's IWbemServices and Next in batches of 10, as the system's queries fetch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "kxplat/wbemcli.h"
#include "support/temp_machine.h"
#include "wmi/repo/repository.h"

namespace {

using kxplat::ComPtr;

void Populate()
{
    std::u16string mof = u"class Bench_Base { [key] string Name; uint32 Value; string Caption; };\n"
                         u"class Bench_Sub : Bench_Base { uint32 More; };\n";
    for (int i = 0; i < 1000; ++i)
        mof += std::u16string(i % 2 ? u"instance of Bench_Sub" : u"instance of Bench_Base") + u" { Name = \"Item" +
               std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
               std::u16string(1, static_cast<char16_t>(u'0' + i / 676)) + u"\"; Value = 7; Caption = \"An item\"; };\n";
    auto& repository = kxplat::wmi::TheRepository();
    kxplat::wmi::MofError error;
    if (FAILED(repository.CreateNamespace(u"root\\ZEL")) ||
        FAILED(repository.CompileMof(mof, "bench.mof", u"root\\ZEL", &error)))
        fprintf(stderr, "%s\n", error.text.c_str());
}

void BM_DeepEnumeration1000(benchmark::State& state)
{
    kxtest::TempMachine machine;
    Populate();
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;
    CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                     reinterpret_cast<void**>(&locator));
    BSTR ns = SysAllocString(u"root\\ZEL"), cls = SysAllocString(u"Bench_Base");
    locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    size_t total = 0;
    for (auto _ : state) {
        ComPtr<IEnumWbemClassObject> results;
        services->CreateInstanceEnum(cls, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, &results);
        HRESULT hr = WBEM_S_NO_ERROR;
        while (hr == WBEM_S_NO_ERROR) {
            IWbemClassObject* batch[10];
            ULONG returned = 0;
            hr = results->Next(static_cast<LONG>(WBEM_INFINITE), 10, batch, &returned);
            for (ULONG i = 0; i < returned; ++i)
                batch[i]->Release();
            total += returned;
        }
    }
    if (total != 1000 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("not every instance came back");
    state.SetItemsProcessed(static_cast<int64_t>(total));
    SysFreeString(ns);
    SysFreeString(cls);
    services.Reset();
    kxplat::ShutdownWmiService();
}
BENCHMARK(BM_DeepEnumeration1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
