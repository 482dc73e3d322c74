// An unchanged enumeration of each of the library's 45 classes through the WMI service in
// this process, on the demo server: every change counter set and each class enumerated twice
// before it is timed (the first collects before the counter is read, the second sees it), so
// that what is measured is what a client pays when nothing has changed. One line per class;
// "instances" is what one enumeration gives.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "class_table.h"
#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;

void Unchanged(benchmark::State& state, IWbemServices* services, const char16_t* className)
{
    const int expected = kxtest::SettledCount(services, className);
    if (expected < 0) {
        state.SkipWithError("the enumeration fails");
        return;
    }
    for (auto _ : state)
        if (kxtest::CountInstances(services, className) != expected) {
            state.SkipWithError("the instances changed");
            break;
        }
    state.counters["instances"] = expected;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    auto machine = std::make_unique<kxtest::SystemMachine>();
    ComPtr<IWbemServices> services = machine->Connect();
    for (LPCWSTR counter : {kFanEvent, kPowerSupplyEvent, kSensorFailureEvent, kWLKStateChangedEvent})
        kxtest::SystemMachine::SetCounter(counter, 1);
    for (const ClassRow& row : kClassRows)
        benchmark::RegisterBenchmark(kxplat::ToUtf8(row.cimClass).c_str(), Unchanged, services.Get(), row.cimClass)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    services = nullptr;
    machine.reset();
    return 0;
}
