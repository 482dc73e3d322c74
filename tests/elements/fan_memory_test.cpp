// What KX_WinFan's instances cost in memory, counted at the allocator: the heap a provider's
// cached instance holds, and what an unchanged enumeration through the service allocates for
// the copies it hands the client (the copies share the provider's values).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/wbemcli.h"
#include "support/system_machine.h"
#include "wmi/cim/model.h"

namespace {

// Every operator new of the process (the loaded library's included) passes here.
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_allocatedBytes{0};

void* Allocate(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    g_allocatedBytes += static_cast<long long>(n);
    return p;
}

void Free(void* p) noexcept
{
    if (!p)
        return;
    g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace {

using kxplat::ComPtr;

constexpr int kFans = 8;
constexpr LPCWSTR kFanEvent = u"KX_FanEvent";

std::u16string EightFans()
{
    std::u16string mof;
    for (int i = 1; i <= kFans; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        mof += u"instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + n + u"\"; Active = TRUE; FanIndex = " +
               n + u"; FanPresent = TRUE; FanPhysicallyFailed = " + (i == 2 ? u"TRUE" : u"FALSE") +
               u"; FanLocale = 0; FanSpeed = 40; };\n";
    }
    return mof;
}

// Counts what a provider indicates and keeps nothing.
class CountingSink final : public kxplat::ComObject<IWbemObjectSink, IWbemProviderInitSink> {
public:
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject**) override
    {
        indicated += count;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG, HRESULT result, BSTR, IWbemClassObject*) override
    {
        status = result;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG, LONG) override { return WBEM_S_NO_ERROR; }

    LONG indicated = 0;
    HRESULT status = E_UNEXPECTED;
};

class FanMemory : public ::testing::Test {
protected:
    FanMemory() : machine_({}, EightFans()), services_(machine_.Connect())
    {
        kxtest::SystemMachine::SetCounter(kFanEvent, 1);
        // The first enumeration collects before the counter is known, the second sees it.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Enumerate().size(), static_cast<size_t>(kFans));
    }

    // One enumeration through the service, its objects kept.
    std::vector<ComPtr<IWbemClassObject>> Enumerate()
    {
        std::vector<ComPtr<IWbemClassObject>> out;
        ComPtr<IEnumWbemClassObject> objects;
        BSTR name = SysAllocString(u"KX_WinFan");
        HRESULT hr = services_->CreateInstanceEnum(name, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                                   &objects);
        SysFreeString(name);
        while (hr == S_OK) {
            IWbemClassObject* batch[16] = {};
            ULONG got = 0;
            hr = objects->Next(static_cast<LONG>(WBEM_INFINITE), 16, batch, &got);
            for (ULONG i = 0; i < got; ++i)
                out.push_back(ComPtr<IWbemClassObject>::Adopt(batch[i]));
        }
        return out;
    }

    // A provider object of the loaded library, initialised as the service does it.
    ComPtr<IWbemServices> NewProvider()
    {
        ComPtr<IWbemServices> provider;
        ComPtr<IWbemProviderInit> init;
        auto sink = ComPtr<CountingSink>::Adopt(new CountingSink);
        WCHAR ns[] = u"root\\ZEL";
        if (FAILED(CoCreateInstance(kClassRows[ClassRowIndex(u"CKXFanProv")].clsid, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemServices, reinterpret_cast<void**>(&provider))) ||
            FAILED(provider.As(init)) || FAILED(init->Initialize(nullptr, 0, ns, nullptr, services_, nullptr, sink)))
            return nullptr;
        return provider;
    }

    static LONG EnumerateDirectly(IWbemServices* provider)
    {
        auto sink = ComPtr<CountingSink>::Adopt(new CountingSink);
        BSTR name = SysAllocString(u"KX_WinFan");
        HRESULT hr = provider->CreateInstanceEnumAsync(name, 0, nullptr, sink);
        SysFreeString(name);
        return SUCCEEDED(hr) && sink->status == WBEM_S_NO_ERROR ? sink->indicated : -1;
    }

    // The heap a provider's cached instance holds: a new provider's first enumeration fills
    // its cache from the process-wide list, which is collected already, so what stays
    // allocated is its eight instances (and their vector). -1 when it fails.
    long long CachedHeapPerInstance()
    {
        ComPtr<IWbemServices> warm = NewProvider();  // the library's first-use state
        ComPtr<IWbemServices> provider = NewProvider();
        if (!warm || !provider || EnumerateDirectly(warm) != kFans)
            return -1;
        const long long before = g_liveBytes;
        if (EnumerateDirectly(provider) != kFans)
            return -1;
        return (g_liveBytes - before) / kFans;
    }

    kxtest::SystemMachine machine_;
    ComPtr<IWbemServices> services_;
};

TEST_F(FanMemory, ACachedInstanceHoldsAtMostOneKibibyte)
{
    const long long heap = CachedHeapPerInstance();
    RecordProperty("HeapPerCachedInstance", std::to_string(heap));
    EXPECT_GT(heap, 0);
    EXPECT_LE(heap, 1024);
}

TEST_F(FanMemory, AnUnchangedEnumerationCopiesNoInstance)
{
    const long long heap = CachedHeapPerInstance();
    ASSERT_GT(heap, 0);
    std::vector<ComPtr<IWbemClassObject>> first = Enumerate();
    const long long before = g_allocatedBytes;
    std::vector<ComPtr<IWbemClassObject>> second = Enumerate();
    const long long perInstance = (g_allocatedBytes - before) / kFans;
    RecordProperty("BytesAllocatedPerInstance", std::to_string(perInstance));
    ASSERT_EQ(first.size(), second.size());
    // Each copy the client gets shares its values with the provider's cached instance, and
    // so with the copy of the enumeration before.
    for (size_t i = 0; i < first.size(); ++i) {
        const kxplat::wmi::ObjectData* a = kxplat::wmi::DataOf(first[i]);
        const kxplat::wmi::ObjectData* b = kxplat::wmi::DataOf(second[i]);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);  // two objects, one set of values
        EXPECT_TRUE(a->instance.SharesSlotsWith(b->instance));
    }
    // The whole enumeration (its log line and counter read included) allocates less for each
    // instance than one cached instance holds: the copies are their objects alone.
    EXPECT_LT(perInstance, heap);

    // A moved counter builds new instances: nothing is shared with those before.
    kxtest::SystemMachine::SetCounter(kFanEvent, 2);
    std::vector<ComPtr<IWbemClassObject>> rebuilt = Enumerate();
    ASSERT_EQ(rebuilt.size(), second.size());
    for (size_t i = 0; i < rebuilt.size(); ++i)
        EXPECT_FALSE(kxplat::wmi::DataOf(rebuilt[i])->instance.SharesSlotsWith(kxplat::wmi::DataOf(second[i])->instance));
}

}  // namespace
