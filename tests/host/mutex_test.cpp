#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <poll.h>

#include "host_fixture.h"
#include "kxplat/testing.h"
#include "kxplat/testing_clock.h"
#include "mutex.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path ServerLogFile(const kxtest::TempMachine& m)
{
    return m.OnDriveC("Windows/system32/wbem/logs/kxwbems.log");
}

// Whether `lockIt` finishes within `wait` when run on another thread; the thread is
// always joined (the caller releases whatever blocks it).
class Attempt {
public:
    explicit Attempt(std::function<void()> lockIt) : thread_([this, f = std::move(lockIt)] {
        f();
        done_ = true;
    }) {}
    ~Attempt() { thread_.join(); }
    bool DoneWithin(std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return done_;
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(CMutex, OneNameIsOneLockAndUnnamedMutexesAreIndependent)
{
    kxtest::TempMachine machine;
    CMutex a, b, privateA, privateB;
    a.SetName(u"CKXFanProv");
    b.SetName(u"CKXFanProv");
    EXPECT_EQ(a.GetName(), u"Global\\wmi_CKXFanProv");

    ASSERT_TRUE(a.Lock());
    {
        Attempt other([&] {
            b.Lock();
            b.Unlock();
        });
        EXPECT_FALSE(other.DoneWithin(100ms)) << "a second holder of the name waits";
        a.Unlock();
        EXPECT_TRUE(other.DoneWithin(5000ms));
    }

    ASSERT_TRUE(privateA.Lock());
    {
        Attempt other([&] {
            privateB.Lock();
            privateB.Unlock();
        });
        EXPECT_TRUE(other.DoneWithin(5000ms)) << "unnamed mutexes never block each other";
    }
    privateA.Unlock();
}

TEST(CMutex, TheOwnerMayLockAgain)
{
    kxtest::TempMachine machine;
    CMutex m;
    m.SetName(u"Recursive");
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());
    m.Unlock();
    {
        CMutex other;
        other.SetName(u"Recursive");
        Attempt attempt([&] {
            other.Lock();
            other.Unlock();
        });
        EXPECT_FALSE(attempt.DoneWithin(100ms)) << "still held once";
        m.Unlock();
        EXPECT_TRUE(attempt.DoneWithin(5000ms));
    }
}

TEST(CMutex, ThreadsRacingToTheFirstLockShareOneMutex)
{
    kxtest::TempMachine machine;
    for (int round = 0; round < 20; ++round) {
        CMutex m;
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    m.Lock();
                    counter = counter + 1;
                    m.Unlock();
                }
            });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(counter, 8 * 500);
    }
}

TEST(CMutex, AChildProcessBlocksOnANameTheParentHolds)
{
    kxtest::TempMachine machine;
    CMutex held;
    held.SetName(u"CrossProcess");
    ASSERT_TRUE(held.Lock());

    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMutex mine;
        mine.SetName(u"CrossProcess");
        bool ok = mine.Lock();
        char c = ok ? 'L' : 'F';
        (void)!write(pipeFd[1], &c, 1);
        mine.Unlock();
        _exit(0);
    }
    close(pipeFd[1]);
    auto readWithin = [&](int ms) {
        pollfd p{pipeFd[0], POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return '\0';
        char c = 0;
        return read(pipeFd[0], &c, 1) == 1 ? c : '\0';
    };
    EXPECT_EQ(readWithin(200), '\0') << "the child must wait for the parent";
    held.Unlock();
    EXPECT_EQ(readWithin(10000), 'L');
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    close(pipeFd[0]);
}

TEST(CMutex, AnAbandonedMutexPassesToTheNextHolderAndIsLogged)
{
    kxtest::TempMachine machine;
    SYSTEMTIME t{2026, 3, 6, 7, 14, 5, 9, 42};
    kxplat::testing::SetFixedLocalTime(&t);

    // A holder thread that ends without unlocking.
    {
        CMutex dying;
        dying.SetName(u"Abandoned");
        std::thread([&] { dying.Lock(); }).join();
        CMutex next;
        next.SetName(u"Abandoned");
        EXPECT_TRUE(next.Lock());
        next.Unlock();
    }
    // A holder process that dies while this one has the mutex open too (with no other
    // handle the object would go with the dead process).
    CMutex next;
    next.SetName(u"AbandonedByProcess");
    ASSERT_TRUE(next.Create());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMutex dying;
        dying.SetName(u"AbandonedByProcess");
        dying.Lock();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(next.Lock());
    next.Unlock();

    std::string log = kxtest::ReadBytes(ServerLogFile(machine));
    const std::string prefix = " [03/07/2026 14:05:09:042] [Error] - Mutex::CreateSemaphore(Mutex) failed.  Last error:  ";
    EXPECT_EQ(log.find(prefix), 0u) << log;
    EXPECT_NE(log.find(prefix, 1), std::string::npos) << "both abandonments are logged";
    kxplat::testing::SetFixedLocalTime(nullptr);
}

TEST(CMutex, ACreationFailureIsLoggedRefusedAndRetried)
{
    kxtest::TempMachine machine;
    CMutex m;
    m.SetName(u"Denied");
    kxplat::testing::FailCall("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(m.Lock());
    std::string log = kxtest::ReadBytes(ServerLogFile(machine));
    EXPECT_NE(log.find("] [Error] - Mutex::CreateSemaphore(Mutex) failed.  Last error:  5\r\n"), std::string::npos) << log;
    EXPECT_TRUE(m.Lock()) << "the next Lock creates it";
    m.Unlock();
}

// The server log: filters and the size cut.
class ServerLog : public ::testing::Test {
protected:
    static constexpr LPCWSTR kKey = u"Software\\Orvellan\\WBEM\\ServerLOGGING";
    std::string Lines() const { return kxtest::ReadBytes(ServerLogFile(machine)); }
    kxtest::TempMachine machine;
};

TEST_F(ServerLog, TypeAndLevelFilterLinesOnlyWithAFileName)
{
    struct Case {
        bool fileName;
        DWORD level, type;
        bool info, error;
    } cases[] = {
        {true, 1, 7, true, true}, {true, 1, 4, false, true}, {true, 0, 7, false, false},
        {false, 0, 0, true, true},  // LEVEL and TYPE are read only with LOGFILENAME
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
        kxtest::SetDword(kKey, u"LEVEL", c.level);
        kxtest::SetDword(kKey, u"TYPE", c.type);
        if (c.fileName)
            kxtest::SetString(kKey, u"LOGFILENAME", u"C:\\Windows\\system32\\wbem\\logs\\kxwbems.log");
        std::filesystem::remove(ServerLogFile(machine));
        CServerLog log;
        log.SetPrefix(u"P::");
        ASSERT_EQ(log.Init(), 0u);
        log.LogInformation(u"info");
        log.LogError(u"error %d", 5);
        std::string lines = Lines();
        EXPECT_EQ(lines.find("] [Information] - P::info\r\n") != std::string::npos, c.info) << lines;
        EXPECT_EQ(lines.find("] [Error] - P::error 5\r\n") != std::string::npos, c.error) << lines;
    }
}

TEST_F(ServerLog, AFileOf200000BytesIsCutToItsLastWholeLines)
{
    CServerLog log;
    ASSERT_EQ(log.Init(), 0u);
    auto fill = [&](size_t size) {
        std::string content;
        for (int i = 0; content.size() < size; ++i)
            content += "line " + std::to_string(i) + " of the old log\r\n";
        content.resize(size);
        std::ofstream(ServerLogFile(machine), std::ios::binary | std::ios::trunc) << content;
        return content;
    };

    std::string below = fill(199999);
    log.LogError(u"new");
    EXPECT_EQ(Lines().substr(0, below.size()), below) << "199,999 bytes are not cut";

    std::string at = fill(200000);
    log.LogError(u"new");
    std::string after = Lines();
    size_t newLine = after.find(" [");
    ASSERT_NE(newLine, std::string::npos);
    EXPECT_LE(newLine, 100000u);
    EXPECT_EQ(after.substr(0, 5), "line ") << "starts at a line's beginning";
    EXPECT_EQ(at.substr(at.size() - newLine), after.substr(0, newLine)) << "the kept text is the old file's tail";
}

}  // namespace
