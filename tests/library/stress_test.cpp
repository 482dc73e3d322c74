// The whole library under load: eight client threads in two processes (four here, four in a
// second run of this program) enumerate every class and fetch every instance they are given,
// while a third process (the kxwmi client, in shell mode) swaps the hardware between the
// demo server and a variant of it and moves the change counters. For a bounded time every
// request must end and succeed, every enumeration must hold distinct instances of one state
// of the hardware, and every retrieval must give the instance asked for or none.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "class_table.h"
#include "kxplat/machine.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/simulation.h"
#include "kxplat/utf8.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kxplat::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kThreadsPerProcess = 4;
constexpr auto kRequestBound = std::chrono::seconds(20);  // far above any request's time
constexpr auto kHangBound = std::chrono::seconds(120);    // only reached when something hangs
constexpr char kWorkerMachine[] = "KX_STRESS_MACHINE";
constexpr char kWorkerSeconds[] = "KX_STRESS_SECONDS";
constexpr char kCounterKey[] = "HKLM\\SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";

// How long the load lasts: about ten seconds, or KX_STRESS_SECONDS.
int LoadSeconds()
{
    const char* seconds = std::getenv(kWorkerSeconds);
    return seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 10;
}

// The two states of the hardware: the demo server, and the same with fan 5 gone and supply 2
// no longer metered. The element classes must show one of the two, never anything else.
const std::map<std::u16string, std::set<size_t>> kElementCounts = {
    {u"KX_WinNumericSensor", {6}}, {u"KX_WinFan", {5, 4}},      {u"KX_WinPowerSupply", {2}},
    {u"KX_WinPowerMeter", {2, 1}}, {u"KX_WinPlatformWatchdogService", {1}},
};

// The hardware in one of the two states: the demo server as it is, or changed.
std::string Hardware(bool changed)
{
    std::string mof = kxplat::ToUtf8(kxplat::DemoHardwareMof());
    if (changed)
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"FanIndex = 5; FanPresent = TRUE", "FanIndex = 5; FanPresent = FALSE"},
              {"PowerSupplyMilliPower = 192250", "PowerSupplyMilliPower = 0"}}) {
            const size_t at = mof.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                mof.replace(at, from.size(), to);
        }
    return mof;
}

ComPtr<IWbemServices> Connect()
{
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator))))
        return nullptr;
    ComPtr<IWbemServices> services;
    BSTR name = SysAllocString(u"root\\ZEL");
    locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(name);
    return services;
}

// What the client threads of one process found wrong, and whether they all ended.
struct Load {
    std::atomic<int> finished{0};
    std::atomic<long> requests{0};
    std::mutex lock;
    std::vector<std::string> faults;
    std::set<size_t> fanCounts;  // the states of the hardware seen

    void Fault(const std::string& what)
    {
        std::lock_guard guard(lock);
        if (faults.size() < 20)
            faults.push_back(what);
    }
};

void CheckedRequest(Load& load, const std::string& what, Clock::time_point started)
{
    ++load.requests;
    if (Clock::now() - started > kRequestBound)
        load.Fault(what + ": took longer than the bound");
}

// One client thread: the classes in turn from its own starting point, each enumerated and
// each of its instances fetched, until `stop`.
void Client(Load& load, int thread, Clock::time_point stop)
{
    ComPtr<IWbemServices> services = Connect();
    if (!services) {
        load.Fault("no connection");
        ++load.finished;
        return;
    }
    for (size_t i = static_cast<size_t>(thread) * 11; Clock::now() < stop; ++i) {
        const std::u16string cls = kClassRows[i % kClassCount].cimClass;
        const std::string name = kxplat::ToUtf8(cls);
        HRESULT hr = E_UNEXPECTED;
        auto started = Clock::now();
        kxtest::Instances instances = kxtest::ClientEnum(services, cls, &hr);
        CheckedRequest(load, "enum " + name, started);
        if (hr != WBEM_S_NO_ERROR) {
            load.Fault("enum " + name + ": " + std::to_string(hr));
            continue;
        }
        std::set<std::string> paths;
        for (const auto& instance : instances)
            paths.insert(kxtest::Value(instance, u"__PATH"));
        if (paths.size() != instances.size())
            load.Fault("enum " + name + ": two instances of one path");
        if (auto counts = kElementCounts.find(cls); counts != kElementCounts.end() && !counts->second.count(paths.size()))
            load.Fault("enum " + name + ": " + std::to_string(paths.size()) + " instances, a state of no hardware");
        if (cls == u"KX_WinFan") {
            std::lock_guard guard(load.lock);
            load.fanCounts.insert(paths.size());
        }
        for (const std::string& path : paths) {
            started = Clock::now();
            ComPtr<IWbemClassObject> got = kxtest::ClientGet(services, kxplat::FromUtf8(path), &hr);
            CheckedRequest(load, "get " + path, started);
            // Gone since the enumeration is no fault; another instance or an error is.
            if (hr == WBEM_E_NOT_FOUND)
                continue;
            if (hr != WBEM_S_NO_ERROR)
                load.Fault("get " + path + ": " + std::to_string(hr));
            else if (kxtest::Value(got, u"__PATH") != path)
                load.Fault("get " + path + " gave " + kxtest::Value(got, u"__PATH"));
        }
    }
    ++load.finished;
}

// Runs the client threads of this process and waits for them, or ends the process when one
// hangs (a hung thread cannot be joined).
void RunClients(Load& load, Clock::time_point stop)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerProcess; ++t)
        threads.emplace_back(Client, std::ref(load), t, stop);
    const auto deadline = stop + kHangBound;
    while (load.finished < kThreadsPerProcess && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (load.finished < kThreadsPerProcess) {
        std::fprintf(stderr, "client requests still running after the bound\n");
        std::_Exit(3);
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child process: `argv` with the environment of this one, without KXWMI_MACHINE, plus
// `extra`; its standard input `input` (a pipe's reading end) or none, its output to `output`.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extra, int input, const fs::path& output)
{
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "KXWMI_MACHINE=", 14))
            env.emplace_back(*e);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&files, input, 0);
    else
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &files, nullptr, Pointers(argv).data(), Pointers(env).data());
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

std::string Text(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The second client process: a run of this program in which only this test runs.
TEST(Stress, ClientProcess)
{
    const char* folder = std::getenv(kWorkerMachine);
    if (!folder)
        GTEST_SKIP() << "run by Stress.EveryClassFromTwoProcessesWhileTheHardwareChanges";
    ASSERT_EQ(kxplat::OpenMachine(folder), 0u);
    Load load;
    RunClients(load, Clock::now() + std::chrono::seconds(LoadSeconds()));
    EXPECT_EQ(load.faults, std::vector<std::string>{});
    EXPECT_GT(load.requests.load(), 0);
}

TEST(Stress, EveryClassFromTwoProcessesWhileTheHardwareChanges)
{
    kxtest::SystemMachine machine;
    const fs::path a = machine.Folder() / "a.mof", b = machine.Folder() / "b.mof";
    std::ofstream(a) << Hardware(false);
    std::ofstream(b) << Hardware(true);

    // The third process, fed over a pipe: the hardware swapped, then the counters moved.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t changer = Spawn({KXWMI_BINARY, "--machine", machine.Folder().string(), "shell"}, {}, pipeEnds[0],
                                machine.Folder() / "changer.out");
    close(pipeEnds[0]);
    ASSERT_GT(changer, 0);
    const pid_t other = Spawn({"/proc/self/exe", "--gtest_filter=Stress.ClientProcess"},
                              {std::string(kWorkerMachine) + "=" + machine.Folder().string(),
                               std::string(kWorkerSeconds) + "=" + std::to_string(LoadSeconds())},
                              -1, machine.Folder() / "client.out");
    ASSERT_GT(other, 0);

    const auto stop = Clock::now() + std::chrono::seconds(LoadSeconds());
    std::thread changes([&] {
        FILE* shell = fdopen(pipeEnds[1], "w");
        for (DWORD round = 1; Clock::now() < stop; ++round) {
            std::fprintf(shell, "hardware load %s\n", (round % 2 ? b : a).c_str());
            for (const char* counter : {"KX_FanEvent", "KX_PowerSupplyEvent", "KX_SensorFailureEvent"})
                std::fprintf(shell, "reg add %s /v %s /t REG_DWORD /d %u /volatile /f\n", kCounterKey, counter, round);
            std::fflush(shell);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        std::fprintf(shell, "exit\n");
        std::fclose(shell);
    });

    Load load;
    RunClients(load, stop);
    changes.join();
    int changerStatus = -1, otherStatus = -1;
    const auto deadline = Clock::now() + kHangBound;
    bool changerDone = false, otherDone = false;
    while (Clock::now() < deadline && !(changerDone && otherDone)) {
        changerDone = changerDone || waitpid(changer, &changerStatus, WNOHANG) == changer;
        otherDone = otherDone || waitpid(other, &otherStatus, WNOHANG) == other;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!changerDone)
        kill(changer, SIGKILL);
    if (!otherDone)
        kill(other, SIGKILL);
    EXPECT_EQ(load.faults, std::vector<std::string>{});
    EXPECT_GT(load.requests.load(), 0);
    EXPECT_EQ(load.fanCounts, (std::set<size_t>{4, 5})) << "both states of the hardware were seen";
    const std::string changerText = Text(machine.Folder() / "changer.out");
    EXPECT_TRUE(changerDone && WIFEXITED(changerStatus) && WEXITSTATUS(changerStatus) == 0) << changerText;
    EXPECT_EQ(changerText.find("kxwmi:"), std::string::npos) << "a change failed: " << changerText.substr(0, 2000);
    EXPECT_TRUE(otherDone && WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0)
        << Text(machine.Folder() / "client.out").substr(0, 4000);
}

}  // namespace
