// Provider hosting: activation through HKCR, Initialize as WMI calls it, one provider per
// class, load failures, a provider's nested query made while it holds its lock, and the
// module's unload at shutdown.
#include <cstdlib>
#include <thread>

#include "kxplat/libloaderapi.h"
#include "kxplat/machine.h"
#include "wmi/repo/repository.h"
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

// Registrations as a MOF may spell them: the provider is found by its name without regard to
// case, a registration's reference names it in any valid form, and the last registration that
// names it decides whether it gets queries (a query of its class reaches ExecQueryAsync).
TEST_F(Providers, RegistrationsAreMatchedByTheNameTheirReferenceGives)
{
    constexpr char16_t kRegistrations[] = uR"(
instance of __Win32Provider { Name = "KxRegA"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider=\"KXREGA\""; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "KxRegB"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "\\\\.\\root\\ZEL:__Win32Provider.Name='kxregb'"; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "KxRegC"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name=\"KxRegC\""; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider=\"KxRegC\""; };
instance of __Win32Provider { Name = "KxRegD"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider=\"KxRegD\""; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name=\"KxRegD\""; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "Kx'RegE"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name='Kx\\'RegE'"; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "KxRegF"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name=\"KxRegF2\""; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name=\"KxRegF"; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "-7"; CLSID = "{6C0B2F1E-7A3D-4C55-9E21-0D4B3A1F5001}"; };
instance of __InstanceProviderRegistration { Provider = "__Win32Provider.Name=-07"; QuerySupportLevels = {"WQL:UnarySelect"}; };
instance of __Win32Provider { Name = "KxRegBad"; CLSID = "{not a class id}"; };
[dynamic, provider("KxRegA")] class Test_RegA { [key] string Name; };
[dynamic, provider("kxREGa")] class Test_RegCase { [key] string Name; };
[dynamic, provider("KxRegB")] class Test_RegB { [key] string Name; };
[dynamic, provider("KxRegC")] class Test_RegC { [key] string Name; };
[dynamic, provider("KxRegD")] class Test_RegD { [key] string Name; };
[dynamic, provider("Kx'RegE")] class Test_RegE { [key] string Name; };
[dynamic, provider("KxRegF")] class Test_RegF { [key] string Name; };
[dynamic, provider("-7")] class Test_RegG { [key] string Name; };
[dynamic, provider("KxRegBad")] class Test_RegBad { [key] string Name; };
[dynamic, provider("KxReg")] class Test_RegNone { [key] string Name; };
)";
    kxplat::wmi::MofError error;
    ASSERT_EQ(kxplat::wmi::TheRepository().CompileMof(kRegistrations, "reg.mof", u"root\\ZEL", &error), S_OK) << error.text;
    // As another process finds them: read from the store, not as this one wrote them.
    services_.Reset();
    kxplat::ShutdownWmiService();
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    services_ = Connect(u"root\\ZEL");
    const struct {
        const char16_t* cls;
        bool querying;
    } cases[] = {
        {u"Test_RegA", true},      // the implied key, in other case
        {u"Test_RegCase", true},   // the class names the provider in other case
        {u"Test_RegB", true},      // a full path, single quotes
        {u"Test_RegC", false},     // the last registration decides
        {u"Test_RegD", true},
        {u"Test_RegE", true},      // a name the reference spells with an escape
        {u"Test_RegF", false},     // a longer name, and a reference that does not parse
        {u"Test_RegG", true},      // a number spelled otherwise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.cls));
        int before = Probe() ? Probe()->execQueryCalls.load() : 0;
        Objects objects;
        Query((u"SELECT * FROM " + std::u16string(c.cls)).c_str(), &objects);
        ASSERT_NE(Probe(), nullptr);
        EXPECT_EQ(Probe()->execQueryCalls - before, c.querying ? 1 : 0);
    }
    Objects objects;
    EXPECT_EQ(Enum(u"Test_RegBad", 0, &objects), WBEM_E_INVALID_PROVIDER_REGISTRATION);
    EXPECT_EQ(Enum(u"Test_RegNone", 0, &objects), WBEM_E_PROVIDER_NOT_FOUND);  // a prefix of names is no name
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
