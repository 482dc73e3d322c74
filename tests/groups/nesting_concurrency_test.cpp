// Every class the library serves, enumerated at once by eight threads of this process and by
// another process (the kxwmi client, in shell mode) for a bounded time. Without change
// counters every list collects on every request, so the memberships and the element
// capacities keep asking root\ZEL for the library's own sets, fans, supplies and capacities
// while they hold their locks, and the named provider locks are contended across both
// processes. Every request must end, and succeed, well within the bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "class_table.h"
#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

extern char** environ;

namespace {

using kxplat::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr auto kLoad = std::chrono::seconds(2);
constexpr auto kBound = std::chrono::seconds(90);  // only reached when something hangs
constexpr int kShellRounds = 3;

// The classes of the class table that the installed library serves in root\ZEL.
std::vector<std::u16string> ServedClasses(IWbemServices* services)
{
    std::vector<std::u16string> served;
    for (const ClassRow& row : kClassRows) {
        BSTR name = SysAllocString(row.cimClass);
        ComPtr<IWbemClassObject> cls;
        if (SUCCEEDED(services->GetObject(name, 0, nullptr, &cls, nullptr)))
            served.emplace_back(row.cimClass);
        SysFreeString(name);
    }
    return served;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

TEST(NestingConcurrency, EveryClassAtOnceFromTwoProcessesEndsWithinTheBound)
{
    kxtest::SystemMachine machine;
    ComPtr<IWbemServices> client = machine.Connect();
    const std::vector<std::u16string> classes = ServedClasses(client);
    ASSERT_GE(classes.size(), 20u);

    // The other process: rounds of one enumeration of every class.
    const std::filesystem::path script = machine.Folder() / "enumerations.txt",
                                output = machine.Folder() / "shell.out";
    {
        std::ofstream out(script);
        for (int round = 0; round < kShellRounds; ++round)
            for (const std::u16string& cls : classes)
                out << "enum " << kxplat::ToUtf8(cls) << "\n";
        out << "exit\n";
    }
    std::vector<std::string> argv = {KXWMI_BINARY, "--machine", machine.Folder().string(), "shell"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "KXWMI_MACHINE=", 14))
            env.emplace_back(*e);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, output.c_str(), O_WRONLY | O_APPEND, 0600);
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, argv[0].c_str(), &files, nullptr, Pointers(argv).data(), Pointers(env).data()), 0);
    posix_spawn_file_actions_destroy(&files);

    // This process: each thread runs through the classes from its own starting point.
    std::atomic<int> finished{0}, requests{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::atomic<int>> at(kThreads);
    const auto stop = Clock::now() + kLoad;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ComPtr<IWbemServices> services = machine.Connect();
            for (size_t i = static_cast<size_t>(t); Clock::now() < stop; ++i) {
                const size_t which = i % classes.size();
                at[static_cast<size_t>(t)] = static_cast<int>(which);
                HRESULT hr = E_UNEXPECTED;
                kxtest::ClientEnum(services, classes[which], &hr);
                ++requests;
                if (hr != WBEM_S_NO_ERROR) {
                    std::lock_guard lock(failuresLock);
                    failures.push_back(kxplat::ToUtf8(classes[which]) + ": " + std::to_string(hr));
                }
            }
            ++finished;
        });

    // A hang cannot be joined: it is reported, and the test process ends there.
    const auto deadline = Clock::now() + kBound;
    int shellStatus = -1;
    bool shellDone = false;
    while (Clock::now() < deadline && (finished < kThreads || !shellDone)) {
        if (!shellDone && waitpid(shell, &shellStatus, WNOHANG) == shell)
            shellDone = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (finished < kThreads || !shellDone) {
        std::string report = "requests still running after the bound:";
        for (int t = 0; t < kThreads; ++t)
            report += " thread " + std::to_string(t) + " at " + kxplat::ToUtf8(classes[static_cast<size_t>(at[t])]) + ";";
        if (!shellDone)
            report += " the other process has not ended";
        std::fprintf(stderr, "%s\n", report.c_str());
        kill(shell, SIGKILL);
        std::_Exit(3);
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_GE(requests.load(), kThreads);
    std::ifstream shellOutput(output);
    const std::string shellText{std::istreambuf_iterator<char>(shellOutput), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(WIFEXITED(shellStatus) && WEXITSTATUS(shellStatus) == 0) << shellText.substr(0, 2000);
    EXPECT_EQ(shellText.find("kxwmi:"), std::string::npos) << "an enumeration of the other process failed";
    EXPECT_NE(shellText.find("__CLASS = KX_WinMemberOfCoolingRedundancy"), std::string::npos);
}

}  // namespace
