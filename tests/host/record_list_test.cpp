#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "host_fixture.h"
#include "kxplat/handleapi.h"
#include "kxplat/synchapi.h"
#include "kxplat/testing.h"
#include "path_pair.h"
#include "record_list.h"

namespace {

using kxplat::testing::FailCall;
using kxplat::testing::FaultsFired;

void SetCounterValue(LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Moves a counter as the components outside the system do.
void SetCounter(LPCWSTR name, DWORD value) { SetCounterValue(name, REG_DWORD, &value, sizeof value); }

void DeleteCounter(LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// A list whose collections the test scripts: each one leaves a single record, its own
// ordinal, and fails while `failing` is set. Lock and Unlock hide the shape's so that a
// list refreshing this one as its source shows when it holds the lock.
template <RefreshForm F, ListLayout L = DefaultLayout(F)>
class ScriptedList : public CRecordList<ScriptedList<F, L>, int, F, L> {
    using Base = CRecordList<ScriptedList<F, L>, int, F, L>;

public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    explicit ScriptedList(LPCWSTR mutexName = nullptr) : Base(mutexName) {}

    bool Collect(IWbemContext*)
    {
        this->m_records.assign(1, ++collects);
        this->m_valid = !failing;
        return this->m_valid;
    }

    bool Lock()
    {
        const bool held = Base::Lock();
        locked += held;
        return held;
    }
    void Unlock()
    {
        --locked;
        Base::Unlock();
    }

    void SetGeneration(uint32_t generation) { this->m_generation = generation; }

    int collects = 0;
    bool failing = false;
    int locked = 0;
};

using FanList = ScriptedList<RefreshForm::kCounterDriven>;

// A list derived from a FanList: it copies the source's records, and must do so under
// the source's lock. It follows its own counter so that the test moves the two apart.
template <RefreshForm F, ListLayout L = DefaultLayout(F)>
class CopyList : public CRecordList<CopyList<F, L>, int, F, L> {
    using Base = CRecordList<CopyList<F, L>, int, F, L>;

public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    explicit CopyList(LPCWSTR mutexName = nullptr) : Base(mutexName) {}

    inline static FanList* source = nullptr;
    static FanList& Source() { return *source; }

    bool Collect(IWbemContext*)
    {
        EXPECT_GT(source->locked, 0) << "the source is read under its lock";
        ++collects;
        this->m_records.clear();
        for (size_t i = 0; i < source->GetCount(); ++i)
            this->m_records.push_back(source->GetAt(i));
        this->m_valid = true;
        return true;
    }

    int collects = 0;
};

class RecordList : public ::testing::Test {
protected:
    void SetUp() override
    {
        CopyList<RefreshForm::kCounterDriven>::source = &fans_;
        CopyList<RefreshForm::kBuildOnce>::source = &fans_;
        CopyList<RefreshForm::kBuildOnce, ListLayout::kCounterDriven>::source = &fans_;
    }

    kxtest::TempMachine machine_;
    FanList fans_;
};

TEST_F(RecordList, CounterDrivenCollectsOnceUntilTheCounterMoves)
{
    FanList list;
    EXPECT_EQ(list.GetCount(), 0u);
    FailCall("RegCreateKeyExW", ERROR_ACCESS_DENIED, -1);
    EXPECT_EQ(list.Refresh(nullptr), 2u) << "a list never collected collects";
    EXPECT_EQ(FaultsFired("RegCreateKeyExW"), 0) << "and does not read the counter";
    kxplat::testing::ClearFaults();

    SetCounter(kFanEvent, 7);
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "a counter not seen before";
    EXPECT_EQ(list.collects, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.Refresh(nullptr), 3u);
    EXPECT_EQ(list.collects, 2) << "an unchanged counter collects nothing";

    uint32_t cached = 3;
    EXPECT_FALSE(list.IsChanged(nullptr, cached));
    EXPECT_EQ(cached, 3u);
    cached = 0;
    EXPECT_TRUE(list.IsChanged(nullptr, cached)) << "any other cached value";
    EXPECT_EQ(cached, 3u);

    SetCounter(kFanEvent, 8);
    EXPECT_TRUE(list.IsChanged(nullptr, cached));
    EXPECT_EQ(cached, 4u);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0), 3) << "the records of the last collection";

    SetCounter(kFanEvent, 7);
    EXPECT_EQ(list.Refresh(nullptr), 5u) << "any move counts, also back to an older value";

    // The key is volatile: it holds no persistent subkey.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, u"Persistent", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                              nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    RegCloseKey(key);
}

TEST_F(RecordList, CounterDrivenCreatesTheCounterKeyWhenMissing)
{
    FanList list;
    list.Refresh(nullptr);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
        << "not opened while the list was never collected";
    list.Refresh(nullptr);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A counter that reads as 0 makes every refresh collect: the generation moves each time.
TEST_F(RecordList, CounterThatReadsAsZeroCollectsEveryTime)
{
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"absent", [] { DeleteCounter(kFanEvent); }},
        {"zero", [] { SetCounter(kFanEvent, 0); }},
        {"wider than a DWORD", [] {
             const uint64_t wide = 9;
             SetCounterValue(kFanEvent, REG_QWORD, &wide, sizeof wide);
         }},
        {"key not openable", [] {
             SetCounter(kFanEvent, 5);
             FailCall("RegCreateKeyExW", ERROR_ACCESS_DENIED, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FanList list;
        c.arrange();
        EXPECT_EQ(list.Refresh(nullptr), 2u);
        EXPECT_EQ(list.Refresh(nullptr), 3u);
        EXPECT_EQ(list.Refresh(nullptr), 4u);
        EXPECT_EQ(list.collects, 3);
        kxplat::testing::ClearFaults();
    }
}

TEST_F(RecordList, CounterOfAnotherTypeCountsWhenItFitsFourBytes)
{
    FanList list;
    list.Refresh(nullptr);
    const BYTE two[4] = {2, 0, 0, 0};
    SetCounterValue(kFanEvent, REG_BINARY, two, sizeof two);
    EXPECT_EQ(list.Refresh(nullptr), 3u);
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "four bytes of any type are the counter";
}

TEST_F(RecordList, FailedCollectionGivesZeroAndCollectsAgainWhateverTheCounter)
{
    SetCounter(kFanEvent, 5);
    FanList list;
    EXPECT_EQ(list.Refresh(nullptr), 2u);
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "counter 5 seen";
    EXPECT_EQ(list.Refresh(nullptr), 3u);

    SetCounter(kFanEvent, 6);
    list.failing = true;
    EXPECT_EQ(list.Refresh(nullptr), 0u);
    EXPECT_EQ(list.Refresh(nullptr), 0u) << "the counter is not read while the list is invalid";
    EXPECT_EQ(list.collects, 4);

    list.failing = false;
    EXPECT_EQ(list.Refresh(nullptr), 2u) << "counter unchanged, yet collected: 0 steps to 2";
    EXPECT_EQ(list.Refresh(nullptr), 2u) << "6 was remembered by the failed collection";
    EXPECT_EQ(list.collects, 5);
}

TEST_F(RecordList, GenerationStepWrapsToTwo)
{
    const struct {
        uint32_t before, after;
    } steps[] = {{0, 2}, {1, 2}, {2, 3}, {0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 2}};
    for (const auto& s : steps) {
        ScriptedList<RefreshForm::kEveryTime> list;
        list.SetGeneration(s.before);
        EXPECT_EQ(list.Refresh(nullptr), s.after) << s.before;
    }
}

TEST_F(RecordList, EveryTimeFormCollectsOnEveryRefresh)
{
    SetCounter(kFanEvent, 3);
    ScriptedList<RefreshForm::kEveryTime> list;
    uint32_t cached = 0;
    EXPECT_TRUE(list.IsChanged(nullptr, cached));
    EXPECT_TRUE(list.IsChanged(nullptr, cached));
    EXPECT_EQ(cached, 3u);
    list.failing = true;
    EXPECT_EQ(list.Refresh(nullptr), 0u);
    list.failing = false;
    EXPECT_EQ(list.Refresh(nullptr), 2u);
    EXPECT_EQ(list.collects, 4);
}

TEST_F(RecordList, DerivedListRefreshesItsSourceUnderTheSourceLock)
{
    SetCounter(kFanEvent, 1);
    SetCounter(kPowerSupplyEvent, 1);
    CopyList<RefreshForm::kCounterDriven> list;
    EXPECT_EQ(list.Refresh(nullptr), 2u);
    EXPECT_EQ(fans_.collects, 1);
    EXPECT_EQ(fans_.locked, 0) << "released";
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "its own counter seen";
    EXPECT_EQ(fans_.collects, 2) << "the source saw its counter too";

    SetCounter(kFanEvent, 2);
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "only its own counter counts";
    EXPECT_EQ(fans_.collects, 2) << "the source is not refreshed while the own counter stands";

    SetCounter(kPowerSupplyEvent, 2);
    EXPECT_EQ(list.Refresh(nullptr), 4u);
    EXPECT_EQ(fans_.collects, 3);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0), 3);
}

TEST_F(RecordList, DerivedListKeepsItsRowsWhenTheSourceFails)
{
    SetCounter(kFanEvent, 1);
    SetCounter(kPowerSupplyEvent, 1);
    CopyList<RefreshForm::kCounterDriven> list;
    list.Refresh(nullptr);
    EXPECT_EQ(list.Refresh(nullptr), 3u);

    SetCounter(kFanEvent, 2);
    SetCounter(kPowerSupplyEvent, 2);
    fans_.failing = true;
    EXPECT_EQ(list.Refresh(nullptr), 3u) << "generation and rows kept";
    EXPECT_EQ(list.collects, 2);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0), 2) << "stale rows, as intended";
    const int sourceCollects = fans_.collects;
    EXPECT_EQ(list.Refresh(nullptr), 3u);
    EXPECT_EQ(fans_.collects, sourceCollects) << "the counter was stored: the source is not asked again";

    fans_.failing = false;
    SetCounter(kPowerSupplyEvent, 3);
    EXPECT_EQ(list.Refresh(nullptr), 4u);
}

TEST_F(RecordList, BuildOnceCollectsOnceForTheLifeOfTheList)
{
    CopyList<RefreshForm::kBuildOnce> list;
    uint32_t cached = 0;
    EXPECT_TRUE(list.IsChanged(nullptr, cached));
    EXPECT_EQ(cached, 2u);
    SetCounter(kFanEvent, 4);
    SetCounter(kPowerSupplyEvent, 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(list.IsChanged(nullptr, cached));
    EXPECT_EQ(list.collects, 1);
    EXPECT_EQ(fans_.collects, 1) << "its source is not even refreshed";

    ScriptedList<RefreshForm::kBuildOnce> plain;
    plain.failing = true;
    EXPECT_EQ(plain.Refresh(nullptr), 0u);
    plain.failing = false;
    EXPECT_EQ(plain.Refresh(nullptr), 2u) << "collected again after a failure";
    EXPECT_EQ(plain.Refresh(nullptr), 2u);
    EXPECT_EQ(plain.collects, 2);
}

// Whatever its layout and form, a derived list whose source fails before it was ever built
// answers 0: a failure, not "nothing there".
TEST_F(RecordList, DerivedListWhoseSourceFailsBeforeItsFirstBuildAnswersZero)
{
    SetCounter(kPowerSupplyEvent, 1);
    fans_.failing = true;
    CopyList<RefreshForm::kBuildOnce> buildOnceLayout;
    CopyList<RefreshForm::kBuildOnce, ListLayout::kCounterDriven> counterLayout;
    CopyList<RefreshForm::kCounterDriven> counterDriven;
    EXPECT_EQ(buildOnceLayout.Refresh(nullptr), 0u);
    EXPECT_EQ(counterLayout.Refresh(nullptr), 0u);
    EXPECT_EQ(counterDriven.Refresh(nullptr), 0u);
    const int sourceCollects = fans_.collects;
    EXPECT_EQ(counterDriven.Refresh(nullptr), 0u);
    EXPECT_EQ(fans_.collects, sourceCollects + 1) << "not built: the source is asked again despite the counter";
    EXPECT_EQ(buildOnceLayout.collects + counterLayout.collects + counterDriven.collects, 0);
    fans_.failing = false;
    EXPECT_EQ(buildOnceLayout.Refresh(nullptr), 2u);
    EXPECT_EQ(counterLayout.Refresh(nullptr), 2u);
    EXPECT_EQ(counterDriven.Refresh(nullptr), 2u);
}

// A lock that cannot be taken fails the refresh and leaves the list as it was.
TEST_F(RecordList, LockThatCannotBeTakenTouchesNothing)
{
    ScriptedList<RefreshForm::kBuildOnce> own;
    FailCall("CreateMutexW", ERROR_ACCESS_DENIED);
    uint32_t cached = 9;
    EXPECT_FALSE(own.IsChanged(nullptr, cached));
    EXPECT_EQ(cached, 0u) << "the caller's cache is good for nothing";
    EXPECT_EQ(own.collects, 0);
    EXPECT_TRUE(own.IsChanged(nullptr, cached)) << "the mutex is created at the next lock";
    EXPECT_EQ(cached, 2u);

    CopyList<RefreshForm::kCounterDriven> derived;
    EXPECT_EQ(derived.Refresh(nullptr), 2u);
    FanList fresh;  // whose mutex is made at its first lock, which is made to fail
    CopyList<RefreshForm::kCounterDriven>::source = &fresh;
    SetCounter(kPowerSupplyEvent, 3);
    kxplat::testing::ClearFaults();
    FailCall("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(derived.Refresh(nullptr), 0u);
    EXPECT_EQ(FaultsFired("CreateMutexW"), 1);
    EXPECT_EQ(derived.collects, 1);
    EXPECT_EQ(fresh.collects, 0);
    EXPECT_EQ(derived.Refresh(nullptr), 3u) << "counter 3 was not taken for seen";
    EXPECT_EQ(derived.Refresh(nullptr), 3u);
    EXPECT_EQ(derived.collects, 2);

    ScriptedList<RefreshForm::kCounterDriven> shared;
    FailCall("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(shared.Lock());
    EXPECT_TRUE(shared.Lock());
    shared.Unlock();
}

TEST_F(RecordList, OnlyBuildOnceListsCreateTheirNamedMutex)
{
    const auto exists = [](LPCWSTR name) {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (h)
            CloseHandle(h);
        return h != nullptr;
    };
    ScriptedList<RefreshForm::kCounterDriven> embedded(u"CKXTestCounterList");
    ScriptedList<RefreshForm::kBuildOnce> buildOnce(u"CKXTestBuildOnceList");
    for (int i = 0; i < 2; ++i) {
        embedded.Refresh(nullptr);
        buildOnce.Refresh(nullptr);
    }
    EXPECT_FALSE(exists(u"Global\\wmi_CKXTestCounterList"));
    EXPECT_TRUE(exists(u"Global\\wmi_CKXTestBuildOnceList"));
}

class PairList : public CPathPairList<PairList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext*)
    {
        m_records.clear();
        m_valid = true;
        m_records.emplace_back(u"KX_A.Id=\"1\"", u"KX_B.Id=\"2\"");
        return true;
    }
};

TEST_F(RecordList, PathPairListHoldsCopiesOfBothEnds)
{
    PairList list;
    ASSERT_EQ(list.Refresh(nullptr), 2u);
    ASSERT_EQ(list.GetCount(), 1u);
    CPathPair copy = list.GetAt(0);
    EXPECT_EQ(copy.GetFirst(), u"KX_A.Id=\"1\"");
    EXPECT_EQ(copy.GetSecond(), u"KX_B.Id=\"2\"");
    list.Refresh(nullptr);
    EXPECT_EQ(copy, list.GetAt(0)) << "a copy outlives the rows it was taken from";
}

}  // namespace
