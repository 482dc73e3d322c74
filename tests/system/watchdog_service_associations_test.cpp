// KX_WinWatchdogServiceAffectsElement, KX_WinHostedWatchdogService and
// KX_WinWatchdogServiceAvailableToElement: their rows and ends, their three starting states
// (no WLKInfo, one, several), how each follows the watchdog and CIM_RunningOS, and retrieval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class_table.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxplat::FromUtf8;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::ProviderEnum;
using kxtest::ProviderGet;
using kxtest::SystemMachine;
using kxtest::Value;

struct Association {
    const char16_t* className;
    CLSID clsid;
    const char16_t* first;   // the key put first
    const char16_t* second;
};
constexpr Association kAffects = {u"KX_WinWatchdogServiceAffectsElement",
                                  ClassRowOf(u"CKXWatchdogServiceAffectsElementProv").clsid, u"AffectedElement",
                                  u"AffectingElement"};
constexpr Association kHosted = {u"KX_WinHostedWatchdogService", ClassRowOf(u"CKXHostedWatchdogServiceProv").clsid,
                                 u"Antecedent", u"Dependent"};
constexpr Association kAvailable = {u"KX_WinWatchdogServiceAvailableToElement",
                                    ClassRowOf(u"CKXWatchdogServiceAvailableToEleProv").clsid, u"ServiceProvided",
                                    u"UserOfService"};
constexpr Association kAll[] = {kAffects, kHosted, kAvailable};

std::u16string Watchdogs(int count)
{
    std::string mof;
    for (int i = 0; i < count; ++i)
        mof += "instance of WLKInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; WLKIsEnabled = TRUE; WLKTimeOut = 10; };\n";
    return FromUtf8(mof);
}

// A string literal of MOF or of an object path: quotes and backslashes escaped.
std::u16string Quoted(const std::string& text)
{
    std::string quoted;
    for (char ch : text)
        quoted += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    return FromUtf8("\"" + quoted + "\"");
}

class WatchdogAssociationsTest : public ::testing::Test {
protected:
    ComPtr<IWbemServices> NewProvider(const Association& a) { return kxtest::NewProvider(a.clsid, client_); }

    std::string PathOf(const char16_t* className)
    {
        HRESULT hr = E_UNEXPECTED;
        kxtest::Instances all = ClientEnum(client_, className, &hr);
        EXPECT_EQ(all.size(), 1u) << kxplat::ToUtf8(className);
        return all.empty() ? std::string() : Value(all[0], u"__PATH");
    }

    // Removes every CIM_RunningOS, then adds `count` of them, each naming the operating system.
    void SetRunningOS(int count)
    {
        HRESULT hr = E_UNEXPECTED;
        for (const auto& running : ClientEnum(client_, u"CIM_RunningOS", &hr)) {
            BSTR path = SysAllocString(FromUtf8(Value(running, u"__PATH")).c_str());
            EXPECT_EQ(client_->DeleteInstance(path, 0, nullptr, nullptr), WBEM_S_NO_ERROR);
            SysFreeString(path);
        }
        for (int i = 0; i < count; ++i)
            machine_.Compile(u"instance of CIM_RunningOS { Antecedent = " +
                                 Quoted("\\\\.\\root\\ZEL:KX_WinOperatingSystem.Name=\"" + std::to_string(i) + "\"") +
                                 u"; Dependent = " + Quoted(system_) + u"; };",
                             u"root\\ZEL");
    }

    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
    std::string system_ = PathOf(u"KX_WinComputerSystem");
    std::string service_ = PathOf(u"KX_WinPlatformWatchdogService");
};

// On the demo server: the one row of each, with its two ends in the order of the class, every
// reference and every row fetchable.
TEST_F(WatchdogAssociationsTest, EachRowAndItsEnds)
{
    HRESULT hr = E_UNEXPECTED;
    const std::string os = Value(ClientEnum(client_, u"CIM_RunningOS", &hr).at(0), u"Antecedent");
    const struct {
        Association a;
        std::string first, second;
    } cases[] = {{kAffects, system_, service_}, {kHosted, system_, service_}, {kAvailable, service_, os}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.a.className));
        kxtest::Instances rows = ClientEnum(client_, c.a.className, &hr);
        ASSERT_EQ(hr, WBEM_S_NO_ERROR);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Value(rows[0], c.a.first), c.first);
        EXPECT_EQ(Value(rows[0], c.a.second), c.second);
        for (const char16_t* path : {u"__PATH", c.a.first, c.a.second}) {
            ClientGet(client_, FromUtf8(Value(rows[0], path)), &hr);
            EXPECT_EQ(hr, WBEM_S_NO_ERROR) << kxplat::ToUtf8(path);
        }
    }
    EXPECT_EQ(Value(ClientEnum(client_, kAffects.className, &hr).at(0), u"ElementEffects"), "{5}");
    EXPECT_EQ(Value(ClientEnum(client_, kAffects.className, &hr).at(0), u"OtherElementEffectsDescriptions"), "null");
}

// No WLKInfo: no service, no row, and no failure. One: a row each. Two or more: the watchdog
// list fails; the affects-element and hosted lists, starting at generation 1, answer with no
// row, the available-to-element list, starting at 0, fails.
TEST_F(WatchdogAssociationsTest, TheThreeStartingStates)
{
    const struct {
        int watchdogs;
        HRESULT affects, hosted, available;
        size_t rows;
    } cases[] = {
        {0, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, 0},
        {1, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, 1},
        {2, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, WBEM_E_FAILED, 0},
        {3, WBEM_S_NO_ERROR, WBEM_S_NO_ERROR, WBEM_E_FAILED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watchdogs);
        machine_.LoadHardware(Watchdogs(c.watchdogs));
        const HRESULT expected[] = {c.affects, c.hosted, c.available};
        for (size_t i = 0; i < std::size(kAll); ++i) {
            ComPtr<IWbemServices> provider = NewProvider(kAll[i]);
            kxtest::ProviderAnswer answer = ProviderEnum(provider, kAll[i].className);
            EXPECT_EQ(answer.hr, expected[i]) << kxplat::ToUtf8(kAll[i].className);
            EXPECT_EQ(answer.objects.size(), FAILED(expected[i]) ? 0 : c.rows) << kxplat::ToUtf8(kAll[i].className);
        }
    }
    // Still unbuilt, the available-to-element list tries again and succeeds.
    ComPtr<IWbemServices> available = NewProvider(kAvailable);
    EXPECT_EQ(ProviderEnum(available, kAvailable.className).hr, WBEM_E_FAILED);
    machine_.LoadHardware(Watchdogs(1));
    EXPECT_EQ(ProviderEnum(available, kAvailable.className).objects.size(), 1u);
}

// The affects-element row comes and goes with the watchdog (nothing sets its counter, so it
// collects at every request); the hosted and available-to-element rows stay as first built.
TEST_F(WatchdogAssociationsTest, OnlyTheAffectsElementRowFollowsTheWatchdog)
{
    ComPtr<IWbemServices> providers[] = {NewProvider(kAffects), NewProvider(kHosted), NewProvider(kAvailable)};
    for (size_t i = 0; i < std::size(kAll); ++i)
        EXPECT_EQ(ProviderEnum(providers[i], kAll[i].className).objects.size(), 1u);
    machine_.LoadHardware(Watchdogs(0));
    const size_t after[] = {0, 1, 1};
    for (size_t i = 0; i < std::size(kAll); ++i)
        EXPECT_EQ(ProviderEnum(providers[i], kAll[i].className).objects.size(), after[i])
            << kxplat::ToUtf8(kAll[i].className);
    EXPECT_EQ(ProviderEnum(NewProvider(kHosted), kHosted.className).objects.size(), 0u) << "a new object";
    machine_.LoadHardware(Watchdogs(1));
    EXPECT_EQ(ProviderEnum(providers[0], kAffects.className).objects.size(), 1u);
}

// None or several CIM_RunningOS name no operating system: no row, no failure, and the same
// provider object keeps that answer once there is one.
TEST_F(WatchdogAssociationsTest, OnlyASingleRunningOSNamesTheUser)
{
    for (int count : {0, 2}) {
        SCOPED_TRACE(count);
        SetRunningOS(count);
        ComPtr<IWbemServices> provider = NewProvider(kAvailable);
        kxtest::ProviderAnswer answer = ProviderEnum(provider, kAvailable.className);
        EXPECT_EQ(answer.hr, WBEM_S_NO_ERROR);
        EXPECT_TRUE(answer.objects.empty());
        SetRunningOS(1);
        EXPECT_TRUE(ProviderEnum(provider, kAvailable.className).objects.empty()) << "built once";
        kxtest::ProviderAnswer fresh = ProviderEnum(NewProvider(kAvailable), kAvailable.className);
        ASSERT_EQ(fresh.objects.size(), 1u);
        EXPECT_EQ(Value(fresh.objects[0], u"UserOfService"), "\\\\.\\root\\ZEL:KX_WinOperatingSystem.Name=\"0\"")
            << "the Antecedent as it stands";
    }
}

// A row is found by its two key paths exactly, ElementEffects aside.
TEST_F(WatchdogAssociationsTest, RetrievalMatchesBothKeysExactly)
{
    auto Path = [](const Association& a, const std::string& first, const std::string& second) {
        return std::u16string(a.className) + u"." + a.first + u"=" + Quoted(first) + u"," + a.second + u"=" +
               Quoted(second);
    };
    std::string lower = service_;
    lower.replace(lower.find("Wardlock"), 8, "wardlock");
    const struct {
        std::u16string path;
        HRESULT hr;
    } cases[] = {
        {Path(kAffects, system_, service_), WBEM_S_NO_ERROR},
        {Path(kAffects, system_, service_) + u",ElementEffects=7", WBEM_S_NO_ERROR},
        {Path(kAffects, system_, lower), WBEM_E_NOT_FOUND},
        {Path(kAffects, service_, system_), WBEM_E_NOT_FOUND},
        {Path(kHosted, system_, service_), WBEM_S_NO_ERROR},
        {Path(kHosted, system_, lower), WBEM_E_NOT_FOUND},
    };
    ComPtr<IWbemServices> affects = NewProvider(kAffects);
    ComPtr<IWbemServices> hosted = NewProvider(kHosted);
    for (const auto& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.path));
        kxtest::ProviderAnswer got = ProviderGet(c.path.starts_with(kAffects.className) ? affects : hosted, c.path);
        EXPECT_EQ(got.hr, c.hr);
        if (SUCCEEDED(c.hr) && got.objects.size() == 1 && c.path.starts_with(kAffects.className)) {
            EXPECT_EQ(Value(got.objects[0], u"ElementEffects"), "{5}");
        }
    }
}

// Without a computer name neither end can be had: the rows are not built, and the request
// fails rather than name an instance that cannot be fetched.
TEST_F(WatchdogAssociationsTest, NoComputerNameNoRows)
{
    for (const Association& a : kAll) {
        SCOPED_TRACE(kxplat::ToUtf8(a.className));
        ComPtr<IWbemServices> provider = NewProvider(a);
        HRESULT hr = E_UNEXPECTED;
        ClientEnum(client_, u"KX_WinPlatformWatchdogService", &hr);  // the watchdog list is built
        SystemMachine::SetCounter(kWLKStateChangedEvent, 1);
        ClientEnum(client_, u"KX_WinPlatformWatchdogService", &hr);
        kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, -1);
        kxtest::ProviderAnswer failed = ProviderEnum(provider, a.className);
        kxplat::testing::ClearFaults();
        EXPECT_EQ(failed.hr, WBEM_E_FAILED);
        EXPECT_TRUE(failed.objects.empty());
        EXPECT_EQ(ProviderEnum(provider, a.className).objects.size(), 1u) << "built at the next request";
        SystemMachine::DeleteCounter(kWLKStateChangedEvent);
    }
}

}  // namespace
