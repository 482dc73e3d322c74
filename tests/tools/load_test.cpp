// The client under load, as a busy server meets it: forty client processes at once, and readers
// while a MOF compile and while hardware loads run in other processes. Every request is served
// and every answer is whole (the hardware before a load or after it, never between).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One kxwmi process with its own input and output files.
struct Client {
    pid_t pid = -1;
    fs::path out, err;
    mutable int status = -1;  // once reaped
    mutable bool reaped = false;
};

class Load : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kxwmi-load-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
        machine_ = root_ / "machine";
        Client init = Start({"machine", "init", machine_.string()});
        ASSERT_EQ(Finish(init), 0) << ReadFile(init.err);
    }
    void TearDown() override
    {
        Client gone = Start({"--machine", machine_.string(), "machine", "reboot"});
        Finish(gone);  // takes the machine's volatile folder away
        fs::remove_all(root_);
    }

    Client Start(const std::vector<std::string>& args, const std::string& input = "")
    {
        int n = next_++;
        Client c;
        c.out = root_ / ("out" + std::to_string(n));
        c.err = root_ / ("err" + std::to_string(n));
        fs::path in = root_ / ("in" + std::to_string(n));
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argv = {KXWMI_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&c.pid, argv[0].c_str(), &files, nullptr, pointers.data(), environ) != 0)
            c.pid = -1;
        posix_spawn_file_actions_destroy(&files);
        return c;
    }
    static int Finish(const Client& c)
    {
        if (!c.reaped && (c.pid <= 0 || waitpid(c.pid, &c.status, 0) != c.pid))
            return -1;
        c.reaped = true;
        return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : 128 + WTERMSIG(c.status);
    }
    static bool Running(const Client& c)
    {
        if (c.reaped)
            return false;
        pid_t got = waitpid(c.pid, &c.status, WNOHANG);
        c.reaped = got == c.pid;
        return got == 0;
    }

    // Every JSON answer a client printed must be an array of `count` objects; `answers` of them.
    static void ExpectAnswers(const Client& c, size_t answers, size_t count, const std::string& what)
    {
        std::string out = ReadFile(c.out);
        std::istringstream in(out);
        size_t seen = 0;
        while ((in >> std::ws).peek() != EOF) {
            json v;
            in >> v;  // one value at a time: a shell prints one per command
            EXPECT_TRUE(v.is_array() && v.size() == count) << what << ": " << v.dump().substr(0, 200);
            ++seen;
        }
        EXPECT_EQ(seen, answers) << what << ": " << out.substr(0, 400) << ReadFile(c.err);
        EXPECT_EQ(ReadFile(c.err), "") << what;
    }

    // Rounds of `readers` clients at once, each asking once, for as long as `writer` runs (and
    // at least one round): gives how many rounds ran while the writer was still at work.
    int ReadWhile(const Client& writer, int readers, const std::vector<std::string>& ask, size_t count,
                  const std::string& what)
    {
        int during = 0;
        for (int round = 0; round == 0 || Running(writer); ++round) {
            std::vector<Client> clients;
            for (int i = 0; i < readers; ++i)
                clients.push_back(Start(ask));
            for (const Client& c : clients) {
                EXPECT_EQ(Finish(c), 0) << what << ": " << ReadFile(c.err);
                ExpectAnswers(c, 1, count, what);
            }
            during += Running(writer) ? 1 : 0;
            if (round > 2000)
                break;
        }
        return during;
    }

    std::vector<std::string> OnMachine(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--machine", machine_.string(), "--format", "json"});
        return args;
    }

    fs::path root_, machine_;
    int next_ = 0;
};

TEST_F(Load, FortyClientsAtOnceAndReadersDuringACompileAndDuringHardwareLoads)
{
    Client first = Start(OnMachine({"enum", "KX_WinFan"}));
    ASSERT_EQ(Finish(first), 0) << ReadFile(first.err);
    const size_t fans = json::parse(ReadFile(first.out)).size();
    ASSERT_GT(fans, 0u);

    // Forty shells at once, each asking five times.
    constexpr int kShells = 40, kAsks = 5;
    std::string script;
    for (int i = 0; i < kAsks; ++i)
        script += "enum KX_WinFan\n";
    std::vector<Client> shells;
    for (int i = 0; i < kShells; ++i)
        shells.push_back(Start(OnMachine({"shell"}), script));
    for (const Client& c : shells) {
        EXPECT_EQ(Finish(c), 0) << ReadFile(c.err);
        ExpectAnswers(c, kAsks, fans, "one of forty shells");
    }

    // Readers while another process compiles a MOF file of many instances (enough that the
    // compile outlasts a round of readers however fast the store gets).
    std::string mof = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZEL\")\nclass KXLoad_Item { [key] uint32 Id; string Text; };\n";
    for (int i = 0; i < 30000; ++i)
        mof += "instance of KXLoad_Item { Id = " + std::to_string(i) + "; Text = \"item\"; };\n";
    std::ofstream(root_ / "items.mof") << mof;
    Client compile = Start({"--machine", machine_.string(), "mof", (root_ / "items.mof").string()});
    int during = ReadWhile(compile, 8, OnMachine({"enum", "KX_WinFan"}), fans, "a reader during a compile");
    EXPECT_EQ(Finish(compile), 0) << ReadFile(compile.err);
    EXPECT_GT(during, 0) << "no reader ran while the compile did";
    RecordProperty("rounds_during_compile", during);

    // Readers of the driver's fans while another process loads the hardware again and again.
    std::string hardware = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n";
    for (int i = 0; i < 6; ++i)
        hardware += "instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
                    "\"; Active = TRUE; FanIndex = " + std::to_string(i + 1) + "; FanPresent = TRUE; };\n";
    std::ofstream(root_ / "hw.mof") << hardware;
    std::string loads;
    for (int i = 0; i < 600; ++i)
        loads += "hardware load " + (root_ / "hw.mof").string() + "\n";
    Client loader = Start({"--machine", machine_.string(), "shell"}, loads);
    during = ReadWhile(loader, 8, OnMachine({"--namespace", "root\\wmi", "enum", "FanInfo"}), 6,
                       "a reader during hardware loads");
    EXPECT_EQ(Finish(loader), 0) << ReadFile(loader.err);
    EXPECT_GT(during, 0) << "no reader ran while the loads did";
    RecordProperty("rounds_during_loads", during);
}

}  // namespace
