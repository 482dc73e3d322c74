// KX_WinFan served to eight client threads at once while another process (the kxwmi client,
// in shell mode) swaps the hardware between two fan sets and moves "KX_FanEvent". Every
// answer must be one whole set, never a part or a mix of both; once a change is complete, the
// next answers must show it. The other process is paced in lock step, so the outcome does not
// depend on how the threads happen to be scheduled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "support/system_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kxplat::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr auto kRunFor = std::chrono::seconds(2);
constexpr int kMinChanges = 4;
constexpr int kWaitMs = 30000;  // for any one step of the other process; only reached on a fault
constexpr const char* kKey = "HKLM\\SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";

struct FanRow {
    int index;
    bool present, failed;
    int locale, speed;
};

// Set A: fans 1-3 (fan 2 failed), fan 4 absent. Set B: fans 2 and 4-7 (fan 4 failed, fan 2
// now working), fan 1 absent. Fan 2 is in both with other values, so a mix shows.
const std::vector<FanRow> kSetA = {{1, true, false, 0, 40}, {2, true, true, 0, 0}, {3, true, false, 3, 55},
                                   {4, false, false, 3, 0}};
const std::vector<FanRow> kSetB = {{1, false, false, 0, 0}, {2, true, false, 0, 30}, {4, true, true, 3, 0},
                                   {5, true, false, 3, 60}, {6, true, false, 4, 0},  {7, true, false, 8, 20}};

std::string HardwareMof(const std::vector<FanRow>& fans)
{
    std::string mof = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (size_t i = 0; i < fans.size(); ++i) {
        const FanRow& f = fans[i];
        mof += "instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; FanIndex = " + std::to_string(f.index) +
               "; FanPresent = " + (f.present ? "TRUE" : "FALSE") +
               "; FanPhysicallyFailed = " + (f.failed ? "TRUE" : "FALSE") +
               "; FanLocale = " + std::to_string(f.locale) + "; FanSpeed = " + std::to_string(f.speed) + "; };\n";
    }
    return mof;
}

// One instance as a client sees it: its path and its whole text.
struct Fan {
    std::u16string path, text;
    bool operator==(const Fan&) const = default;
};
using FanSet = std::vector<Fan>;  // in path order

std::string Hex(HRESULT hr)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

HRESULT Describe(IWbemClassObject* object, Fan& fan)
{
    VARIANT path;
    VariantInit(&path);
    HRESULT hr = object->Get(u"__PATH", 0, &path, nullptr, nullptr);
    if (SUCCEEDED(hr) && path.vt != VT_BSTR)
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        fan.path.assign(path.bstrVal, SysStringLen(path.bstrVal));
    VariantClear(&path);
    BSTR text = nullptr;
    if (SUCCEEDED(hr))
        hr = object->GetObjectText(0, &text);
    if (SUCCEEDED(hr))
        fan.text.assign(text, SysStringLen(text));
    SysFreeString(text);
    return hr;
}

HRESULT Enumerate(IWbemServices* services, FanSet& fans)
{
    fans.clear();
    BSTR className = SysAllocString(u"KX_WinFan");
    ComPtr<IEnumWbemClassObject> objects;
    HRESULT hr = services->CreateInstanceEnum(className, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                              nullptr, &objects);
    SysFreeString(className);
    while (hr == S_OK) {
        IWbemClassObject* object = nullptr;
        ULONG got = 0;
        hr = objects->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &got);
        if (got == 1) {
            Fan fan;
            HRESULT described = Describe(object, fan);
            object->Release();
            if (FAILED(described))
                return described;
            fans.push_back(std::move(fan));
        }
    }
    std::sort(fans.begin(), fans.end(), [](const Fan& a, const Fan& b) { return a.path < b.path; });
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Fetch(IWbemServices* services, const std::u16string& path, Fan& fan)
{
    BSTR text = SysAllocString(path.c_str());
    ComPtr<IWbemClassObject> object;
    HRESULT hr = services->GetObject(text, 0, nullptr, &object, nullptr);
    SysFreeString(text);
    return FAILED(hr) ? hr : Describe(object, fan);
}

const Fan* Find(const FanSet& set, const std::u16string& path)
{
    for (const Fan& fan : set)
        if (fan.path == path)
            return &fan;
    return nullptr;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// "kxwmi --machine DIR shell", fed line by line; its output is read back to know when a
// command is done.
class OtherProcess {
public:
    OtherProcess(const fs::path& machine, const fs::path& errors)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv = {KXWMI_BINARY, "--machine", machine.string(), "shell"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "KXWMI_MACHINE=", 14))
                env.emplace_back(*e);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0].c_str(), &files, nullptr, Pointers(argv).data(), Pointers(env).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }

    ~OtherProcess()
    {
        if (pid_ > 0)
            Finish();
    }

    bool Started() const { return pid_ > 0; }

    bool Send(const std::string& lines)
    {
        for (size_t done = 0; done < lines.size();) {
            ssize_t n = write(in_, lines.data() + done, lines.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `text` has come (true) or the wait is over (false); consumes up to it.
    bool AwaitOutput(const std::string& text)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            if (size_t at = output_.find(text); at != std::string::npos) {
                output_.erase(0, at + text.size());
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
                return false;
            char buffer[4096];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Ends the shell; its exit status (128 + signal when it had to be killed or died).
    int Finish()
    {
        Send("exit\n");
        close(in_);
        close(out_);
        int status = 0;
        pid_t got = 0;
        for (int waited = 0; (got = waitpid(pid_, &status, WNOHANG)) == 0 && waited < kWaitMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
};

// What the readers share with the driver. Change n (n >= 1) loads set n % 2 (A is 0) and
// moves the counter; `sent` counts the changes begun, `done` those the other process finished.
struct Progress {
    std::atomic<int> sent{0}, done{0};
    std::atomic<int> seenAfter{-1};  // the last change a whole enumeration ran after
    std::atomic<bool> stop{false};
};

class Reader {
public:
    Reader(IWbemServices* services, const FanSet (&sets)[2], Progress& progress, int id)
        : services_(services), sets_(sets), progress_(progress), id_(id)
    {
    }

    // Empty, or the first inconsistency seen.
    const std::string& Error() const { return error_; }
    long Requests() const { return requests_; }

    void Run()
    {
        for (unsigned round = 0; error_.empty() && !progress_.stop.load(); ++round) {
            const int done = progress_.done.load();
            const int sent = progress_.sent.load();
            FanSet fans;
            HRESULT hr = Enumerate(services_, fans);
            const bool settled = sent == done && progress_.sent.load() == sent;  // no change ran meanwhile
            ++requests_;
            if (FAILED(hr))
                return Fail("an enumeration failed with " + Hex(hr));
            const int which = fans == sets_[0] ? 0 : fans == sets_[1] ? 1 : -1;
            if (which < 0)
                return Fail("an enumeration gave neither set:\n" + kxplat::ToUtf8(Text(fans)));
            if (settled && which != done % 2)
                return Fail("change " + std::to_string(done) + " was complete, yet an enumeration gave the other set");
            if (settled) {
                int seen = progress_.seenAfter.load();
                while (seen < done && !progress_.seenAfter.compare_exchange_weak(seen, done)) {
                }
            }
            if (!fans.empty())
                Get(fans[(round + static_cast<unsigned>(id_)) % fans.size()].path);
        }
    }

private:
    // A path from an enumeration: found with the same keys and the values of a set that has
    // it, or not found when that set may be gone. Once a change is complete, exactly what its
    // set says.
    void Get(const std::u16string& path)
    {
        const int done = progress_.done.load();
        const int sent = progress_.sent.load();
        Fan fan;
        HRESULT hr = Fetch(services_, path, fan);
        const bool settled = sent == done && progress_.sent.load() == sent;
        ++requests_;
        const Fan* inA = Find(sets_[0], path);
        const Fan* inB = Find(sets_[1], path);
        const Fan* now = done % 2 ? inB : inA;
        const std::string what = "GetObject of " + kxplat::ToUtf8(path);
        if (hr == WBEM_E_NOT_FOUND) {
            if ((settled && now) || (inA && inB))
                Fail(what + " found nothing, though the fan is there");
        } else if (FAILED(hr)) {
            Fail(what + " failed with " + Hex(hr));
        } else if (settled && !now) {
            Fail(what + " found a fan that change " + std::to_string(done) + " took away");
        } else if (settled ? !(fan == *now) : !((inA && fan == *inA) || (inB && fan == *inB))) {
            Fail(what + " gave values of no set:\n" + kxplat::ToUtf8(fan.path + u"\n" + fan.text));
        }
    }

    static std::u16string Text(const FanSet& fans)
    {
        std::u16string text = fans.empty() ? u"(no instances)" : u"";
        for (const Fan& fan : fans)
            text += fan.text;
        return text;
    }

    void Fail(const std::string& error)
    {
        error_ = "thread " + std::to_string(id_) + ": " + error;
        progress_.stop.store(true);
    }

    IWbemServices* services_;
    const FanSet (&sets_)[2];
    Progress& progress_;
    int id_;
    std::string error_;
    long requests_ = 0;
};

class FanConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);  // a dead shell must fail the test, not end it
        std::string pattern = (fs::temp_directory_path() / "kxfan-concurrency-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        files_ = pattern;
        std::ofstream(files_ / "a.mof") << HardwareMof(kSetA);
        std::ofstream(files_ / "b.mof") << HardwareMof(kSetB);
    }

    void TearDown() override { fs::remove_all(files_); }

    fs::path files_;
};

TEST_F(FanConcurrency, EveryAnswerIsOneWholeFanSetWhileAnotherProcessChangesThem)
{
    kxtest::SystemMachine machine({}, kxplat::FromUtf8(HardwareMof(kSetA)));
    ComPtr<IWbemServices> services = machine.Connect();
    ASSERT_TRUE(services);

    // The two sets as the provider gives them when nothing else runs.
    FanSet sets[2];
    machine.SetCounter(u"KX_FanEvent", 100);
    ASSERT_EQ(Enumerate(services, sets[0]), S_OK);
    machine.LoadHardware(kxplat::FromUtf8(HardwareMof(kSetB)));
    machine.SetCounter(u"KX_FanEvent", 101);
    ASSERT_EQ(Enumerate(services, sets[1]), S_OK);
    ASSERT_EQ(sets[0].size(), 3u);
    ASSERT_EQ(sets[1].size(), 5u);
    machine.LoadHardware(kxplat::FromUtf8(HardwareMof(kSetA)));
    machine.SetCounter(u"KX_FanEvent", 102);

    OtherProcess other(machine.Folder(), files_ / "kxwmi.err");
    ASSERT_TRUE(other.Started());

    Progress progress;
    std::vector<Reader> readers;
    readers.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i)
        readers.emplace_back(services.Get(), sets, progress, i);
    std::vector<std::thread> threads;
    for (Reader& reader : readers)
        threads.emplace_back([&reader] { reader.Run(); });

    // Change n: the other set's hardware, then the counter, then a query whose answer says
    // both are done. The next change waits until a whole enumeration has run after this one.
    std::string failure;
    const auto start = Clock::now();
    for (int n = 1; failure.empty() && !progress.stop.load() && (n <= kMinChanges || Clock::now() - start < kRunFor);
         ++n) {
        char counter[16];
        snprintf(counter, sizeof counter, "0x%x", 102 + n);
        progress.sent.store(n);
        if (!other.Send("hardware load " + (files_ / (n % 2 ? "b.mof" : "a.mof")).string() + "\nreg add " + kKey +
                        " /v KX_FanEvent /t REG_DWORD /d " + counter + " /f\nreg query " + kKey + " /v KX_FanEvent\n") ||
            !other.AwaitOutput(std::string("KX_FanEvent    REG_DWORD    ") + counter + "\n")) {
            failure = "the other process did not finish change " + std::to_string(n);
            break;
        }
        progress.done.store(n);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (progress.seenAfter.load() < n && !progress.stop.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (progress.seenAfter.load() < n && !progress.stop.load())
            failure = "no enumeration completed after change " + std::to_string(n);
    }
    progress.stop.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failure, "");
    long requests = 0;
    for (const Reader& reader : readers) {
        EXPECT_EQ(reader.Error(), "");
        requests += reader.Requests();
    }
    EXPECT_GE(progress.done.load(), kMinChanges);
    EXPECT_EQ(other.Finish(), 0);
    std::ifstream errors(files_ / "kxwmi.err");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()), "");
    RecordProperty("changes", progress.done.load());
    RecordProperty("requests", static_cast<int>(requests));
}

}  // namespace
