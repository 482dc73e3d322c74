// A cold `kxwmi enum KX_WinFan` on an initialised machine (a process of its own each time, as
// a user runs it) against the floor of a cold start: a small C program that reads a few sysfs
// files and prints them (cold_floor). Both run in the same process, one after the other.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
    for (auto _ : state)
        if (machine.Enum() != 0) {
            state.SkipWithError("kxwmi failed");
            break;
        }
}
BENCHMARK(BM_ColdEnumFan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FloorColdSysfsReader(benchmark::State& state)
{
    for (auto _ : state)
        if (RunQuietly({COLD_FLOOR_BINARY}) != 0) {
            state.SkipWithError("cold_floor failed");
            break;
        }
}
BENCHMARK(BM_FloorColdSysfsReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
