#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/machine.h"
#include "kxplat/synchapi.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "support/temp_machine.h"

namespace {

using kxtest::ForkChild;
using kxtest::JoinChild;

constexpr DWORD E(long e)
{
    return static_cast<DWORD>(e);
}

// What another thread gets from one wait on `h`.
DWORD WaitOnOtherThread(HANDLE h, DWORD ms = 0)
{
    DWORD result = 0;
    std::thread([&] {
        result = WaitForSingleObject(h, ms);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
            ReleaseMutex(h);
    }).join();
    return result;
}

class Sync : public ::testing::Test {
protected:
    kxtest::TempMachine machine_;
};

TEST_F(Sync, NamedMutexMakesAForkedChildWaitUntilTheParentReleasesIt)
{
    HANDLE h = CreateMutexW(nullptr, TRUE, u"Global\\wmi_KXFanProv");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
    kxtest::Signal timedOut;
    pid_t child = ForkChild([&] {
        HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\wmi_KXFanProv");
        if (!mine || GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
        if (WaitForSingleObject(mine, 50) != WAIT_TIMEOUT)
            return 2;
        timedOut.Raise();
        if (WaitForSingleObject(mine, 10000) != WAIT_OBJECT_0)
            return 3;
        return ReleaseMutex(mine) ? 0 : 4;
    });
    ASSERT_TRUE(timedOut.Await(10000));
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(JoinChild(child), 0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Sync, UnnamedMutexesArePrivateToEachObject)
{
    HANDLE a = CreateMutexW(nullptr, TRUE, nullptr);
    HANDLE b = CreateMutexW(nullptr, FALSE, u"");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(WaitOnOtherThread(a), E(WAIT_TIMEOUT));
    EXPECT_EQ(WaitOnOtherThread(b), WAIT_OBJECT_0);
    // Nor does an unnamed mutex reach another process: a child's own is free.
    pid_t child = ForkChild([] {
        HANDLE c = CreateMutexW(nullptr, FALSE, nullptr);
        return c && WaitForSingleObject(c, 0) == WAIT_OBJECT_0 ? 0 : 1;
    });
    EXPECT_EQ(JoinChild(child), 0);
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Sync, OwnershipIsRecursivePerThreadAndOnlyTheOwnerReleases)
{
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Local\\recursive"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE h = CreateMutexW(nullptr, TRUE, name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);

        DWORD otherRelease = 0;
        std::thread([&] {
            otherRelease = ReleaseMutex(h) ? 0 : GetLastError();
        }).join();
        EXPECT_EQ(otherRelease, E(ERROR_NOT_OWNER));

        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_EQ(WaitOnOtherThread(h), E(WAIT_TIMEOUT));  // still held once
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_EQ(WaitOnOtherThread(h), WAIT_OBJECT_0);
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), E(ERROR_NOT_OWNER));
        CloseHandle(h);
    }
}

TEST_F(Sync, ATimedWaitOnAHeldMutexTimesOutNoSooner)
{
    HANDLE h = CreateMutexW(nullptr, TRUE, u"Global\\held");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitOnOtherThread(h, 40), E(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    CloseHandle(h);
}

TEST_F(Sync, AMutexWhoseOwnerThreadEndedIsAbandonedToTheNextWaiter)
{
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Global\\abandoned"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE h = CreateMutexW(nullptr, FALSE, name);
        std::thread([&] {
            WaitForSingleObject(h, INFINITE);
            WaitForSingleObject(h, INFINITE);
        }).join();
        EXPECT_EQ(WaitForSingleObject(h, 1000), WAIT_ABANDONED);
        // The caller owns it now, once, whatever depth the dead owner held.
        EXPECT_EQ(WaitOnOtherThread(h), E(WAIT_TIMEOUT));
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(h));
        CloseHandle(h);
    }
}

TEST_F(Sync, AMutexWhoseOwnerProcessDiedIsAbandonedToTheNextWaiter)
{
    HANDLE h = CreateMutexW(nullptr, FALSE, u"Global\\wmi_KXPowerMeterProv");
    pid_t child = ForkChild([] {
        HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\wmi_KXPowerMeterProv");
        return mine && WaitForSingleObject(mine, 1000) == WAIT_OBJECT_0 ? 0 : 1;  // exits holding it
    });
    EXPECT_EQ(JoinChild(child), 0);
    EXPECT_EQ(WaitForSingleObject(h, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST_F(Sync, ANamedObjectLivesWhileAnyLiveProcessHoldsAHandle)
{
    HANDLE h = CreateMutexW(nullptr, FALSE, u"Global\\lifetime");
    CloseHandle(h);
    h = CreateMutexW(nullptr, FALSE, u"Global\\lifetime");
    EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));  // the last close ended it
    HANDLE second = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\lifetime");
    ASSERT_NE(second, nullptr);
    CloseHandle(h);
    CloseHandle(CreateMutexW(nullptr, FALSE, u"Global\\lifetime"));
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));  // kept by the second handle
    CloseHandle(second);

    // A process that died holding the only handle (and the lock) does not keep the name.
    pid_t child = ForkChild([] {
        HANDLE mine = CreateMutexW(nullptr, TRUE, u"Global\\orphaned");
        return mine && GetLastError() == ERROR_SUCCESS ? 0 : 1;
    });
    EXPECT_EQ(JoinChild(child), 0);
    h = CreateMutexW(nullptr, FALSE, u"Global\\orphaned");
    EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST_F(Sync, ClosingTheLastHandleOfAMutexAnotherThreadOwnsIsSafe)
{
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Global\\closed-while-owned"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE h = CreateMutexW(nullptr, FALSE, name);
        kxtest::Signal owned, closed;
        std::thread owner([&] {
            WaitForSingleObject(h, INFINITE);
            owned.Raise();
            closed.Await();
            // Other robust mutexes of this thread still work after its held one lost its last handle.
            HANDLE other = CreateMutexW(nullptr, FALSE, nullptr);
            WaitForSingleObject(other, INFINITE);
            ReleaseMutex(other);
            CloseHandle(other);
        });
        ASSERT_TRUE(owned.Await());
        EXPECT_TRUE(CloseHandle(h));
        if (name) {
            HANDLE again = CreateMutexW(nullptr, FALSE, name);
            EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
            EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(again));
            CloseHandle(again);
        }
        closed.Raise();
        owner.join();
    }
}

TEST_F(Sync, NamesAreCaseSensitiveAndScopedByTheirPrefix)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        bool same;
    } cases[] = {
        {u"Global\\Name", u"Global\\Name", true},  {u"Global\\Name", u"Global\\NAME", false},
        {u"Local\\Name", u"Name", true},           {u"Global\\Name", u"Local\\Name", false},
        {u"Global\\C:WINDOWSSYSTEM32WBEMLOGSKXWBEMSERVER", u"Global\\C:WINDOWSSYSTEM32WBEMLOGSKXWBEMSERVER", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        HANDLE a = CreateMutexW(nullptr, FALSE, c.first);
        ASSERT_NE(a, nullptr);
        HANDLE b = CreateMutexW(nullptr, FALSE, c.second);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetLastError(), c.same ? E(ERROR_ALREADY_EXISTS) : E(ERROR_SUCCESS));
        CloseHandle(a);
        CloseHandle(b);
    }
}

TEST_F(Sync, BadNamesAndNamesOfAnotherTypeAreRefused)
{
    struct Case {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"Global\\a\\b", E(ERROR_BAD_PATHNAME)},
        {u"a\\b", E(ERROR_BAD_PATHNAME)},
        {u"global\\lower", E(ERROR_BAD_PATHNAME)},
        {u"Global\\", E(ERROR_INVALID_NAME)},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    std::u16string longName(MAX_PATH + 1, u'x');
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, longName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_FILENAME_EXCED_RANGE));

    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\typed");
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, u"typed");
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Global\\typed"), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"typed"), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\typed"), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\missing"), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(ReleaseMutex(semaphore));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseSemaphore(mutex, 1, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
    CloseHandle(semaphore);
}

TEST(SyncMachines, NamesAreScopedByTheMachineAndGoWithAReboot)
{
    HANDLE first;
    {
        kxtest::TempMachine a;
        first = CreateMutexW(nullptr, TRUE, u"Global\\scoped");
        ASSERT_NE(first, nullptr);
    }
    {
        kxtest::TempMachine b;
        HANDLE second = CreateMutexW(nullptr, FALSE, u"Global\\scoped");
        EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
        EXPECT_EQ(WaitOnOtherThread(second), WAIT_OBJECT_0);
        CloseHandle(second);

        HANDLE before = CreateSemaphoreW(nullptr, 0, 1, u"Global\\boot");
        ASSERT_EQ(kxplat::RebootMachine(), 0u);
        HANDLE after = CreateSemaphoreW(nullptr, 1, 1, u"Global\\boot");
        EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
        EXPECT_EQ(WaitForSingleObject(after, 0), WAIT_OBJECT_0);
        CloseHandle(before);
        CloseHandle(after);
    }
    EXPECT_TRUE(ReleaseMutex(first));  // the first machine's object outlives its machine while held
    CloseHandle(first);
}

TEST_F(Sync, SemaphoreCountsStayWithinTheirMaximum)
{
    HANDLE h = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), E(WAIT_TIMEOUT));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 30), E(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(h, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(h, 1, &previous));
    EXPECT_EQ(GetLastError(), E(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
    EXPECT_EQ(previous, 1);
    CloseHandle(h);

    for (auto [initial, maximum] : {std::pair{-1, 1}, {2, 1}, {0, 0}, {0, -1}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, u"Global\\bad"), nullptr);
        EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(Sync, AnExistingNamedSemaphoreKeepsItsCounts)
{
    HANDLE a = CreateSemaphoreW(nullptr, 0, 1, u"C:WINDOWSSYSTEM32WBEMLOGSKXWBEMS.LOG");
    EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
    HANDLE b = CreateSemaphoreW(nullptr, 5, 10, u"C:WINDOWSSYSTEM32WBEMLOGSKXWBEMS.LOG");
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), E(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseSemaphore(a, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(b, 1, nullptr));  // the maximum is still 1
    EXPECT_EQ(GetLastError(), E(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Sync, ASemaphoreReleasedInAnotherProcessWakesAWaiter)
{
    HANDLE h = CreateSemaphoreW(nullptr, 0, 1, u"Global\\crossing");
    kxtest::Signal ready;
    pid_t child = ForkChild([&] {
        HANDLE mine = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\crossing");
        ready.Raise();
        return mine && ReleaseSemaphore(mine, 1, nullptr) ? 0 : 1;
    });
    ASSERT_TRUE(ready.Await());
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(JoinChild(child), 0);

    // And a thread blocked without time-out wakes on a release from another thread.
    std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0); });
    EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
    waiter.join();
    CloseHandle(h);
}

TEST_F(Sync, AFullTableRefusesNewNamesUntilOneGoes)
{
    std::vector<HANDLE> handles;
    for (;;) {
        std::string name = "Local\\n" + std::to_string(handles.size());
        HANDLE h = CreateSemaphoreW(nullptr, 0, 1, std::u16string(name.begin(), name.end()).c_str());
        if (!h)
            break;
        handles.push_back(h);
        ASSERT_LT(handles.size(), 100000u);
    }
    EXPECT_EQ(GetLastError(), E(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_GE(handles.size(), 1000u);
    CloseHandle(handles.back());
    handles.pop_back();
    HANDLE again = CreateMutexW(nullptr, FALSE, u"Global\\one-more");
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    for (HANDLE h : handles)
        CloseHandle(h);
}

TEST_F(Sync, WaitingOnABadHandleFails)
{
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
    CloseHandle(h);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
}

TEST_F(Sync, InjectedFaultsFailTheChosenCall)
{
    kxplat::testing::FailCall("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\denied"), nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
    HANDLE h = CreateMutexW(nullptr, FALSE, u"Global\\denied");
    ASSERT_NE(h, nullptr);
    kxplat::testing::FailCall("WaitForSingleObject", ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    CloseHandle(h);
}

TEST_F(Sync, ANamedMutexServesAnyNumberOfProcessesAtOnce)
{
    constexpr int kChildren = 40;  // more than the 32 an object once had room for
    kxtest::Signal opened, release;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back(ForkChild([&] {
            HANDLE h = CreateMutexW(nullptr, FALSE, u"Global\\shared-by-many");
            if (!h)
                return 10;
            opened.Raise();
            // Generous waits: forty forks of a sanitizer build take a while.
            if (!release.Await(120000))
                return 11;
            if (WaitForSingleObject(h, 60000) != WAIT_OBJECT_0 || !ReleaseMutex(h))
                return 12;
            return CloseHandle(h) ? 0 : 13;
        }));
    int seen = 0;
    while (seen < kChildren && opened.Await(60000))
        ++seen;
    EXPECT_EQ(seen, kChildren);
    // The parent is one more holder, and the object is still the children's.
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\shared-by-many");
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));
    for (int i = 0; i < kChildren; ++i)
        release.Raise();
    for (pid_t child : children)
        EXPECT_EQ(JoinChild(child), 0);
    CloseHandle(mine);
}

// A table of kernel objects that no process of this build wrote is rebuilt (or refused), and the
// process that finds it keeps going: each case runs in a child that maps the table afresh.
TEST_F(Sync, ADamagedObjectTableIsRebuiltOrRefusedNeverFollowed)
{
    std::filesystem::path table = kxplat::testing::VolatileFolder() / "kernel-objects-v4";
    auto write = [&](const std::string& bytes) {
        std::ofstream out(table, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto patch = [&](size_t offset, const std::string& bytes) {
        std::fstream out(table, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    // Makes a few objects in a child, so that the table is a real one to damage.
    auto populate = [&] {
        std::filesystem::remove(table);
        return JoinChild(ForkChild([] {
            HANDLE a = CreateMutexW(nullptr, FALSE, u"Global\\a");
            HANDLE b = CreateSemaphoreW(nullptr, 1, 2, u"Local\\b");
            return a && b ? 0 : 1;
        }));
    };
    // In a fresh child: 0 when the table was rebuilt and works, 1 when it was refused as corrupt.
    auto useInChild = [&] {
        return JoinChild(ForkChild([] {
            HANDLE h = CreateMutexW(nullptr, TRUE, u"Global\\wmi_KXFanProv");
            if (!h)
                return GetLastError() == ERROR_FILE_CORRUPT ? 1 : 2;
            HANDLE again = CreateMutexW(nullptr, FALSE, u"Global\\wmi_KXFanProv");
            bool ok = again && GetLastError() == ERROR_ALREADY_EXISTS && ReleaseMutex(h);
            return ok ? 0 : 3;
        }));
    };
    std::mt19937 random(14);
    std::string noise(3 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    write(std::string(3 << 20, '\xff'));
    EXPECT_EQ(useInChild(), 0) << "all 0xFF";
    write(noise);
    EXPECT_EQ(useInChild(), 0) << "random bytes";
    write(noise.substr(0, 100));
    EXPECT_EQ(useInChild(), 0) << "100 bytes";

    // A table whose header is sound but whose counts or slots are not is refused.
    ASSERT_EQ(populate(), 0);
    patch(16, std::string(4, '\xff'));  // the count of slots in use
    EXPECT_EQ(useInChild(), 1) << "slot count";
    ASSERT_EQ(populate(), 0);
    patch(20, std::string(4, '\x7f'));  // the count of holder entries in use
    EXPECT_EQ(useInChild(), 1) << "holder count";
    ASSERT_EQ(populate(), 0);
    patch(4096, noise.substr(0, 8192));  // into the first slots
    int rc = useInChild();
    EXPECT_TRUE(rc == 0 || rc == 1) << "slots: " << rc;
    std::filesystem::remove(table);
}

}  // namespace
