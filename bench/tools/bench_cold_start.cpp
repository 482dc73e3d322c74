// A cold `kxwmi enum KX_WinFan` on an initialised machine (a process of its own each time, as
// a user runs it) against two floors of a cold start: `sensors -j` (the hardware-health tool
// of the host, found on PATH; it may find no sensor and exit 1, which still is a whole start)
// and a small C program that reads a few sysfs files and prints them (cold_floor). All run
// in the same process. BM_ColdEnumFanToSensors runs the client and `sensors -j` in turns and
// gives the ratio of their times, so that the load of the machine weighs on both alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs `argv` with its output thrown away; its exit status, or -1.
int RunQuietly(std::vector<std::string> argv)
{
    std::vector<char*> p;
    for (std::string& s : argv)
        p.push_back(s.data());
    p.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, p[0], &files, nullptr, p.data(), environ) == 0 && waitpid(pid, &status, 0) == pid)
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&files);
    return status;
}

// The program `name` on PATH, or empty.
std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        at = end + 1;
    }
    return {};
}

// One `sensors -j`: true when it ran (0, or 1 for a host without sensors).
bool RunSensors(const std::string& sensors)
{
    int status = RunQuietly({sensors, "-j"});
    return status == 0 || status == 1;
}

// The path of `sensors`, or empty with the benchmark skipped.
std::string SensorsOrSkip(benchmark::State& state)
{
    std::string sensors = FindOnPath("sensors");
    if (sensors.empty())
        state.SkipWithError("no sensors on PATH (Debian package lm-sensors): no floor to measure");
    return sensors;
}

// Runs `once` each iteration; the first failure skips the benchmark with `failed`.
template <class Once>
void EachIteration(benchmark::State& state, Once once, const char* failed)
{
    for (auto _ : state)
        if (!once()) {
            state.SkipWithError(failed);
            break;
        }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A machine made with `kxwmi machine init` (which registers the library) and enumerated once,
// so that what follows starts from an initialised machine.
class Machine {
public:
    Machine()
    {
        std::string pattern = (fs::temp_directory_path() / "kxcold.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            folder_ = fs::path(pattern) / "machine";
        ok_ = !folder_.empty() && RunQuietly({KXWMI_BINARY, "machine", "init", folder_.string()}) == 0 &&
              Enum() == 0;
    }
    ~Machine()
    {
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_.parent_path(), ignored);
    }
    bool Ok() const { return ok_; }
    int Enum() const { return RunQuietly({KXWMI_BINARY, "--machine", folder_.string(), "enum", "KX_WinFan"}); }

private:
    fs::path folder_;
    bool ok_ = false;
};

void BM_ColdEnumFan(benchmark::State& state)
{
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no machine");
        return;
    }
    EachIteration(state, [&] { return machine.Enum() == 0; }, "kxwmi failed");
}
BENCHMARK(BM_ColdEnumFan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FloorColdSysfsReader(benchmark::State& state)
{
    EachIteration(state, [] { return RunQuietly({COLD_FLOOR_BINARY}) == 0; }, "cold_floor failed");
}
BENCHMARK(BM_FloorColdSysfsReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FloorSensorsJson(benchmark::State& state)
{
    const std::string sensors = SensorsOrSkip(state);
    if (sensors.empty())
        return;
    EachIteration(state, [&] { return RunSensors(sensors); }, "sensors -j failed");
}
BENCHMARK(BM_FloorSensorsJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One iteration is one cold enumeration and one `sensors -j`; "ratio" is the client's time over
// the floor's, "client_ms" and "floor_ms" each one's mean.
void BM_ColdEnumFanToSensors(benchmark::State& state)
{
    const std::string sensors = SensorsOrSkip(state);
    if (sensors.empty())
        return;
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no machine");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration client{}, floor{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        bool ok = machine.Enum() == 0;
        Clock::time_point t1 = Clock::now();
        ok = RunSensors(sensors) && ok;
        Clock::time_point t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("kxwmi or sensors -j failed");
            return;
        }
        client += t1 - t0;
        floor += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["client_ms"] = 1000 * Seconds(client) / n;
    state.counters["floor_ms"] = 1000 * Seconds(floor) / n;
    state.counters["ratio"] = Seconds(client) / Seconds(floor);
}
BENCHMARK(BM_ColdEnumFanToSensors)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
