// KX_WinFan served end to end, and through it the provider frame that every provider shares:
// the instance cache and the change counter, failed collections and fills, retrieval by path
// and its key rules, the refusals and the log lines. Requests go through a client's
// IWbemServices, or straight to a provider object made from the loaded module where only
// that shows what the provider hands over (the same instance objects, each sink call).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "class_table.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/comptr.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/oleauto.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "kxplat/winreg.h"
#include "support/system_machine.h"
#include "support/wmi_sinks.h"

namespace {

using kxplat::ComPtr;
using kxtest::InitSink;
using kxtest::Sink;
using kxtest::SystemMachine;
using kxtest::Value;
using kxtest::kCompleted;
using kxtest::kFailedStatus;
using kxtest::kNoStatus;
using Statuses = kxtest::Statuses;
using Lines = std::vector<std::string>;
using kxtest::Objects;

constexpr LPCWSTR kFanEvent = u"KX_FanEvent";
constexpr CLSID kFanProv = kClassRows[ClassRowIndex(u"CKXFanProv")].clsid;
constexpr int kPutsPerFan = 14;  // every property FillInstance puts for a collected fan

constexpr const char* kWorking = "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40;";
constexpr const char* kFailed = "FanPresent = TRUE; FanPhysicallyFailed = TRUE; FanLocale = 0; FanSpeed = 0;";

// A hardware MOF of FanInfo objects, each a FanIndex and its other properties; a property
// left out has no value, so reading it fails.
std::u16string Hardware(const std::vector<std::pair<int, std::string>>& fans, const std::string& more = "")
{
    std::string mof = more;
    for (size_t i = 0; i < fans.size(); ++i)
        mof += "instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; FanIndex = " + std::to_string(fans[i].first) + "; " + fans[i].second + " };\n";
    return kxplat::FromUtf8(mof);
}

std::string Utf8(const char16_t* text, size_t size)
{
    return kxplat::ToUtf8(std::u16string_view(text, size));
}

template <class List>
Lines DeviceIDs(const List& objects)
{
    Lines ids;
    for (IWbemClassObject* object : objects)
        ids.push_back(Value(object, u"DeviceID"));
    return ids;
}

struct Request {
    HRESULT hr = E_UNEXPECTED;
    ComPtr<Sink> sink;
};

class FanTest : public ::testing::Test {
protected:
    ~FanTest() override
    {
        if (module_)
            FreeLibrary(module_);
    }

    // The common log writes Verbose lines from the next load of the library on.
    static void VerboseLog()
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvellan\\WBEM", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD level = 2;
        RegSetValueExW(key, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
        RegCloseKey(key);
    }

    // A new provider object from the library's class object, not initialised.
    ComPtr<IWbemServices> NewObject()
    {
        if (!module_)
            module_ = LoadLibraryW(u"KXWmiSensor.dll");
        EXPECT_NE(module_, nullptr);
        auto getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(GetProcAddress(module_, "DllGetClassObject"));
        ComPtr<IClassFactory> factory;
        ComPtr<IWbemServices> provider;
        if (!getClassObject || FAILED(getClassObject(kFanProv, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
            FAILED(factory->CreateInstance(nullptr, IID_IWbemServices, reinterpret_cast<void**>(&provider))))
            ADD_FAILURE() << "no provider object";
        return provider;
    }

    // Initialize as WMI calls it: the namespace name, the namespace, no context.
    static HRESULT Initialize(IWbemServices* provider, IWbemServices* ns, IWbemProviderInitSink* sink)
    {
        ComPtr<IWbemProviderInit> init;
        EXPECT_EQ(ComPtr<IWbemServices>(provider).As(init), S_OK);
        std::u16string name = u"root\\ZEL";
        return init ? init->Initialize(nullptr, 0, name.data(), nullptr, ns, nullptr, sink) : E_NOINTERFACE;
    }

    // A new provider object, initialised with the namespace root\ZEL.
    ComPtr<IWbemServices> NewProvider()
    {
        ComPtr<IWbemServices> provider = NewObject();
        auto initSink = ComPtr<InitSink>::Adopt(new InitSink);
        if (provider) {
            EXPECT_EQ(Initialize(provider, client_, initSink), WBEM_S_NO_ERROR);
            EXPECT_EQ(initSink->statuses, std::vector<LONG>{WBEM_S_INITIALIZED});
        }
        return provider;
    }

    static Request Enumerate(IWbemServices* provider)
    {
        Request r{E_UNEXPECTED, Sink::Make()};
        r.hr = provider->CreateInstanceEnumAsync(ATL::CComBSTR(u"KX_WinFan"), 0, nullptr, r.sink);
        return r;
    }

    // An enumeration once the list has read its counter. The list's first collection comes
    // before it reads the counter (it is not valid yet), so its next refresh collects once
    // more even when the counter stays; from then on an unchanged counter keeps the list.
    static Request Settled(IWbemServices* provider)
    {
        Enumerate(provider);
        return Enumerate(provider);
    }

    static Request Get(IWbemServices* provider, const std::u16string& path)
    {
        Request r{E_UNEXPECTED, Sink::Make()};
        r.hr = provider->GetObjectAsync(ATL::CComBSTR(path.c_str()), 0, nullptr, r.sink);
        return r;
    }

    // The instances of KX_WinFan as a client gets them; `hr` takes the result.
    std::vector<ComPtr<IWbemClassObject>> ClientEnum(HRESULT* hr = nullptr,
                                                     const std::u16string& wql = u"SELECT * FROM KX_WinFan")
    {
        std::vector<ComPtr<IWbemClassObject>> objects;
        ComPtr<IEnumWbemClassObject> results;
        HRESULT result =
            client_->ExecQuery(ATL::CComBSTR(u"WQL"), ATL::CComBSTR(wql.c_str()), 0, nullptr, &results);
        while (SUCCEEDED(result) && results) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            result = results->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &returned);
            if (returned == 0)
                break;
            objects.push_back(ComPtr<IWbemClassObject>::Adopt(object));
        }
        if (hr)
            *hr = result == WBEM_S_FALSE ? WBEM_S_NO_ERROR : result;
        else
            EXPECT_TRUE(SUCCEEDED(result)) << std::hex << result;
        return objects;
    }

    ComPtr<IWbemClassObject> ClientGet(const std::u16string& path, HRESULT* hr)
    {
        ComPtr<IWbemClassObject> object;
        *hr = client_->GetObject(ATL::CComBSTR(path.c_str()), 0, nullptr, &object, nullptr);
        return object;
    }

    static std::u16string ComputerName()
    {
        WCHAR name[256];
        DWORD size = 256;
        EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
        return std::u16string(name, size);
    }

    // The relative path of a fan's instance, its keys written out.
    static std::u16string FanPath(const std::u16string& deviceId)
    {
        return u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"" + deviceId +
               u"\",SystemCreationClassName=\"KX_WinComputerSystem\",SystemName=\"" + ComputerName() + u"\"";
    }

    // The provider's log lines written since the last call, without time stamps and module:
    // "[Information] CreateInstanceEnumAsync| Returning 5 instances".
    Lines NewFanLines()
    {
        std::ifstream in(machine_.Folder() / "drives/C/Windows/system32/wbem/logs/KXWBEMServer.log", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::u16string text(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        Lines lines;
        const std::u16string source = u"KXWmiSensor.DLL!CKXFanProv::";
        size_t count = 0;
        for (size_t at = 0, end; (end = text.find(u"\r\n", at)) != std::u16string::npos; at = end + 2) {
            const std::u16string line = text.substr(at, end - at);
            const size_t level = line.find(u" ["), from = line.find(source);
            if (level == std::u16string::npos || from == std::u16string::npos || count++ < seenLines_)
                continue;
            lines.push_back(Utf8(line.data() + level + 1, line.find(u"] ") + 2 - level - 1) +
                            Utf8(line.data() + from + source.size(), line.size() - from - source.size()));
        }
        seenLines_ = count;
        return lines;
    }

    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();

private:
    HMODULE module_ = nullptr;
    size_t seenLines_ = 0;
};

const Lines kDemoFans = {"Fan 1", "Fan 2", "Fan 3", "Fan 4", "Fan 5"};  // bay 6 is empty

TEST_F(FanTest, AnUnchangedCounterHandsOutTheCachedInstancesAgain)
{
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    Request collected = Enumerate(provider);
    ASSERT_EQ(collected.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(DeviceIDs(collected.sink->All()), kDemoFans);
    // The list reads the counter for the first time now, and so collects once more.
    Request first = Enumerate(provider);
    ASSERT_EQ(first.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(first.sink->indications.size(), 1u) << "one Indicate with every instance";
    EXPECT_EQ(DeviceIDs(first.sink->All()), kDemoFans);
    EXPECT_NE(first.sink->All()[0], collected.sink->All()[0]);
    EXPECT_EQ(first.sink->statuses, kCompleted);

    // The hardware changes without the counter moving, and no instance could be spawned: the
    // list is not collected again and the same objects are handed out.
    machine_.LoadHardware(Hardware({{9, kWorking}}));
    kxplat::testing::FailCall("IWbemClassObject::SpawnInstance", WBEM_E_OUT_OF_MEMORY, -1);
    Request second = Enumerate(provider);
    EXPECT_EQ(second.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(second.sink->indications.size(), 1u);
    EXPECT_EQ(second.sink->All(), first.sink->All());
    EXPECT_EQ(second.sink->statuses, kCompleted);
    EXPECT_EQ(kxplat::testing::FaultsFired("IWbemClassObject::SpawnInstance"), 0);
    kxplat::testing::ClearFaults();
    const std::string returning5 = "[Information] CreateInstanceEnumAsync| Returning 5 instances";
    EXPECT_EQ(NewFanLines(), (Lines{returning5, returning5, returning5})) << "and nothing at Verbose by default";

    // A second provider object has a cache of its own over the same, unchanged list.
    Request other = Enumerate(NewProvider());
    EXPECT_EQ(DeviceIDs(other.sink->All()), kDemoFans);
    EXPECT_NE(other.sink->All()[0], first.sink->All()[0]);

    // The counter moves: the list is collected and the cache rebuilt.
    SystemMachine::SetCounter(kFanEvent, 8);
    Request third = Enumerate(provider);
    EXPECT_EQ(third.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(DeviceIDs(third.sink->All()), Lines{"Fan 9"});
    NewFanLines();
    Request again = Enumerate(provider);
    EXPECT_EQ(again.sink->All(), third.sink->All());
    EXPECT_EQ(NewFanLines(), Lines{"[Information] CreateInstanceEnumAsync| Returning 1 instances"});
}

class CounterWithoutValue : public FanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CounterWithoutValue, EveryEnumerationCollectsAndRebuildsTheCache)
{
    if (GetParam())
        SystemMachine::SetCounter(kFanEvent, 0);
    else
        SystemMachine::DeleteCounter(kFanEvent);
    ComPtr<IWbemServices> provider = NewProvider();
    EXPECT_EQ(DeviceIDs(Enumerate(provider).sink->All()), kDemoFans);
    machine_.LoadHardware(Hardware({{9, kWorking}}));
    Request second = Enumerate(provider);
    EXPECT_EQ(DeviceIDs(second.sink->All()), Lines{"Fan 9"});
    Request third = Enumerate(provider);
    EXPECT_EQ(DeviceIDs(third.sink->All()), Lines{"Fan 9"});
    EXPECT_NE(third.sink->All(), second.sink->All()) << "spawned and filled again";
    // The client sees each change as well.
    machine_.LoadHardware(Hardware({{3, kWorking}, {4, kWorking}}));
    EXPECT_EQ(DeviceIDs(ClientEnum()), (Lines{"Fan 3", "Fan 4"}));
}

INSTANTIATE_TEST_SUITE_P(ZeroOrAbsent, CounterWithoutValue, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zero" : "Absent"; });

TEST_F(FanTest, AFailedCollectionFailsEveryRequestUntilOneSucceeds)
{
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    ASSERT_EQ(DeviceIDs(Settled(provider).sink->All()), kDemoFans);
    NewFanLines();
    // The second object's FanLocale cannot be read: no instance at all, not even the first.
    machine_.LoadHardware(Hardware({{1, kWorking}, {2, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanSpeed = 4;"}}));
    SystemMachine::SetCounter(kFanEvent, 8);
    Request e = Enumerate(provider);
    EXPECT_EQ(e.hr, WBEM_E_FAILED);
    EXPECT_TRUE(e.sink->indications.empty());
    EXPECT_EQ(e.sink->statuses, kFailedStatus);
    Request g = Get(provider, FanPath(u"Fan 1"));
    EXPECT_EQ(g.hr, WBEM_E_NOT_FOUND);
    EXPECT_TRUE(g.sink->indications.empty());
    EXPECT_EQ(g.sink->statuses, kNoStatus);
    EXPECT_EQ(NewFanLines(), (Lines{"[Error] CreateInstanceEnumAsync| Cannot return instances",
                                    "[Error] GetInstanceByPath| Cannot return instance by path"}));
    HRESULT hr = S_OK;
    EXPECT_TRUE(ClientEnum(&hr).empty());
    EXPECT_EQ(hr, WBEM_E_FAILED);

    // The list is invalid, so the next request collects again although the counter stayed;
    // once valid, the unchanged counter keeps it.
    machine_.LoadHardware(Hardware({{1, kWorking}, {2, kWorking}}));
    Request fixed = Enumerate(provider);
    EXPECT_EQ(fixed.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(DeviceIDs(fixed.sink->All()), (Lines{"Fan 1", "Fan 2"}));
    EXPECT_EQ(fixed.sink->statuses, kCompleted);
    machine_.LoadHardware(Hardware({{3, kWorking}}));
    EXPECT_EQ(DeviceIDs(ClientEnum()), (Lines{"Fan 1", "Fan 2"}));
    EXPECT_EQ(Enumerate(provider).sink->All(), fixed.sink->All());
}

// A valid list without records: success, no Indicate call, "Returning 0 instances".
TEST_F(FanTest, AnEmptyListIsASuccessWithNoInstances)
{
    struct Case {
        const char* name;
        std::u16string hardware;
    } cases[] = {
        {"no FanInfo objects", Hardware({})},
        {"the data store has no data",
         Hardware({{1, kWorking}}, "instance of DataStoreStatus { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; "
                                   "Active = TRUE; DataAvailable = FALSE; };\n")},
    };
    ComPtr<IWbemServices> provider = NewProvider();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_.LoadHardware(c.hardware);
        SystemMachine::SetCounter(kFanEvent, SystemMachine::Counter(kFanEvent) + 1);
        Request e = Enumerate(provider);
        EXPECT_EQ(e.hr, WBEM_S_NO_ERROR);
        EXPECT_TRUE(e.sink->indications.empty());
        EXPECT_EQ(e.sink->statuses, kCompleted);
        EXPECT_EQ(NewFanLines(), Lines{"[Information] CreateInstanceEnumAsync| Returning 0 instances"});
        EXPECT_TRUE(ClientEnum().empty());
        NewFanLines();  // the service's provider object writes its own lines
    }
}

struct ThirdRecordCase {
    const char* name;
    const char* fault;
    int skip;      // calls let through: those of the first two records
    HRESULT hr;    // the enumeration's result
    int fills;     // FillInstance calls made
};

void PrintTo(const ThirdRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThirdRecord : public FanTest, public ::testing::WithParamInterface<ThirdRecordCase> {};

TEST_P(ThirdRecord, FailingIndicatesNothingAndTheNextEnumerationStartsAgain)
{
    const ThirdRecordCase& c = GetParam();
    VerboseLog();
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    const Request settled = Settled(provider);  // holds its instances
    NewFanLines();
    SystemMachine::SetCounter(kFanEvent, 8);
    kxplat::testing::FailCall(c.fault, static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY), 1, c.skip);
    Request failed = Enumerate(provider);
    EXPECT_EQ(kxplat::testing::FaultsFired(c.fault), 1);
    EXPECT_EQ(failed.hr, c.hr);
    EXPECT_TRUE(failed.sink->indications.empty());
    EXPECT_EQ(failed.sink->statuses, (Statuses{{WBEM_STATUS_COMPLETE, c.hr}}));
    const std::string fill = "[Verbose] FillInstance| Entering";
    Lines log = {"[Verbose] CreateInstanceEnumAsync| Entering"};
    log.insert(log.end(), static_cast<size_t>(c.fills), fill);
    log.push_back("[Error] CreateInstanceEnumAsync| Cannot return instances");
    EXPECT_EQ(NewFanLines(), log);

    // The counter did not move, so the list is kept (the new hardware is not seen), yet the
    // cache is built again from the first record.
    machine_.LoadHardware(Hardware({{9, kWorking}}));
    Request next = Enumerate(provider);
    EXPECT_EQ(next.hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(DeviceIDs(next.sink->All()), kDemoFans);
    EXPECT_NE(next.sink->All()[0], settled.sink->All()[0]);
    EXPECT_EQ(NewFanLines(), (Lines{"[Verbose] CreateInstanceEnumAsync| Entering", fill, fill, fill, fill, fill,
                                    "[Information] CreateInstanceEnumAsync| Returning 5 instances"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rebuild, ThirdRecord,
    ::testing::Values(ThirdRecordCase{"FillInstance", "IWbemClassObject::Put", 2 * kPutsPerFan, WBEM_E_FAILED, 3},
                      ThirdRecordCase{"SpawnInstance", "IWbemClassObject::SpawnInstance", 2, WBEM_E_OUT_OF_MEMORY, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FanTest, ALockThatCannotBeTakenFailsTheRequest)
{
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    kxplat::testing::FailCall("CreateMutexW", ERROR_ACCESS_DENIED, -1);
    Request e = Enumerate(provider);
    EXPECT_EQ(e.hr, WBEM_E_FAILED);
    EXPECT_TRUE(e.sink->indications.empty());
    EXPECT_EQ(e.sink->statuses, kFailedStatus);
    Request g = Get(provider, FanPath(u"Fan 1"));
    EXPECT_EQ(g.hr, WBEM_E_FAILED);
    EXPECT_TRUE(g.sink->indications.empty());
    EXPECT_EQ(g.sink->statuses, kNoStatus);
    EXPECT_GT(kxplat::testing::FaultsFired("CreateMutexW"), 0);
    kxplat::testing::ClearFaults();
    EXPECT_EQ(DeviceIDs(Enumerate(provider).sink->All()), kDemoFans);
}

struct PathCase {
    const char* name;
    std::u16string path;
    HRESULT hr;
    bool viaClient = true;  // the service refuses keys the class lacks and merges repeated ones itself
};

// The key rules of retrieval by path, against the demo fans with the cache built.
TEST_F(FanTest, RetrievalByPathFollowsTheKeyRules)
{
    const std::u16string computer = ComputerName();
    const std::u16string system = u"SystemCreationClassName=\"KX_WinComputerSystem\"";
    const std::u16string name = u"SystemName=\"" + computer + u"\"";
    const std::u16string fan3 = FanPath(u"Fan 3");
    const PathCase cases[] = {
        {"its path", fan3, WBEM_S_NO_ERROR},
        {"the absolute path", u"\\\\KXSERVER\\root\\ZEL:" + fan3, WBEM_S_NO_ERROR},
        {"the class name in other case",
         u"kx_winfan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 3\"," + system + u"," + name, WBEM_S_NO_ERROR},
        {"key names in other case",
         u"KX_WinFan.creationclassname=\"KX_WinFan\",DEVICEID=\"Fan 3\",systemcreationclassname="
         u"\"KX_WinComputerSystem\",systemName=\"" + computer + u"\"",
         WBEM_S_NO_ERROR},
        {"keys in another order",
         u"KX_WinFan." + name + u",DeviceID=\"Fan 3\"," + system + u",CreationClassName=\"KX_WinFan\"",
         WBEM_S_NO_ERROR},
        {"a numeric key is ignored", fan3 + u",FanIndex=3", WBEM_S_NO_ERROR, false},
        {"a later key of the same name counts",
         u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 9\",DeviceID=\"Fan 3\"," + system + u"," + name,
         WBEM_S_NO_ERROR, false},
        {"a numeric value does not override",
         u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 3\",DeviceID=3," + system + u"," + name,
         WBEM_S_NO_ERROR, false},
        {"a DeviceID in other case", FanPath(u"fan 3"), WBEM_E_NOT_FOUND},
        {"a CreationClassName in other case",
         u"KX_WinFan.CreationClassName=\"kx_winfan\",DeviceID=\"Fan 3\"," + system + u"," + name, WBEM_E_NOT_FOUND},
        {"another system", u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 3\"," + system +
                               u",SystemName=\"elsewhere\"",
         WBEM_E_NOT_FOUND},
        {"a missing key", u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 3\"," + system, WBEM_E_NOT_FOUND},
        {"a numeric key stands for none",
         u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=3," + system + u"," + name, WBEM_E_NOT_FOUND},
        {"no such fan", FanPath(u"Fan 6"), WBEM_E_NOT_FOUND},
        {"another class", u"KX_Fan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 3\"," + system + u"," + name,
         WBEM_E_INVALID_PARAMETER, false},
        {"a class path", u"KX_WinFan", WBEM_E_INVALID_PARAMETER, false},
        {"no path", u"", WBEM_E_INVALID_PARAMETER, false},
        {"not a path", u"KX_WinFan.DeviceID=", WBEM_E_INVALID_PARAMETER, false},
    };
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    Request e = Settled(provider);
    ASSERT_EQ(DeviceIDs(e.sink->All()), kDemoFans);
    NewFanLines();
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = Get(provider, c.path);
        EXPECT_EQ(r.hr, c.hr);
        if (c.hr == WBEM_S_NO_ERROR) {
            EXPECT_EQ(r.sink->All(), Objects{e.sink->All()[2]}) << "the cached instance";
            EXPECT_EQ(r.sink->statuses, kCompleted);
            EXPECT_EQ(NewFanLines(), Lines{"[Information] GetInstanceByPath| Returning instance by path"});
        } else {
            EXPECT_TRUE(r.sink->indications.empty());
            EXPECT_EQ(r.sink->statuses, kNoStatus);
            EXPECT_EQ(NewFanLines(), c.hr == WBEM_E_NOT_FOUND
                                         ? Lines{"[Error] GetInstanceByPath| Cannot return instance by path"}
                                         : Lines{});
        }
    }

    // The same rules reach a client through the service.
    for (const PathCase& c : cases) {
        if (!c.viaClient)
            continue;
        SCOPED_TRACE(c.name);
        HRESULT hr = E_UNEXPECTED;
        ComPtr<IWbemClassObject> object = ClientGet(c.path, &hr);
        EXPECT_EQ(hr, c.hr);
        if (c.hr == WBEM_S_NO_ERROR && object) {
            EXPECT_EQ(Value(object, u"DeviceID"), "Fan 3");
        }
    }
    EXPECT_EQ(DeviceIDs(ClientEnum(nullptr, u"SELECT * FROM KX_WinFan WHERE DeviceID = 'Fan 3'")), Lines{"Fan 3"});
}

TEST_F(FanTest, RetrievalAfterTheCounterMovedFillsAFreshInstanceAndLeavesTheCache)
{
    SystemMachine::SetCounter(kFanEvent, 7);
    machine_.LoadHardware(Hardware({{1, kWorking}, {2, kFailed}}));
    ComPtr<IWbemServices> provider = NewProvider();
    const Request settled = Settled(provider);  // holds its instances
    const Objects cached = settled.sink->All();
    ASSERT_EQ(DeviceIDs(cached), (Lines{"Fan 1", "Fan 2"}));
    EXPECT_EQ(Get(provider, FanPath(u"Fan 2")).sink->All(), Objects{cached[1]});

    // Fan 2 is repaired and the counter moves; no enumeration comes in between.
    machine_.LoadHardware(Hardware({{1, kWorking}, {2, kWorking}}));
    SystemMachine::SetCounter(kFanEvent, 8);
    Request fresh = Get(provider, FanPath(u"Fan 2"));
    ASSERT_EQ(fresh.hr, WBEM_S_NO_ERROR);
    ASSERT_EQ(fresh.sink->All().size(), 1u);
    EXPECT_NE(fresh.sink->All()[0], cached[1]);
    EXPECT_EQ(Value(fresh.sink->All()[0], u"HealthState"), "5");
    EXPECT_EQ(Value(cached[1], u"HealthState"), "20") << "the cached instance is not filled again";
    Request again = Get(provider, FanPath(u"Fan 2"));
    EXPECT_NE(again.sink->All().at(0), fresh.sink->All()[0]) << "still not from the cache";

    // The next enumeration rebuilds the cache, and retrieval uses it again.
    const Objects rebuilt = Enumerate(provider).sink->All();
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_NE(rebuilt[1], cached[1]);
    EXPECT_EQ(Value(rebuilt[1], u"HealthState"), "5");
    EXPECT_EQ(Get(provider, FanPath(u"Fan 2")).sink->All(), Objects{rebuilt[1]});
}

TEST_F(FanTest, NullSinksAndRefusedOperations)
{
    VerboseLog();
    HRESULT got = E_UNEXPECTED;
    ComPtr<IWbemClassObject> instance = ClientGet(FanPath(u"Fan 1"), &got);
    ASSERT_EQ(got, WBEM_S_NO_ERROR);
    NewFanLines();  // the service's provider object
    ComPtr<IWbemServices> provider = NewProvider();
    EXPECT_EQ(NewFanLines(), Lines{"[Verbose] Initialize| Entering"});
    auto sink = Sink::Make();
    ATL::CComBSTR path(FanPath(u"Fan 1").c_str()), cls(u"KX_WinFan");
    struct Case {
        const char* name;
        HRESULT hr;
        Lines log;
    } cases[] = {
        {"CreateInstanceEnumAsync", provider->CreateInstanceEnumAsync(cls, 0, nullptr, nullptr),
         {"[Verbose] CreateInstanceEnumAsync| Entering"}},
        {"GetObjectAsync", provider->GetObjectAsync(path, 0, nullptr, nullptr), {"[Verbose] GetObjectAsync| Entering"}},
        {"PutInstanceAsync", provider->PutInstanceAsync(instance, 0, nullptr, sink), {"[Verbose] PutInstanceAsync| Entering"}},
        {"DeleteInstanceAsync", provider->DeleteInstanceAsync(path, 0, nullptr, sink),
         {"[Verbose] DeleteInstanceAsync| Entering"}},
        {"ExecQueryAsync",
         provider->ExecQueryAsync(ATL::CComBSTR(u"WQL"), ATL::CComBSTR(u"SELECT * FROM KX_WinFan"), 0, nullptr, sink),
         {"[Verbose] ExecQueryAsync| Entering"}},
        {"CreateInstanceEnum", provider->CreateInstanceEnum(cls, 0, nullptr, nullptr), {}},
        {"GetObject", provider->GetObject(path, 0, nullptr, nullptr, nullptr), {}},
        {"PutInstance", provider->PutInstance(instance, 0, nullptr, nullptr), {}},
        {"ExecMethodAsync", provider->ExecMethodAsync(path, ATL::CComBSTR(u"Reset"), 0, nullptr, nullptr, sink), {}},
    };
    const HRESULT expected[] = {WBEM_E_INVALID_PARAMETER, WBEM_E_INVALID_PARAMETER, WBEM_E_PROVIDER_NOT_CAPABLE,
                                WBEM_E_PROVIDER_NOT_CAPABLE, WBEM_E_NOT_SUPPORTED, WBEM_E_NOT_SUPPORTED,
                                WBEM_E_NOT_SUPPORTED, WBEM_E_NOT_SUPPORTED, WBEM_E_NOT_SUPPORTED};
    Lines log;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].hr, expected[i]) << cases[i].name;
        log.insert(log.end(), cases[i].log.begin(), cases[i].log.end());
    }
    EXPECT_TRUE(sink->indications.empty());
    EXPECT_EQ(sink->statuses, kNoStatus);
    EXPECT_EQ(NewFanLines(), log) << "no result line, no other line";

}

TEST_F(FanTest, AFailedInitializeDoesNotCallItsSink)
{
    VerboseLog();
    struct Case {
        const char* name;
        bool ns, sink;
        const char* fault;
        HRESULT hr;
    } cases[] = {
        {"no namespace", false, true, nullptr, WBEM_E_INVALID_PARAMETER},
        {"no init sink", true, false, nullptr, WBEM_E_INVALID_PARAMETER},
        {"the class cannot be read", true, true, "IWbemServices::GetObject", WBEM_E_FAILED},
        {"no path parser", true, true, "CoGetClassObject", WBEM_E_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IWbemServices> provider = NewObject();
        auto initSink = ComPtr<InitSink>::Adopt(new InitSink);
        if (c.fault)
            kxplat::testing::FailCall(c.fault, static_cast<DWORD>(REGDB_E_CLASSNOTREG));
        EXPECT_EQ(Initialize(provider, c.ns ? client_.Get() : nullptr, c.sink ? initSink.Get() : nullptr), c.hr);
        kxplat::testing::ClearFaults();
        EXPECT_TRUE(initSink->statuses.empty());
        EXPECT_EQ(NewFanLines(), Lines{"[Verbose] Initialize| Entering"});
    }
}

// WMI never asks an object it has not initialised; should anything else, it is served nothing.
TEST_F(FanTest, AnObjectNotInitialisedServesNothing)
{
    ComPtr<IWbemServices> provider = NewObject();
    Request e = Enumerate(provider);
    EXPECT_EQ(e.hr, WBEM_E_FAILED);
    EXPECT_TRUE(e.sink->indications.empty());
    EXPECT_EQ(e.sink->statuses, kFailedStatus);
    Request g = Get(provider, FanPath(u"Fan 1"));
    EXPECT_EQ(g.hr, WBEM_E_INVALID_PARAMETER);
    EXPECT_TRUE(g.sink->indications.empty());
    EXPECT_EQ(g.sink->statuses, kNoStatus);
}

// A sink that fails Indicate: enumeration gives that failure, retrieval succeeds anyway.
TEST_F(FanTest, AFailingIndicateIsTheResultOfEnumerationNotOfRetrieval)
{
    ComPtr<IWbemServices> provider = NewProvider();
    auto sink = Sink::Make();
    sink->indicateResult = WBEM_E_CALL_CANCELLED;
    EXPECT_EQ(provider->CreateInstanceEnumAsync(ATL::CComBSTR(u"KX_WinFan"), 0, nullptr, sink), WBEM_E_CALL_CANCELLED);
    EXPECT_EQ(sink->statuses, (Statuses{{WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED}}));
    EXPECT_EQ(NewFanLines(), Lines{"[Information] CreateInstanceEnumAsync| Returning 5 instances"});
    sink = Sink::Make();
    sink->indicateResult = WBEM_E_CALL_CANCELLED;
    EXPECT_EQ(provider->GetObjectAsync(ATL::CComBSTR(FanPath(u"Fan 1").c_str()), 0, nullptr, sink), WBEM_S_NO_ERROR);
    EXPECT_EQ(sink->indications.size(), 1u);
    EXPECT_EQ(sink->statuses, kCompleted);
}

// Retrieval that cannot hand out an instance: without a computer name it fails before the
// locks; a fresh instance that cannot be spawned or filled is not found.
TEST_F(FanTest, RetrievalFailures)
{
    struct Case {
        const char* name;
        const char* fault;
        DWORD error;  // as the call reports it
        HRESULT hr;
        Lines log;
    } cases[] = {
        {"no computer name", "GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, WBEM_E_FAILED, {}},
        {"no instance spawned", "IWbemClassObject::SpawnInstance", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY),
         WBEM_E_NOT_FOUND, {"[Error] GetInstanceByPath| Cannot return instance by path"}},
        {"the instance not filled", "IWbemClassObject::Put", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY),
         WBEM_E_NOT_FOUND, {"[Error] GetInstanceByPath| Cannot return instance by path"}},
    };
    const std::u16string path = FanPath(u"Fan 1");
    ComPtr<IWbemServices> provider = NewProvider();
    // Without a counter every refresh collects, so each retrieval fills a fresh instance.
    ASSERT_EQ(Enumerate(provider).hr, WBEM_S_NO_ERROR);
    NewFanLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxplat::testing::FailCall(c.fault, c.error, -1);
        Request r = Get(provider, path);
        kxplat::testing::ClearFaults();
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_TRUE(r.sink->indications.empty());
        EXPECT_EQ(r.sink->statuses, kNoStatus);
        EXPECT_EQ(NewFanLines(), c.log);
    }
}

TEST_F(FanTest, TheOperationsWriteEnteringAtVerbose)
{
    VerboseLog();
    SystemMachine::SetCounter(kFanEvent, 7);
    ComPtr<IWbemServices> provider = NewProvider();
    ASSERT_EQ(Enumerate(provider).hr, WBEM_S_NO_ERROR);
    ASSERT_EQ(Get(provider, FanPath(u"Fan 1")).hr, WBEM_S_NO_ERROR);  // the list reads its counter: a fresh fill
    ASSERT_EQ(Enumerate(provider).hr, WBEM_S_NO_ERROR);
    ASSERT_EQ(Get(provider, FanPath(u"Fan 1")).hr, WBEM_S_NO_ERROR);  // from the cache
    const std::string fill = "[Verbose] FillInstance| Entering";
    const Lines enumeration = {"[Verbose] CreateInstanceEnumAsync| Entering", fill, fill, fill, fill, fill,
                               "[Information] CreateInstanceEnumAsync| Returning 5 instances"};
    const std::string getObject = "[Verbose] GetObjectAsync| Entering", byPath = "[Verbose] GetInstanceByPath| Entering",
                      returning = "[Information] GetInstanceByPath| Returning instance by path";
    Lines expected = {"[Verbose] Initialize| Entering"};
    expected.insert(expected.end(), enumeration.begin(), enumeration.end());
    expected.insert(expected.end(), {getObject, byPath, fill, returning});
    expected.insert(expected.end(), enumeration.begin(), enumeration.end());
    expected.insert(expected.end(), {getObject, byPath, returning});
    EXPECT_EQ(NewFanLines(), expected);
}

// What a client sees of each kind of fan.
TEST_F(FanTest, EachFanAsTheDriverReportsIt)
{
    machine_.LoadHardware(Hardware({
        {1, kWorking},
        {2, "FanPresent = FALSE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40;"},
        {3, "FanPresent = TRUE; FanPhysicallyFailed = TRUE; FanLocale = 15; FanSpeed = 0;"},
        {4, "FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 30; FanSpeed = 255;"},
        {5, "FanPresent = TRUE; FanPhysicallyFailed = TRUE; FanLocale = 0; FanSpeed = 12;"},  // failed, still turning
    }));
    const LPCWSTR properties[] = {u"DeviceID",    u"Caption",        u"Name",          u"ElementName",
                                  u"FanType",     u"HealthState",    u"ActiveCooling", u"VariableSpeed",
                                  u"OperationalStatus", u"StatusDescriptions", u"Description", u"CreationClassName",
                                  u"SystemCreationClassName", u"SystemName", u"Availability", u"Status"};
    const std::string system = "KX_WinFan | KX_WinComputerSystem | " + kxplat::ToUtf8(ComputerName()) + " | null | null";
    const Lines expected = {
        "Fan 1 | Fan 1 | Fan 1 | Fan 1 | 2 | 5 | TRUE | TRUE | {2} | {Fan is operating properly} | "
        "Fan 1 provides cooling for System board.  Fan is operating properly. | " + system,
        "Fan 3 | Fan 3 | Fan 3 | Fan 3 | 31 | 20 | TRUE | FALSE | {6} | {Fan has failed} | "
        "Fan 3 provides cooling for Software-defined.  Fan has failed. | " + system,
        "Fan 4 | Fan 4 | Fan 4 | Fan 4 | 0 | 5 | TRUE | TRUE | {2} | {Fan is operating properly} | "
        "Fan 4 provides cooling for Unknown.  Fan is operating properly. | " + system,
        "Fan 5 | Fan 5 | Fan 5 | Fan 5 | 2 | 20 | TRUE | TRUE | {6} | {Fan has failed} | "
        "Fan 5 provides cooling for System board.  Fan has failed. | " + system,
    };
    Lines seen;
    for (const ComPtr<IWbemClassObject>& fan : ClientEnum()) {
        std::string text;
        for (LPCWSTR property : properties)
            text += (text.empty() ? "" : " | ") + Value(fan, property);
        seen.push_back(text);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(FanTest, TwoFansWithOneIndexGiveTwoInstancesAndRetrievalTheFirst)
{
    machine_.LoadHardware(Hardware({{5, kFailed}, {5, kWorking}}));
    std::vector<ComPtr<IWbemClassObject>> fans = ClientEnum();
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(Value(fans[0], u"__RELPATH"), Value(fans[1], u"__RELPATH"));
    HRESULT hr = E_UNEXPECTED;
    ComPtr<IWbemClassObject> got = ClientGet(FanPath(u"Fan 5"), &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(Value(got, u"HealthState"), "20");
    EXPECT_EQ(Value(got, u"VariableSpeed"), "FALSE");
}

}  // namespace
