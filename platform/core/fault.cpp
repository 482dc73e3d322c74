#include "fault.h"

#include <map>
#include <mutex>
#include <string>

#include "kxplat/testing.h"

namespace kxplat::detail {

std::atomic<int> g_armedFaults{0};

namespace {

struct Fault {
    DWORD error = 0;
    int times = 0;
    int skip = 0;
    int fired = 0;
};

std::mutex g_faultLock;
std::map<std::string, Fault, std::less<>>& Faults()
{
    static auto* faults = new std::map<std::string, Fault, std::less<>>();
    return *faults;
}

}  // namespace

bool TakeFault(const char* api, DWORD* error)
{
    std::lock_guard lock(g_faultLock);
    auto it = Faults().find(std::string_view(api));
    if (it == Faults().end() || it->second.times == 0)
        return false;
    Fault& f = it->second;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    if (f.times > 0 && --f.times == 0)
        g_armedFaults.fetch_sub(1, std::memory_order_relaxed);
    ++f.fired;
    *error = f.error;
    return true;
}

}  // namespace kxplat::detail

namespace kxplat::testing {

using detail::g_armedFaults;

void FailCall(const char* api, DWORD error, int times, int skip)
{
    std::lock_guard lock(detail::g_faultLock);
    auto& f = detail::Faults()[api];
    if (f.times != 0)
        g_armedFaults.fetch_sub(1, std::memory_order_relaxed);
    f.error = error;
    f.times = times;
    f.skip = skip < 0 ? 0 : skip;
    if (times != 0)
        g_armedFaults.fetch_add(1, std::memory_order_relaxed);
}

void ClearFaults()
{
    std::lock_guard lock(detail::g_faultLock);
    detail::Faults().clear();
    g_armedFaults.store(0, std::memory_order_relaxed);
}

int FaultsFired(const char* api)
{
    std::lock_guard lock(detail::g_faultLock);
    auto it = detail::Faults().find(std::string_view(api));
    return it == detail::Faults().end() ? 0 : it->second.fired;
}

}  // namespace kxplat::testing
