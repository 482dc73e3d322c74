// KX_WinFan through the WMI service in this process, as a client sees it: an enumeration of
// eight fans with "KX_FanEvent" unchanged (the provider hands out its cached instances) and
// with it moving before every call (the list is collected and the instances built again),
// and a GetObject of one fan. The others split an unchanged enumeration into its parts: the
// provider object alone (called as the service calls it), the counter read of its refresh, the
// one log line it writes, and the service's own enumeration of eight stored instances. The
// floor under all of them is measured in the same process: an SQLite point read and one log
// line written with the calls the common log makes (open, size, seek, write, close). After the
// table, each figure is given as a ratio to that floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "class_table.h"
#include "common_log.h"
#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/wbemcli.h"
#include "record_list.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;

std::u16string EightFans()
{
    std::u16string mof = u"#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (int i = 1; i <= 8; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        mof += u"instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + n +
               u"\"; Active = TRUE; FanIndex = " + n + u"; FanPresent = TRUE; FanPhysicallyFailed = " +
               (i == 2 ? u"TRUE" : u"FALSE") + u"; FanLocale = " + (i <= 4 ? u"0" : u"3") + u"; FanSpeed = " +
               (i == 2 ? u"0" : u"40") + u"; };\n";
    }
    return mof;
}

// The library installed on a machine with eight present fans, and a client connection.
class Served {
public:
    Served() : machine_({}, EightFans()), services_(machine_.Connect()) {}
    IWbemServices* Services() const { return services_.Get(); }
    ComPtr<IWbemServices> Driver() const { return machine_.Connect(u"root\\wmi"); }
    static void SetCounter(DWORD value) { kxtest::SystemMachine::SetCounter(kFanEvent, value); }

private:
    kxtest::SystemMachine machine_;
    ComPtr<IWbemServices> services_;
};


void Check(benchmark::State& state, int count, int expected)
{
    if (count != expected)
        state.SkipWithError(("gave " + std::to_string(count) + " instances").c_str());
}

// Two enumerations with the counter at `counter`: the first collects without reading the
// counter (the list is not valid yet), the second sees the counter for the first time and
// collects again; from then on the list and the provider's instance cache stay as they are.
void Settle(benchmark::State& state, IWbemServices* services, DWORD counter)
{
    Served::SetCounter(counter);
    for (int i = 0; i < 2; ++i)
        Check(state, kxtest::CountInstances(services, u"KX_WinFan"), 8);
}

void BM_FanEnumUnchanged(benchmark::State& state)
{
    Served served;
    Settle(state, served.Services(), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(kxtest::CountInstances(served.Services(), u"KX_WinFan"));
}
BENCHMARK(BM_FanEnumUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FanEnumCounterMoving(benchmark::State& state)
{
    Served served;
    DWORD counter = 1;
    Settle(state, served.Services(), counter);
    for (auto _ : state) {
        state.PauseTiming();  // the move is another component's work
        Served::SetCounter(++counter);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kxtest::CountInstances(served.Services(), u"KX_WinFan"));
    }
}
BENCHMARK(BM_FanEnumCounterMoving)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FanGetObject(benchmark::State& state)
{
    Served served;
    Settle(state, served.Services(), 1);  // GetObject then hands out the cached instance
    BSTR path = SysAllocString(
        u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"Fan 5\",SystemCreationClassName=\"KX_WinComputerSystem\","
        u"SystemName=\"kxserver\"");
    for (auto _ : state) {
        ComPtr<IWbemClassObject> fan;
        if (FAILED(served.Services()->GetObject(path, 0, nullptr, &fan, nullptr))) {
            state.SkipWithError("GetObject failed");
            break;
        }
    }
    SysFreeString(path);
}
BENCHMARK(BM_FanGetObject)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Counts what a provider indicates; holds nothing.
class CountingSink final : public kxplat::ComObject<IWbemObjectSink, IWbemProviderInitSink> {
public:
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject**) override
    {
        indicated += count;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG, HRESULT result, BSTR, IWbemClassObject*) override
    {
        status = result;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG, LONG) override { return WBEM_S_NO_ERROR; }

    LONG indicated = 0;
    HRESULT status = E_UNEXPECTED;
};

// The provider object alone, made and initialized as the service does, enumerating into a
// sink of the caller's: the service's dispatch and object copies are left out.
class DirectProvider {
public:
    explicit DirectProvider(IWbemServices* ns) : sink_(ComPtr<CountingSink>::Adopt(new CountingSink))
    {
        WCHAR name[] = u"root\\ZEL";
        ComPtr<IWbemProviderInit> init;
        if (FAILED(CoCreateInstance(kClassRows[ClassRowIndex(u"CKXFanProv")].clsid, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemServices, reinterpret_cast<void**>(&provider_))) ||
            FAILED(provider_.As(init)) || FAILED(init->Initialize(nullptr, 0, name, nullptr, ns, nullptr, sink_.Get())))
            provider_.Reset();
    }
    ~DirectProvider() { SysFreeString(className_); }

    // How many fans one enumeration gave; -1 when it failed.
    LONG Enumerate()
    {
        sink_->indicated = 0;
        sink_->status = E_UNEXPECTED;
        if (!provider_ || FAILED(provider_->CreateInstanceEnumAsync(className_, 0, nullptr, sink_.Get())) ||
            sink_->status != WBEM_S_NO_ERROR)
            return -1;
        return sink_->indicated;
    }

private:
    ComPtr<IWbemServices> provider_;
    ComPtr<CountingSink> sink_;
    BSTR className_ = SysAllocString(u"KX_WinFan");
};

void BM_FanProviderEnumUnchanged(benchmark::State& state)
{
    Served served;
    Settle(state, served.Services(), 1);
    DirectProvider provider(served.Services());
    Check(state, provider.Enumerate(), 8);  // fills its own instance cache
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.Enumerate());
    Check(state, provider.Enumerate(), 8);
}
BENCHMARK(BM_FanProviderEnumUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The refresh's counter read of an unchanged list, alone.
void BM_FanCounterRead(benchmark::State& state)
{
    Served served;
    Served::SetCounter(1);
    for (auto _ : state) {
        CChangeCounterKey key;
        benchmark::DoNotOptimize(key.Read(kFanEvent));
    }
}
BENCHMARK(BM_FanCounterRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The "Returning 8 instances" line, written to the same log as the library's.
void BM_FanResultLogLine(benchmark::State& state)
{
    Served served;
    CCommonLog log;
    log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL");
    for (auto _ : state) {
        log.Lock();
        log.SetFunctionName(u"CKXFanProv::CreateInstanceEnumAsync");
        log.LogInformation(u"Returning %d instances", 8);
        log.Unlock();
    }
}
BENCHMARK(BM_FanResultLogLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The service alone: eight stored FanInfo instances of root\wmi, no provider in between.
void BM_FanStoredEnum(benchmark::State& state)
{
    Served served;
    ComPtr<IWbemServices> driver = served.Driver();
    Check(state, kxtest::CountInstances(driver, u"FanInfo"), 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(kxtest::CountInstances(driver, u"FanInfo"));
}
BENCHMARK(BM_FanStoredEnum)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- The floor ----

// A scratch folder for the floor's files, gone with it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxfloor.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One value read by key from a WAL database, as the registry stores it: a prepared
// statement stepped and reset, each read its own transaction.
void BM_FloorSqlitePointRead(benchmark::State& state)
{
    ScratchFolder folder;
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    const std::string file = (folder.Path() / "floor.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE v(key INTEGER, name TEXT COLLATE NOCASE, data BLOB, PRIMARY KEY(key, name));"
                     "INSERT INTO v VALUES(5, 'KX_FanEvent', x'01000000'), (5, 'Other', x'02000000')",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT data FROM v WHERE key = ?1 AND name = ?2", -1, &read, nullptr) != SQLITE_OK) {
        state.SkipWithError("no database");
        sqlite3_close_v2(db);
        return;
    }
    for (auto _ : state) {
        sqlite3_bind_int64(read, 1, 5);
        sqlite3_bind_text(read, 2, "KX_FanEvent", -1, SQLITE_STATIC);
        if (sqlite3_step(read) != SQLITE_ROW) {
            state.SkipWithError("no row");
            break;
        }
        benchmark::DoNotOptimize(sqlite3_column_bytes(read, 0));
        sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_FloorSqlitePointRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A log line of the library's length (the line BM_FanResultLogLine writes: 114 UTF-16
// characters) appended as the common log appends one, to a file as deep below its drive's
// folder as the library's log is.
void BM_FloorLogLine(benchmark::State& state)
{
    ScratchFolder folder;
    const std::filesystem::path logs = folder.Path() / "drives/C/Windows/system32/wbem/logs";
    std::error_code made;
    std::filesystem::create_directories(logs, made);
    const std::string file = (logs / "floor.log").string();
    const std::string line(2 * 114, 'x');
    for (auto _ : state) {
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || lseek(fd, 0, SEEK_END) < 0 ||
            write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("write failed");
            if (fd >= 0)
                close(fd);
            break;
        }
        benchmark::DoNotOptimize(st.st_size);
        close(fd);
    }
}
BENCHMARK(BM_FloorLogLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the table as usual, then each figure as a ratio to the floor of the same run: the
// platform's costs to the floor (a point read plus a log line), the counter read to the point
// read and the library's log line to the floor's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_.emplace_back(run.run_name.function_name, run.GetAdjustedRealTime());
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double read = Time("BM_FloorSqlitePointRead"), line = Time("BM_FloorLogLine");
        if (read <= 0 || line <= 0)
            return;
        const double floor = read + line;
        std::printf("\nfloor (point read + log line) %.2f us\n", floor);
        for (const auto& [name, time] : times_) {
            if (name.rfind("BM_Floor", 0) == 0)
                continue;
            std::printf("%-32s %6.2fx floor", name.c_str(), time / floor);
            if (name == "BM_FanCounterRead")
                std::printf("  %6.2fx point read", time / read);
            else if (name == "BM_FanResultLogLine")
                std::printf("  %6.2fx floor log line", time / line);
            std::printf("\n");
        }
    }

private:
    double Time(const std::string& name) const
    {
        for (const auto& [n, time] : times_)
            if (n == name)
                return time;
        return 0;
    }
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
