// The provider frame over a small description of its own: what only a description the test
// controls can show (the order of the provider's two locks, a provider whose lock is private
// to each object, optional properties, the object path that follows from the keys, the one
// writable operation). The fans' tests cover the rest of the frame through a real provider.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kxplat/atl/atlcom.h"
#include "kxplat/comptr.h"
#include "kxplat/handleapi.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/synchapi.h"
#include "kxplat/utf8.h"
#include "provider_frame.h"
#include "record_list.h"
#include "support/served_machine.h"
#include "support/wmi_sinks.h"

namespace {

using kxplat::ComPtr;
using kxtest::Sink;
using kxtest::Value;

class CTestRecord {
public:
    static constexpr uint32_t kNoteBit = 0x1;
    std::u16string id;
    uint32_t size = 0;
    std::u16string note;
    uint32_t present = 0;

    const std::u16string& GetId() const { return id; }
    const uint32_t& GetSize() const { return size; }
    const std::u16string& GetNote() const { return note; }
    bool IsSet(uint32_t bits) const { return (present & bits) != 0; }
};

std::vector<CTestRecord> g_rows;
std::vector<std::string> g_events;

// Whether another thread finds the named provider lock taken.
bool HeldElsewhere(LPCWSTR name)
{
    bool held = false;
    std::thread probe([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (!mutex)
            return;
        const DWORD waited = WaitForSingleObject(mutex, 0);
        held = waited == WAIT_TIMEOUT;
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    probe.join();
    return held;
}

constexpr LPCWSTR kProviderMutex = u"Global\\wmi_KXSharedTestProv";

// A process-wide list that notes, at each lock and unlock, whether the provider's lock is held.
class CSharedTestList : public CRecordList<CSharedTestList, CTestRecord, RefreshForm::kEveryTime> {
public:
    CSharedTestList() : CRecordList(u"CSharedTestList") {}
    bool Collect(IWbemContext*)
    {
        m_records = g_rows;
        m_valid = true;
        return true;
    }
    bool Lock()
    {
        g_events.push_back(HeldElsewhere(kProviderMutex) ? "list locked, provider held" : "list locked alone");
        return CRecordList::Lock();
    }
    void Unlock()
    {
        CRecordList::Unlock();
        g_events.push_back(HeldElsewhere(kProviderMutex) ? "list unlocked, provider held" : "list unlocked alone");
    }
};
CSharedTestList g_sharedList;

class COwnTestList : public CRecordList<COwnTestList, CTestRecord, RefreshForm::kEveryTime> {
public:
    bool Collect(IWbemContext*)
    {
        m_records = g_rows;
        m_valid = true;
        return true;
    }
};

constexpr auto kTestProperties = std::tuple{
    Key(u"Id", &CTestRecord::GetId, PutStringProperty),
    Put(u"Size", &CTestRecord::GetSize, PutUInt32Property),
    Key(u"SystemName", kComputerName, PutStringProperty),
    Key(u"CreationClassName", Literal{u"KX_FrameTest"}, PutStringPropertyW),
    Optional(u"Note", &CTestRecord::GetNote, PutStringProperty, CTestRecord::kNoteBit),
};

struct SharedDescription {
    static constexpr ClassRow kRow = {u"CKXSharedTestProv", u"KX_FrameTest", u"", u"", u"", u"KXSharedTestProv",
                                      kxplat::MakeGuid("{6A3F0C51-0D0B-4E3C-9E6B-4F1C2B7A0001}")};
    using List = CSharedTestList;
    static CSharedTestList& Shared() { return g_sharedList; }
    static constexpr auto kProperties = kTestProperties;
};

// Unnamed: private to each object, and silent about retrievals by path. It takes writes.
struct OwnDescription {
    static constexpr ClassRow kRow = {u"CKXOwnTestProv", u"KX_FrameTest", u"", u"", u"", nullptr,
                                      kxplat::MakeGuid("{6A3F0C51-0D0B-4E3C-9E6B-4F1C2B7A0002}")};
    using List = COwnTestList;
    static constexpr auto kProperties = kTestProperties;
    static HRESULT PutInstance(CMutex& mutex, COwnTestList&, IWbemClassObject* instance, LONG flags, IWbemContext*,
                               IWbemObjectSink* sink)
    {
        if (!mutex.Lock())
            return WBEM_E_FAILED;
        g_events.push_back("put " + Value(instance, u"Id") + " flags " + std::to_string(flags));
        mutex.Unlock();
        sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr);
        return WBEM_S_NO_ERROR;
    }
};

class CKXSharedTestProv : public CKXProviderFrame<CKXSharedTestProv, SharedDescription> {};
class CKXOwnTestProv : public CKXProviderFrame<CKXOwnTestProv, OwnDescription> {};

static_assert(CKXSharedTestProv::kSharedList && !CKXOwnTestProv::kSharedList);
static_assert(CKXSharedTestProv::kComputerName, "a key holds the computer name");
static_assert(CKXOwnTestProv::kWritable && !CKXSharedTestProv::kWritable);
static_assert(CKXSharedTestProv::kLogsByPath && !CKXOwnTestProv::kLogsByPath);

constexpr char16_t kClassMof[] = uR"(
class KX_FrameTest
{
    [key] string Id;
    [key] string SystemName;
    [key] string CreationClassName;
    uint32 Size;
    string Note;
};
)";

class ProviderFrameTest : public ::testing::Test {
protected:
    ProviderFrameTest()
    {
        machine_.Compile(kClassMof, u"root\\ZEL");
        g_rows = {{u"a", 1, u"first", CTestRecord::kNoteBit}, {u"b", 2, u"unset", 0}};
        g_events.clear();
    }

    template <class Provider>
    ComPtr<IWbemServices> Make()
    {
        auto* object = new ATL::CComObjectNoLock<Provider>;
        ComPtr<IWbemServices> provider(static_cast<IWbemServices*>(object));
        ComPtr<IWbemProviderInit> init;
        EXPECT_EQ(provider.As(init), S_OK);
        auto sink = ComPtr<kxtest::InitSink>::Adopt(new kxtest::InitSink);
        std::u16string name = u"root\\ZEL";
        EXPECT_EQ(init->Initialize(nullptr, 0, name.data(), nullptr, ns_, nullptr, sink), WBEM_S_NO_ERROR);
        return provider;
    }

    static ComPtr<Sink> Enumerate(IWbemServices* provider, HRESULT expected = WBEM_S_NO_ERROR)
    {
        ComPtr<Sink> sink = Sink::Make();
        EXPECT_EQ(provider->CreateInstanceEnumAsync(ATL::CComBSTR(u"KX_FrameTest"), 0, nullptr, sink), expected);
        return sink;
    }

    static HRESULT Get(IWbemServices* provider, const std::u16string& path, ComPtr<Sink>& sink)
    {
        sink = Sink::Make();
        return provider->GetObjectAsync(ATL::CComBSTR(path.c_str()), 0, nullptr, sink);
    }

    static std::u16string Computer()
    {
        WCHAR name[256];
        DWORD size = 256;
        EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
        return std::u16string(name, size);
    }

    kxtest::ServedMachine machine_;
    ComPtr<IWbemServices> ns_ = machine_.Connect();
};

TEST_F(ProviderFrameTest, TheListLockIsTakenInsideTheProviderLockAndReleasedFirst)
{
    ComPtr<IWbemServices> provider = Make<CKXSharedTestProv>();
    Enumerate(provider);
    const std::vector<std::string> inside = {"list locked, provider held", "list unlocked, provider held"};
    EXPECT_EQ(g_events, inside);

    g_events.clear();
    ComPtr<Sink> sink;
    EXPECT_EQ(Get(provider, u"KX_FrameTest.CreationClassName=\"KX_FrameTest\",Id=\"a\",SystemName=\"" + Computer() + u"\"",
                  sink),
              WBEM_S_NO_ERROR);
    EXPECT_EQ(g_events, inside);
    EXPECT_FALSE(HeldElsewhere(kProviderMutex)) << "both are released at the end";
}

TEST_F(ProviderFrameTest, PropertiesArePutAsDeclaredAndOptionalOnesOnlyWhenSet)
{
    ComPtr<Sink> sink = Enumerate(Make<CKXSharedTestProv>());
    const kxtest::Objects all = sink->All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Value(all[0], u"Id") + " " + Value(all[0], u"Size") + " " + Value(all[0], u"Note") + " " +
                  Value(all[0], u"CreationClassName"),
              "a 1 first KX_FrameTest");
    EXPECT_EQ(Value(all[1], u"Note"), "null") << "its bit is not set";
    EXPECT_EQ(Value(all[1], u"SystemName"), kxplat::ToUtf8(Computer()));
}

TEST_F(ProviderFrameTest, TheRelativePathHasTheKeysInAlphabeticalOrder)
{
    InstanceContext context{u"host.example", u""};
    EXPECT_EQ(PropertySet<kTestProperties>::RelativePath(u"KX_FrameTest", g_rows[0], context),
              u"KX_FrameTest.CreationClassName=\"KX_FrameTest\",Id=\"a\",SystemName=\"host.example\"");
    static_assert(PropertySet<kTestProperties>::kKeyCount == 3);
}

TEST_F(ProviderFrameTest, APrivateLockAndOwnListServeEachObjectAloneAndRetrievalLogsNoResult)
{
    ComPtr<IWbemServices> first = Make<CKXOwnTestProv>(), second = Make<CKXOwnTestProv>();
    g_rows.pop_back();
    EXPECT_EQ(Enumerate(first)->All().size(), 1u);
    g_rows.push_back({u"c", 3, u"", 0});
    EXPECT_EQ(Enumerate(second)->All().size(), 2u) << "each object collects its own list";

    ComPtr<Sink> sink;
    EXPECT_EQ(Get(second, u"KX_FrameTest.CreationClassName=\"KX_FrameTest\",Id=\"c\",SystemName=\"nobody\"", sink),
              WBEM_E_NOT_FOUND);
    EXPECT_EQ(Get(second, u"KX_FrameTest.CreationClassName=\"KX_FrameTest\",Id=\"c\",SystemName=\"" + Computer() + u"\"",
                  sink),
              WBEM_S_NO_ERROR);
    ASSERT_EQ(sink->All().size(), 1u);
    EXPECT_EQ(Value(sink->All()[0], u"Size"), "3");
}

TEST_F(ProviderFrameTest, OnlyADescriptionWithAWriteTakesPutInstance)
{
    ComPtr<IWbemServices> own = Make<CKXOwnTestProv>(), shared = Make<CKXSharedTestProv>();
    ComPtr<Sink> listed = Enumerate(own);
    ComPtr<Sink> sink = Sink::Make();
    EXPECT_EQ(own->PutInstanceAsync(listed->All()[0], 0x20, nullptr, sink), WBEM_S_NO_ERROR);
    EXPECT_EQ(g_events, std::vector<std::string>{"put a flags 32"});
    EXPECT_EQ(sink->statuses, kxtest::kCompleted);

    sink = Sink::Make();
    EXPECT_EQ(shared->PutInstanceAsync(listed->All()[0], 0, nullptr, sink), WBEM_E_PROVIDER_NOT_CAPABLE);
    EXPECT_EQ(sink->statuses, kxtest::kNoStatus);
}

}  // namespace
