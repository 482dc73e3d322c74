// Provider hosting: activation through HKCR, Initialize as WMI calls it, one provider per
// class, load failures, a provider's nested query made while it holds its lock, and the
// module's unload at shutdown.
#include <cstdlib>
#include <thread>

#include "kxplat/libloaderapi.h"
#include "wmi/service/workers.h"
#include "wmi_fixture.h"

namespace kxtest {
namespace {

class Providers : public WmiTest {};

TEST_F(Providers, InitializedOncePerClassAsWmiDoes)
{
    Objects objects;
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &objects), WBEM_S_FALSE);
    TestProbe* probe = Probe();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->initializeCalls, 1);
    EXPECT_TRUE(probe->initArgumentsAsExpected);
    EXPECT_EQ(std::u16string(probe->initNamespace), uR"(root\ZEL)");  // as created, not as connected
    ComPtr<IWbemClassObject> object;
    ASSERT_EQ(services_->GetObject(Bstr(uR"(Test_Dyn.Name="a")"), 0, nullptr, &object, nullptr), S_OK);
    objects.clear();
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &objects), WBEM_S_FALSE);
    EXPECT_EQ(probe->initializeCalls, 1);
    objects.clear();
    ASSERT_EQ(Enum(u"Test_Partial", 0, &objects), WBEM_E_FAILED);
    EXPECT_EQ(probe->initializeCalls, 2);  // another class, another provider object
}

TEST_F(Providers, LoadFailures)
{
    struct Case {
        const char16_t* cls;
        HRESULT expected;
    } cases[] = {
        {u"Test_BadInit", WBEM_E_PROVIDER_LOAD_FAILURE},      // its init sink reports failure
        {u"Test_Missing", WBEM_E_PROVIDER_LOAD_FAILURE},      // its CLSID is not in HKCR
        {u"Test_Unregistered", WBEM_E_PROVIDER_NOT_FOUND},    // no __Win32Provider of that name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.cls));
        Objects objects;
        EXPECT_EQ(Enum(c.cls, 0, &objects), c.expected);
        ComPtr<IEnumWbemClassObject> results;
        EXPECT_EQ(services_->CreateInstanceEnum(Bstr(c.cls), 0, nullptr, &results), c.expected);
    }
}

TEST_F(Providers, NestedQueryRunsInlineOnTheProvidersThread)
{
    Objects objects;
    ASSERT_EQ(Enum(u"Test_Nested", 0, &objects), WBEM_S_FALSE);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(Text(objects[0], u"Count"), u"2");  // b and c have Value > 1
    TestProbe* probe = Probe();
    ASSERT_NE(probe, nullptr);
    std::lock_guard lock(probe->lock);
    EXPECT_EQ(probe->nestedThread, probe->dynThread);
}

TEST_F(Providers, NestedQueriesNeverWaitForAFreeWorker)
{
    // More clients than workers, each in a provider that queries WMI under its lock.
    std::vector<std::thread> clients;
    std::atomic<int> succeeded{0};
    for (size_t i = 0; i < kxplat::wmi::WorkerPool::kMaxWorkers + 4; ++i)
        clients.emplace_back([&] {
            Objects objects;
            if (Enum(u"Test_Nested", 0, &objects) == WBEM_S_FALSE && objects.size() == 1 &&
                Text(objects[0], u"Count") == u"2")
                ++succeeded;
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(succeeded, static_cast<int>(kxplat::wmi::WorkerPool::kMaxWorkers + 4));
}

TEST_F(Providers, ShutdownReleasesProvidersAndUnloadsTheModule)
{
    Objects objects;
    ASSERT_EQ(Enum(u"Test_Base", 0, &objects), WBEM_S_FALSE);
    objects.clear();
    ASSERT_NE(GetModuleHandleW(u"KxTestProv"), nullptr);
    CoFreeUnusedLibraries();  // the service still holds its provider
    ASSERT_NE(GetModuleHandleW(u"KxTestProv"), nullptr);
    kxplat::ShutdownWmiService();
    EXPECT_EQ(GetModuleHandleW(u"KxTestProv"), nullptr);

    // The next request starts the service again, with a new provider.
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &objects), WBEM_S_FALSE);
    EXPECT_EQ(objects.size(), 3u);
    ASSERT_NE(Probe(), nullptr);
    EXPECT_EQ(Probe()->initializeCalls, 1);
}

std::filesystem::path g_childMachine;

TEST_F(Providers, ProcessExitReleasesProvidersBeforeTheModuleGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_childMachine = machine_.Folder();
    EXPECT_EXIT(
        {
            setenv("KXTEST_REPORT_UNLOAD", "1", 1);
            std::atexit([] { kxplat::DestroyMachine(g_childMachine); });  // runs after the service's own
            Objects objects;
            Enum(u"Test_Dyn", 0, &objects);
            std::exit(objects.size() == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "KxTestProv unloaded with 0 objects alive");
}

}  // namespace
}  // namespace kxtest
