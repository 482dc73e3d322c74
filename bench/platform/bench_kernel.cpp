// Costs of the kernel calls the system makes on every lock and every log line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kxplat/handleapi.h"
#include "kxplat/synchapi.h"
#include "kxplat/winbase.h"
#include "support/temp_machine.h"

namespace {

// A provider's lock: uncontended wait and release of a named, machine-wide mutex.
void BM_NamedMutexWaitRelease(benchmark::State& state)
{
    kxtest::TempMachine machine;
    HANDLE h = CreateMutexW(nullptr, FALSE, u"Global\\wmi_KXFanProv");
    for (auto _ : state) {
        WaitForSingleObject(h, INFINITE);
        ReleaseMutex(h);
    }
    CloseHandle(h);
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_UnnamedMutexWaitRelease(benchmark::State& state)
{
    HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        WaitForSingleObject(h, INFINITE);
        ReleaseMutex(h);
    }
    CloseHandle(h);
}
BENCHMARK(BM_UnnamedMutexWaitRelease);

const std::u16string kLine = u"03/07/2026 14:05:09.042 [Verbose] KXWmiSensor.DLL!CKXFanProv::CreateInstanceEnumAsync| Entering\r\n";

// One line of the common log: open always, size, seek to the end, write, close.
void BM_LogLineOpenSeekWriteClose(benchmark::State& state)
{
    kxtest::TempMachine machine;
    const char16_t* path = u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.log";
    DWORD bytes = static_cast<DWORD>(kLine.size() * sizeof(char16_t));
    for (auto _ : state) {
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size, zero{};
        GetFileSizeEx(h, &size);
        SetFilePointerEx(h, zero, nullptr, FILE_END);
        DWORD written;
        WriteFile(h, kLine.data(), bytes, &written, nullptr);
        CloseHandle(h);
        if (size.QuadPart > (1 << 20)) {
            state.PauseTiming();
            h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
            CloseHandle(h);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogLineOpenSeekWriteClose);

// The same line with the host's own calls: the rest is the path mapping and the share modes.
void BM_LogLineHostBaseline(benchmark::State& state)
{
    kxtest::TempMachine machine;
    std::string path = machine.OnDriveC("Windows/system32/wbem/logs/baseline.log").string();
    size_t bytes = kLine.size() * sizeof(char16_t);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        fstat(fd, &st);
        lseek(fd, 0, SEEK_END);
        benchmark::DoNotOptimize(write(fd, kLine.data(), bytes));
        close(fd);
        if (st.st_size > (1 << 20) && truncate(path.c_str(), 0) != 0)
            state.SkipWithError("truncate failed");
    }
}
BENCHMARK(BM_LogLineHostBaseline);

}  // namespace

BENCHMARK_MAIN();
