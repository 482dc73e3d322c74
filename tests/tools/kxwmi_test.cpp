// The kxwmi client run as a program on a machine of its own, as a user would run it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kxplat/machine.h"
#include "kxplat/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Every JSON value in `text`, one after another (a shell prints one per command).
std::vector<json> JsonValues(const std::string& text)
{
    std::vector<json> values;
    std::istringstream in(text);
    while ((in >> std::ws).peek() != EOF) {
        json v;
        in >> v;
        values.push_back(std::move(v));
    }
    return values;
}

// A class of every CIM type the client prints, with one instance whose key needs
// escaping in its path.
constexpr const char* kTypesMof = R"(
class KXTest_Types
{
    [key] string Id;
    sint8 S8; uint8 U8; sint16 S16; uint16 U16; sint32 S32; uint32 U32;
    sint64 S64; uint64 U64; real32 R32; real64 R64; boolean Flag; string Text;
    datetime When; char16 Letter; uint16 Codes[]; string Names[]; string Missing;
};

instance of KXTest_Types
{
    Id = "a \"quoted\" \\ one";
    S8 = -128; U8 = 255; S16 = -32768; U16 = 65535; S32 = -2147483648; U32 = 4294967295;
    S64 = -9223372036854775808; U64 = 9223372036854775807; R32 = 0.1; R64 = -2.5e300;
    Flag = TRUE; Text = "Gr\x00FC\x00DFe"; When = "20260307140509.042000+000"; Letter = 'A';
    Codes = {1, 2, 3}; Names = {};
};
)";

constexpr const char* kTypesPath = R"(KXTest_Types.Id="a \"quoted\" \\ one")";

class KxwmiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kxwmi-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
        machine_ = root_ / "machine";
    }

    void TearDown() override
    {
        kxplat::DestroyMachine(machine_);
        kxplat::DestroyMachine(root_ / "state" / "kxwmi" / "demo");
        fs::remove_all(root_);
    }

    // Runs kxwmi with `args`, `input` on its standard input, and without the user's
    // machine settings: the demo machine would be made under the test's folder.
    Result Run(const std::vector<std::string>& args, const std::string& input = "", int errFd = -1)
    {
        WriteFile(root_ / "stdin", input);
        std::vector<std::string> env = Environment();
        std::vector<std::string> argv = {KXWMI_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string in = (root_ / "stdin").string(), out = (root_ / "stdout").string(),
                          err = (root_ / "stderr").string();
        posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errFd >= 0)
            posix_spawn_file_actions_adddup2(&files, errFd, 2);
        else
            posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result r;
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, Pointers(argv).data(), Pointers(env).data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&files);
        r.out = ReadFile(out);
        if (errFd < 0)
            r.err = ReadFile(err);
        return r;
    }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env = {"XDG_STATE_HOME=" + (root_ / "state").string()};
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "KXWMI_MACHINE=", 14) && strncmp(*e, "XDG_STATE_HOME=", 15))
                env.emplace_back(*e);
        return env;
    }

    // `kxwmi --machine <the test's machine> --format json shell`, kept running between
    // commands while other processes change the machine.
    class Shell {
    public:
        Shell(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
        Shell(const Shell&) = delete;
        Shell& operator=(const Shell&) = delete;
        ~Shell()
        {
            close(in_);  // end of input ends the shell
            close(out_);
            int status = 0;
            if (pid_ > 0)
                waitpid(pid_, &status, 0);
        }

        // Runs one command line and gives the JSON value it printed, waiting at most a minute.
        json Send(const std::string& line)
        {
            const std::string text = line + "\n";
            if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                ADD_FAILURE() << "the shell took no input: " << line;
                return nullptr;
            }
            std::string out;
            while (!json::accept(out)) {
                pollfd ready{out_, POLLIN, 0};
                char buf[4096];
                ssize_t n = poll(&ready, 1, 60000) == 1 ? read(out_, buf, sizeof buf) : -1;
                if (n <= 0) {
                    ADD_FAILURE() << "no answer to " << line << " after: " << out;
                    return nullptr;
                }
                out.append(buf, static_cast<size_t>(n));
            }
            return json::parse(out);
        }

    private:
        pid_t pid_;
        int in_, out_;
    };

    std::unique_ptr<Shell> StartShell()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) {
            ADD_FAILURE() << "pipe2 failed";
            return nullptr;
        }
        std::vector<std::string> env = Environment();
        std::vector<std::string> argv = {KXWMI_BINARY, "--machine", machine_.string(), "--format", "json", "shell"};
        const std::string err = (root_ / "stderr").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, Pointers(argv).data(), Pointers(env).data()) != 0) {
            ADD_FAILURE() << "kxwmi shell did not start";
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&files);
        close(in[0]);
        close(out[1]);
        return std::make_unique<Shell>(pid, in[1], out[0]);
    }

    // kxwmi --machine <the test's machine> args...
    Result OnMachine(std::vector<std::string> args, const std::string& input = "")
    {
        args.insert(args.begin(), {"--machine", machine_.string()});
        return Run(args, input);
    }

    void InitMachine(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"machine", "init", machine_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "") << "no progress shown when stderr is no terminal";
    }

    void CompileTypes()
    {
        WriteFile(root_ / "types.mof", kTypesMof);
        Result r = OnMachine({"mof", (root_ / "types.mof").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    json Json(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--format", "json"});
        Result r = OnMachine(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    }

    fs::path root_, machine_;

private:
    static std::vector<char*> Pointers(std::vector<std::string>& strings)
    {
        std::vector<char*> p;
        for (std::string& s : strings)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    }
};

TEST_F(KxwmiTest, ListFormatShowsEveryType)
{
    InitMachine();
    CompileTypes();
    Result r = OnMachine({"get", kTypesPath});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "__CLASS = KXTest_Types\n"
                     "__RELPATH = KXTest_Types.Id=\"a \\\"quoted\\\" \\\\ one\"\n"
                     "__PATH = \\\\KXSERVER\\root\\ZEL:KXTest_Types.Id=\"a \\\"quoted\\\" \\\\ one\"\n"
                     "Codes = {1, 2, 3}\nFlag = TRUE\nId = a \"quoted\" \\ one\nLetter = 65\nMissing = \n"
                     "Names = {}\nR32 = 0.1\nR64 = -2.5e+300\nS16 = -32768\nS32 = -2147483648\n"
                     "S64 = -9223372036854775808\nS8 = -128\nText = Gr\u00fc\u00dfe\nU16 = 65535\nU32 = 4294967295\n"
                     "U64 = 9223372036854775807\nU8 = 255\nWhen = 20260307140509.042000+000\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(KxwmiTest, JsonFormatKeepsTypesAndOrder)
{
    InitMachine();
    CompileTypes();
    Result r = OnMachine({"--format", "json", "get", kTypesPath});
    ASSERT_EQ(r.status, 0) << r.err;
    auto object = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << r.out;
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items())
        names.push_back(name);
    // The object's own order: WMI lists properties alphabetically.
    EXPECT_EQ(names, (std::vector<std::string>{"__CLASS", "__RELPATH", "__PATH", "Codes", "Flag", "Id", "Letter",
                                               "Missing", "Names", "R32", "R64", "S16", "S32", "S64", "S8", "Text",
                                               "U16", "U32", "U64", "U8", "When"}));
    EXPECT_EQ(object["__CLASS"], "KXTest_Types");
    EXPECT_EQ(object["__RELPATH"], kTypesPath);
    EXPECT_EQ(object["Id"], "a \"quoted\" \\ one");
    EXPECT_EQ(object["S8"], -128);
    EXPECT_EQ(object["U32"], 4294967295u);
    EXPECT_TRUE(object["S64"].is_number_integer());
    EXPECT_EQ(object["S64"].get<int64_t>(), INT64_MIN);
    EXPECT_EQ(object["U64"].get<uint64_t>(), 9223372036854775807u);
    EXPECT_EQ(object["R32"], 0.1);
    EXPECT_EQ(object["R64"], -2.5e300);
    EXPECT_EQ(object["Flag"], true);
    EXPECT_EQ(object["Text"], "Gr\u00fc\u00dfe");
    EXPECT_EQ(object["When"], "20260307140509.042000+000");
    EXPECT_EQ(object["Letter"], 65);
    EXPECT_EQ(object["Codes"], nlohmann::ordered_json::array({1, 2, 3}));
    EXPECT_EQ(object["Names"], nlohmann::ordered_json::array());
    EXPECT_TRUE(object["Missing"].is_null());
}

TEST_F(KxwmiTest, EnumAndQueryInBothFormats)
{
    InitMachine();
    json fans = Json({"--namespace", "root\\wmi", "enum", "FanInfo"});
    ASSERT_TRUE(fans.is_array()) << fans;
    ASSERT_EQ(fans.size(), 6u);
    for (const json& fan : fans) {
        EXPECT_EQ(fan["__CLASS"], "FanInfo");
        EXPECT_TRUE(fan["FanIndex"].is_number_integer());
        EXPECT_TRUE(fan["FanPresent"].is_boolean());
    }

    // The list format: the same instances, system properties first, a blank line between.
    Result list = OnMachine({"--namespace", "root\\wmi", "enum", "FanInfo"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> blocks;
    for (size_t at = 0; at < list.out.size();) {
        size_t end = list.out.find("\n\n", at);
        blocks.push_back(list.out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
        at = end == std::string::npos ? list.out.size() : end + 2;
    }
    ASSERT_EQ(blocks.size(), fans.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string head = "__CLASS = FanInfo\n__RELPATH = " + fans[i]["__RELPATH"].get<std::string>() +
                                 "\n__PATH = " + fans[i]["__PATH"].get<std::string>() + "\n";
        EXPECT_EQ(blocks[i].substr(0, head.size()), head)
            << blocks[i];
        EXPECT_NE(blocks[i].find("\nFanIndex = " + fans[i]["FanIndex"].dump() + "\n"), std::string::npos);
    }

    json present = Json({"--namespace", "root\\wmi", "query",
                         "SELECT * FROM FanInfo WHERE FanPhysicallyFailed = TRUE"});
    ASSERT_TRUE(present.is_array()) << present;
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0]["FanIndex"], 2);

    json none = Json({"--namespace", "root\\wmi", "query", "SELECT * FROM FanInfo WHERE FanIndex > 100"});
    EXPECT_EQ(none, json::array());
    Result empty = OnMachine({"--namespace", "root\\wmi", "query", "SELECT * FROM FanInfo WHERE FanIndex > 100"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(KxwmiTest, EveryPathThatEnumPrintsCanBeFetched)
{
    InitMachine();
    CompileTypes();
    for (const char* ns : {"root\\ZEL", "root\\wmi", "root\\kxsim"}) {
        SCOPED_TRACE(ns);
        // Every class of the namespace, enumerated (deeply) in one shell, one array each.
        std::string script;
        size_t classes = 0;
        for (const json& c : Json({"--namespace", ns, "query", "SELECT * FROM meta_class"})) {
            std::string name = c["__CLASS"];
            if (name.rfind("__", 0) != 0) {
                script += "enum " + name + "\n";
                ++classes;
            }
        }
        ASSERT_GT(classes, 0u);
        Result r = OnMachine({"--namespace", ns, "--format", "json", "shell"}, script);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<json> arrays = JsonValues(r.out);
        ASSERT_EQ(arrays.size(), classes);

        std::vector<json> all;
        script.clear();
        for (const json& objects : arrays) {
            for (const json& object : objects) {
                const std::string path = object["__PATH"];
                ASSERT_EQ(path.find('\''), std::string::npos) << path;
                script += "get '" + path + "'\n";
                all.push_back(object);
            }
        }
        ASSERT_FALSE(all.empty());
        r = OnMachine({"--namespace", ns, "--format", "json", "shell"}, script);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<json> fetched = JsonValues(r.out);
        ASSERT_EQ(fetched.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(fetched[i], all[i]);
    }
}

TEST_F(KxwmiTest, PutChangesAnInstanceOrMakesOne)
{
    InitMachine();
    CompileTypes();
    Result r = OnMachine({"put", kTypesPath, "U32=7", "Flag=false", "Text=", "R64=1.5", "S64=-5", "When="});
    ASSERT_EQ(r.status, 0) << r.err;
    json object = Json({"get", kTypesPath});
    EXPECT_EQ(object["U32"], 7);
    EXPECT_EQ(object["Flag"], false);
    EXPECT_TRUE(object["Text"].is_null());
    EXPECT_EQ(object["R64"], 1.5);
    EXPECT_EQ(object["S64"], -5);
    EXPECT_TRUE(object["When"].is_null());
    EXPECT_EQ(object["S8"], -128) << "properties not named keep their values";

    // A class path makes a new instance.
    r = OnMachine({"put", "KXTest_Types", "Id=b", "U8=9"});
    ASSERT_EQ(r.status, 0) << r.err;
    json b = Json({"get", "KXTest_Types.Id=\"b\""});
    EXPECT_EQ(b["U8"], 9);
    EXPECT_EQ(Json({"enum", "KXTest_Types"}).size(), 2u);
}

TEST_F(KxwmiTest, FailuresNameTheirHresult)
{
    InitMachine();
    CompileTypes();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"get", "KXTest_Types.Id=\"nope\""},
         "kxwmi: get KXTest_Types.Id=\"nope\" failed: 0x80041002 (WBEM_E_NOT_FOUND)\n"},
        {{"enum", "KXTest_Nothing"}, "kxwmi: enum KXTest_Nothing failed: 0x80041010 (WBEM_E_INVALID_CLASS)\n"},
        {{"query", "SELEKT * FROM KXTest_Types"},
         "kxwmi: query SELEKT * FROM KXTest_Types failed: 0x80041017 (WBEM_E_INVALID_QUERY)\n"},
        {{"--namespace", "root\\nowhere", "enum", "KXTest_Types"},
         "kxwmi: connecting to root\\nowhere failed: 0x8004100E (WBEM_E_INVALID_NAMESPACE)\n"},
        {{"put", kTypesPath, "Nothing=1"}, "kxwmi: put Nothing failed: 0x80041002 (WBEM_E_NOT_FOUND)\n"},
        {{"put", kTypesPath, "U8=300"}, "kxwmi: put U8 failed: 0x80041005 (WBEM_E_TYPE_MISMATCH)\n"},
        {{"reg", "query", "HKLM\\Software\\KxTestNothing"},
         "kxwmi: reg query failed: 0x80070002 (ERROR_FILE_NOT_FOUND)\n"},
    };
    for (const Case& c : cases) {
        Result r = OnMachine(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
    }

    const std::vector<std::string> usage[] = {
        {"frobnicate"}, {"--format", "xml", "enum", "X"}, {"get"}, {"put", kTypesPath, "U8"}, {"put", kTypesPath},
        {"reg", "query", "HKXX\\Software"}, {},
    };
    for (const auto& args : usage) {
        Result r = OnMachine(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << ": " << r.err;
        EXPECT_EQ(r.err.rfind("kxwmi: ", 0), 0u) << r.err;
    }
    // A failed operation leaves the data as it was.
    EXPECT_EQ(Json({"get", kTypesPath})["U8"], 255);
}

TEST_F(KxwmiTest, RegistryAddQueryDeleteAndReboot)
{
    InitMachine();
    const std::string key = "HKLM\\Software\\KxTest";
    ASSERT_EQ(OnMachine({"reg", "add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "5", "/f"}).status, 0);
    ASSERT_EQ(OnMachine({"reg", "add", key, "/v", "Name", "/d", "Gr\u00fc\u00dfe"}).status, 0);
    ASSERT_EQ(OnMachine({"reg", "add", key + "\\Fleeting", "/volatile"}).status, 0);
    Result r = OnMachine({"reg", "query", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\KxTest\n"
                     "    Count    REG_DWORD    0x5\n"
                     "    Name    REG_SZ    Gr\u00fc\u00dfe\n"
                     "\nHKEY_LOCAL_MACHINE\\Software\\KxTest\\Fleeting\n\n");

    r = OnMachine({"reg", "query", key, "/v", "Count"});
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\KxTest\n    Count    REG_DWORD    0x5\n\n");

    // A restart takes the volatile key away and keeps the rest.
    ASSERT_EQ(OnMachine({"machine", "reboot"}).status, 0);
    EXPECT_EQ(OnMachine({"reg", "query", key + "\\Fleeting"}).status, 1);
    EXPECT_EQ(OnMachine({"reg", "query", key, "/v", "Count"}).status, 0);

    ASSERT_EQ(OnMachine({"reg", "delete", key, "/v", "Count", "/f"}).status, 0);
    EXPECT_EQ(OnMachine({"reg", "query", key, "/v", "Count"}).err,
              "kxwmi: reg query failed: 0x80070002 (ERROR_FILE_NOT_FOUND)\n");
    ASSERT_EQ(OnMachine({"reg", "delete", key, "/f"}).status, 0);
    EXPECT_EQ(OnMachine({"reg", "query", key}).status, 1);
}

TEST_F(KxwmiTest, ShellRunsLinesInOneProcessUntilExit)
{
    InitMachine();
    CompileTypes();
    Result r = OnMachine({"--format", "json", "shell"},
                         "# a comment, then a blank line\n"
                         "\n"
                         "put 'KXTest_Types.Id=\"a \\\"quoted\\\" \\\\ one\"' U8=1\n"
                         "get 'KXTest_Types.Id=\"a \\\"quoted\\\" \\\\ one\"'\n"
                         "get 'KXTest_Types.Id=\"nope\"'\n"
                         "reg add HKLM\\Software\\KxShell /v V /d \"two words\"\n"
                         "reg query HKLM\\Software\\KxShell /v V\n"
                         "exit\n"
                         "reg add HKLM\\Software\\KxAfterExit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kxwmi: get KXTest_Types.Id=\"nope\" failed: 0x80041002 (WBEM_E_NOT_FOUND)\n");
    size_t end = r.out.find("\n}\n");
    ASSERT_NE(end, std::string::npos) << r.out;
    json object = json::parse(r.out.substr(0, end + 3), nullptr, false);
    EXPECT_EQ(object["U8"], 1);
    EXPECT_EQ(r.out.substr(end + 3), "\nHKEY_LOCAL_MACHINE\\Software\\KxShell\n    V    REG_SZ    two words\n\n");
    EXPECT_EQ(OnMachine({"reg", "query", "HKLM\\Software\\KxAfterExit"}).status, 1) << "lines after exit are not run";
}

TEST_F(KxwmiTest, HardwareLoadReplacesTheDriverInstances)
{
    InitMachine({"--computer-name", "rack7", "--dns-domain", "lab.test"});
    WriteFile(root_ / "hw.mof", "#pragma namespace(\"\\\\\\\\.\\\\root\\\\wmi\")\n"
                                "instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE;"
                                " FanIndex = 1; FanPresent = TRUE; FanSpeed = 40; };\n");
    Result r = OnMachine({"hardware", "load", (root_ / "hw.mof").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    json fans = Json({"--namespace", "root\\wmi", "enum", "FanInfo"});
    ASSERT_EQ(fans.size(), 1u) << fans;
    EXPECT_EQ(fans[0]["FanSpeed"], 40);
    EXPECT_TRUE(fans[0]["FanLocale"].is_null());
    EXPECT_EQ(fans[0]["__PATH"].get<std::string>().rfind("\\\\RACK7\\root\\wmi:FanInfo.", 0), 0u) << fans[0]["__PATH"];

    // A MOF error is reported with its place and leaves the hardware as it was.
    WriteFile(root_ / "bad.mof", "instance of FanInfo {\n  FanIndex = ;\n};\n");
    r = OnMachine({"hardware", "load", (root_ / "bad.mof").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((root_ / "bad.mof").string() + ":2:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kxwmi: hardware load " + (root_ / "bad.mof").string() + " failed: 0x8004"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Json({"--namespace", "root\\wmi", "enum", "FanInfo"}).size(), 1u);
}

TEST_F(KxwmiTest, WithoutMachineTheDemoMachineIsMadeOnFirstUse)
{
    Result r = Run({"--namespace", "root\\wmi", "--format", "json", "enum", "FanInfo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out).size(), 6u);
    EXPECT_TRUE(fs::exists(root_ / "state" / "kxwmi" / "demo" / "machine.conf"));
    r = Run({"--namespace", "root\\wmi", "--format", "json", "get", "DataStoreStatus.InstanceName=\"Root\\\\VxqHlth\\\\0000_0\""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["__PATH"], "\\\\KXDEMO01\\root\\wmi:DataStoreStatus.InstanceName=\"Root\\\\VxqHlth\\\\0000_0\"");
    // Made as an installer leaves it: the library registered.
    EXPECT_EQ(Run({"reg", "query", "HKCR\\CLSID\\{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}\\InprocServer32"}).status, 0);
}

TEST_F(KxwmiTest, MachineInitShowsProgressOnATerminal)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Result r = Run({"machine", "init", machine_.string()}, "", slave);
    close(slave);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    close(master);
    ASSERT_EQ(r.status, 0) << shown;
    EXPECT_EQ(shown.rfind("\r\033[K[0/", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";
}

TEST_F(KxwmiTest, LogPrintsTheLogFilesAsUtf8)
{
    InitMachine();
    // Registering the library at machine init loaded it, and it logged.
    const fs::path logs = machine_ / "drives" / "C" / "Windows" / "system32" / "wbem" / "logs";
    fs::remove(logs / "KXWBEMServer.log");
    Result r = OnMachine({"log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KXWBEMServer.log failed: 0x80070002 (ERROR_FILE_NOT_FOUND)"), std::string::npos) << r.err;

    // The provider log is UTF-16LE with CR LF line ends, the server log 8-bit text.
    fs::create_directories(logs);
    std::string utf16;
    for (char16_t c : std::u16string(u"03/07/2026 14:05:09.042 [Information] Gr\u00fc\u00dfe \u20ac\r\nsecond\r\n"))
        utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    WriteFile(logs / "KXWBEMServer.log", utf16);
    WriteFile(logs / "kxwbems.log", "caf\xe9\r\n");
    r = OnMachine({"log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "03/07/2026 14:05:09.042 [Information] Gr\u00fc\u00dfe \u20ac\nsecond\n");
    r = OnMachine({"log", "--server"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "caf\u00e9\n");
}

TEST_F(KxwmiTest, RegisterAndUnregisterRunTheLibrarysOwnRegistration)
{
    InitMachine();  // registers the library, as an installer would
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}";
    ASSERT_EQ(OnMachine({"reg", "query", key}).status, 0);
    Result r = OnMachine({"unregister"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OnMachine({"reg", "query", key}).status, 1);
    r = OnMachine({"unregister"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kxwmi: unregister failed: 0x8002801C (TYPE_E_REGISTRYACCESS)\n") << "nothing left to remove";

    r = OnMachine({"register"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    r = OnMachine({"reg", "query", "HKCR\\CLSID\\{485C7531-FDBF-4F05-ACF8-C6CB42F2CDE5}", "/s"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string library = (fs::path(KXWMI_BINARY).parent_path() / "KXWmiSensor.so").string();
    EXPECT_EQ(r.out, "\n" + key + "\n"
                     "    (Default)    REG_SZ    CKXFanProv Object\n"
                     "    AppID    REG_SZ    {AFFA6ACB-A653-421F-AD7F-73EF6B344FFF}\n\n" +
                         key + "\\InprocServer32\n"
                         "    (Default)    REG_SZ    " + library + "\n"
                         "    ThreadingModel    REG_SZ    both\n\n" +
                         key + "\\ProgID\n"
                         "    (Default)    REG_SZ    KXWmiSensor.KXFanProv.1\n\n" +
                         key + "\\Programmable\n\n" +
                         key + "\\TypeLib\n"
                         "    (Default)    REG_SZ    {AFFA6ACB-A653-421F-AD7F-73EF6B344FFF}\n\n" +
                         key + "\\VersionIndependentProgID\n"
                         "    (Default)    REG_SZ    KXWmiSensor.KXFanProv\n\n");

    // Each run that loaded the library (machine init, unregister twice, register) is framed
    // by its two lines.
    r = OnMachine({"log"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[Information\] KXWmiSensor\.DLL!)"
                          R"(CKXWmiSensorModule::(CKXWmiSensorModule\| DLL is loaded)"
                          R"(|~CKXWmiSensorModule\| DLL is unloaded)\.)");
    std::istringstream lines(r.out);
    std::vector<std::string> events;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        events.push_back(m[1].str().substr(0, 1) == "~" ? "unloaded" : "loaded");
    }
    EXPECT_EQ(events, (std::vector<std::string>{"loaded", "unloaded", "loaded", "unloaded", "loaded", "unloaded",
                                                "loaded", "unloaded"}));
}

TEST_F(KxwmiTest, ProviderModulesAreUnloadedBeforeExit)
{
    InitMachine();
    if (OnMachine({"get", "KX_WinFan"}).status != 0)
        GTEST_SKIP() << "the provider module's classes are not in root\\ZEL";
    Result r = OnMachine({"enum", "KX_WinFan"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = OnMachine({"log"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t loaded = r.out.find("DLL is loaded.");
    ASSERT_NE(loaded, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DLL is unloaded.", loaded), std::string::npos) << r.out;
}

// A client that only reads leaves the stores as they were: no commit, no log made or removed.
// (SQLite's shared-memory index, the -shm files, is rebuilt in place by the first process that
// opens a store; it holds no data.)
TEST_F(KxwmiTest, AColdEnumerationWritesNoStore)
{
    InitMachine();
    ASSERT_EQ(OnMachine({"enum", "KX_WinFan"}).status, 0);  // the first makes the volatile counter key
    ASSERT_EQ(kxplat::OpenMachine(machine_), 0u);
    const fs::path volatileFolder = kxplat::testing::VolatileFolder();
    kxplat::CloseMachine();
    std::vector<fs::path> stores;
    for (const fs::path& folder : {machine_, volatileFolder})
        for (const char* name : {"registry.db", "repository.db"})
            for (const char* suffix : {"", "-wal"})
                if (fs::exists(folder / (std::string(name) + suffix)))
                    stores.push_back(folder / (std::string(name) + suffix));
    ASSERT_EQ(stores.size(), 6u) << "every store and its log, kept between processes";
    // Dated in the past, so that any write shows in the modification time.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    std::vector<uintmax_t> sizes;
    for (const fs::path& file : stores) {
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0) << file;
        sizes.push_back(fs::file_size(file));
    }

    // The first reads the stores (their new dates void the pictures) and the second answers from
    // the pictures the first left.
    for (int run = 0; run < 2; ++run) {
        Result r = OnMachine({"enum", "KX_WinFan"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Fan 1"), std::string::npos);
        for (size_t i = 0; i < stores.size(); ++i) {
            struct stat st {};
            ASSERT_EQ(stat(stores[i].c_str(), &st), 0) << stores[i];
            EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec) << run << " " << stores[i];
            EXPECT_EQ(static_cast<uintmax_t>(st.st_size), sizes[i]) << run << " " << stores[i];
        }
    }
}

TEST_F(KxwmiTest, AShellSeesAFanChangeFromAnotherProcessWhenTheCounterSaysSo)
{
    InitMachine();
    for (int index : {7, 8})
        WriteFile(root_ / ("fan" + std::to_string(index) + ".mof"),
                  "instance of FanInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_0\"; Active = TRUE; FanIndex = " +
                      std::to_string(index) +
                      "; FanPresent = TRUE; FanPhysicallyFailed = FALSE; FanLocale = 0; FanSpeed = 40; };\n");
    // Each change is made by a kxwmi process of its own, as an outside component would.
    const std::string key = "HKLM\\SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";
    auto setCounter = [&](const std::string& value) {  // empty: the value is deleted
        Result r = value.empty()
                       ? OnMachine({"reg", "delete", key, "/v", "KX_FanEvent", "/f"})
                       : OnMachine({"reg", "add", key, "/v", "KX_FanEvent", "/t", "REG_DWORD", "/d", value, "/volatile", "/f"});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    auto load = [&](int index) {
        Result r = OnMachine({"hardware", "load", (root_ / ("fan" + std::to_string(index) + ".mof")).string()});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    auto fans = [](const json& objects) {
        std::vector<std::string> ids;
        for (const json& object : objects)
            ids.push_back(object.value("DeviceID", "?"));
        return ids;
    };
    const std::vector<std::string> demo = {"Fan 1", "Fan 2", "Fan 3", "Fan 4", "Fan 5"};
    using Ids = std::vector<std::string>;

    setCounter("5");
    std::unique_ptr<Shell> shell = StartShell();
    ASSERT_TRUE(shell);
    EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), demo);
    // The first collection comes before the list reads its counter; the next reads it.
    EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), demo);
    load(7);
    EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), demo) << "the counter did not move";
    setCounter("6");
    EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), Ids{"Fan 7"});
    load(8);
    EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), Ids{"Fan 7"});

    for (const char* value : {"0", ""}) {
        SCOPED_TRACE(*value ? "counter 0" : "no counter");
        setCounter(value);
        for (int index : {7, 8}) {
            load(index);
            EXPECT_EQ(fans(shell->Send("enum KX_WinFan")), Ids{"Fan " + std::to_string(index)});
        }
    }
    shell.reset();
    EXPECT_EQ(ReadFile(root_ / "stderr"), "");
}

}  // namespace

TEST_F(KxwmiTest, NamesThatAreNoUtf8AreRefusedAndNothingIsCut)
{
    InitMachine();
    ASSERT_EQ(OnMachine({"reg", "add", "HKLM\\SOFTWARE\\Keep\\Inner", "/v", "a", "/d", "b", "/f"}).status, 0);
    for (const std::string& bad : {std::string("\xc0\x80"), std::string("\xed\xa0\x80"), std::string("\xe0\x80\xaf")}) {
        Result del = OnMachine({"reg", "delete", "HKLM\\SOFTWARE\\Keep\\" + bad + "tmp", "/f"});
        EXPECT_EQ(del.status, 2) << del.err;
        EXPECT_NE(del.err.find("not valid UTF-8"), std::string::npos) << del.err;
        Result add = OnMachine({"reg", "add", "HKLM\\SOFTWARE\\Keep", "/v", "ab" + bad + "cd", "/d", "x", "/f"});
        EXPECT_EQ(add.status, 2) << add.err;
    }
    // In the shell, a NUL byte in a line is refused the same way.
    Result shell = OnMachine({"shell"}, std::string("reg delete HKLM\\SOFTWARE\\Keep\\\0tmp /f\n", 38));
    EXPECT_NE(shell.err.find("NUL"), std::string::npos) << shell.err;
    Result q = OnMachine({"reg", "query", "HKLM\\SOFTWARE\\Keep\\Inner", "/v", "a"});
    EXPECT_EQ(q.status, 0) << q.err;
    Result values = OnMachine({"reg", "query", "HKLM\\SOFTWARE\\Keep"});
    EXPECT_EQ(values.out.find("ab"), std::string::npos) << values.out;
}

TEST_F(KxwmiTest, AMachineWhoseStoreIsGoneIsRefusedSayingSo)
{
    InitMachine();
    for (const char* store : {"registry.db", "repository.db"}) {
        SCOPED_TRACE(store);
        fs::rename(machine_ / store, root_ / "saved");
        Result r = OnMachine({"enum", "KX_WinFan"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find((machine_ / store).string() + " is missing"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("machine init"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(machine_ / store));
        fs::rename(root_ / "saved", machine_ / store);
    }
    EXPECT_EQ(OnMachine({"enum", "KX_WinFan"}).status, 0);
}

TEST_F(KxwmiTest, MachineInitRefusesNamesNoComputerCanHave)
{
    for (const std::string& bad : std::vector<std::string>{"a\"b", "a\\b", "a:b", "a/b", "a@b", "a,b", "a=b", "a b",
                                                            "-ab", "ab-", "12345", std::string(64, 'a'), "a.b"}) {
        Result r = Run({"machine", "init", machine_.string(), "--computer-name", bad});
        EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
        EXPECT_NE(r.err.find("--computer-name"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(machine_ / "machine.conf")) << bad;
    }
    for (const std::string& bad :
         std::vector<std::string>{"a..b", ".ab", "ab.", "a b.c", "a_b.c", "x." + std::string(64, 'a')}) {
        Result r = Run({"machine", "init", machine_.string(), "--dns-domain", bad});
        EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
    }
    InitMachine({"--computer-name", "web-01", "--dns-domain", "lab.example.org"});
    json system = Json({"enum", "KX_WinComputerSystem"});
    ASSERT_TRUE(system.is_array() && !system.empty()) << system;
    std::string path = system[0]["__PATH"];
    EXPECT_EQ(OnMachine({"get", path}).status, 0) << path;
}

TEST_F(KxwmiTest, TheClientReadsWhatThePlatformsToolsReadAndRefusesTheRest)
{
    InitMachine();
    const std::string key = "HKLM\\Software\\KxData";
    struct Case {
        const char* type;
        const char* data;
        const char* shown;  // empty: refused as a usage error
    } cases[] = {
        {"REG_DWORD", "010", "0xa"},  {"REG_DWORD", "0x10", "0x10"}, {"REG_DWORD", "4294967295", "0xffffffff"},
        {"REG_DWORD", "-1", ""},      {"REG_DWORD", "4294967296", ""}, {"REG_DWORD", "0x", ""},
        {"REG_DWORD", "+5", ""},      {"REG_DWORD", " 5", ""},          {"REG_QWORD", "-1", ""},
        {"REG_QWORD", "010", "0xa"},  {"REG_BINARY", "-1", ""},         {"REG_BINARY", "0aFF", "0AFF"},
        {"REG_BINARY", "+1", ""},     {"REG_BINARY", "0x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        Result r = OnMachine({"reg", "add", key, "/v", "N", "/t", c.type, "/d", c.data, "/f"});
        if (!*c.shown) {
            EXPECT_EQ(r.status, 2) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        r = OnMachine({"reg", "query", key, "/v", "N"});
        EXPECT_NE(r.out.find(std::string(c.type) + "    " + c.shown + "\n"), std::string::npos) << r.out;
    }

    // Control characters are shown escaped, in the registry's and in WMI's list output.
    ASSERT_EQ(OnMachine({"reg", "add", key, "/v", "T\x1b[2J", "/d", "a\x1b]0;x\x07\nb\r", "/f"}).status, 0);
    Result r = OnMachine({"reg", "query", key});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T\\x1B[2J    REG_SZ    a\\x1B]0;x\\x07\\nb\\r\n"), std::string::npos) << r.out;
    WriteFile(root_ / "ctl.mof", "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZEL\")\n"
                                 "class KXTest_Ctl { [key] string Id; string Text; };\n"
                                 "instance of KXTest_Ctl { Id = \"1\"; Text = \"x\\x001By\\x0007\"; };\n");
    ASSERT_EQ(OnMachine({"mof", (root_ / "ctl.mof").string()}).status, 0);
    r = OnMachine({"enum", "KXTest_Ctl"});
    EXPECT_NE(r.out.find("Text = x\\x1By\\x07\n"), std::string::npos) << r.out;

    // A shell line with an open quote is refused, not closed.
    r = OnMachine({"shell"}, "reg add \"HKLM\\Software\\KxOpen /f\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unterminated quote"), std::string::npos) << r.err;
    EXPECT_EQ(OnMachine({"reg", "query", "HKLM\\Software\\KxOpen /f"}).status, 1);

    // A folder is no MOF file.
    fs::create_directories(root_ / "folder.mof");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"mof", (root_ / "folder.mof").string()}, {"hardware", "load", (root_ / "folder.mof").string()}}) {
        r = OnMachine(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("it is a folder"), std::string::npos) << r.err;
    }

    // No query text is a bad parameter.
    r = OnMachine({"query", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0x80041008"), std::string::npos) << r.err;
}

TEST_F(KxwmiTest, LogShowsTheFileTheLibraryWrites)
{
    InitMachine();
    const fs::path logs = machine_ / "drives" / "C" / "Windows" / "system32" / "wbem" / "logs";
    std::string utf16;
    for (char16_t c : std::u16string(u"line\r\n"))
        utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    WriteFile(logs / "KXWBEMServer.log", utf16);
    // A configured folder on a drive the machine lacks: the library falls back to its default.
    ASSERT_EQ(OnMachine({"reg", "add", "HKLM\\Software\\Orvellan\\WBEM", "/v", "LogFolder", "/d", "D:\\nowhere", "/f"})
                  .status,
              0);
    Result r = OnMachine({"log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line\n");

    // A log that is a link to an endless device is refused, not read until memory runs out.
    ASSERT_EQ(OnMachine({"reg", "delete", "HKLM\\Software\\Orvellan\\WBEM", "/v", "LogFolder", "/f"}).status, 0);
    fs::remove(logs / "KXWBEMServer.log");
    fs::create_symlink("/dev/zero", logs / "KXWBEMServer.log");
    r = OnMachine({"log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KXWBEMServer.log failed"), std::string::npos) << r.err;
}

TEST_F(KxwmiTest, ADamagedKernelObjectTableIsRebuiltOrNamedAndARebootMendsIt)
{
    InitMachine();
    ASSERT_EQ(OnMachine({"enum", "KX_WinFan"}).status, 0);
    std::string boot = ReadFile(machine_ / "boot-id");
    boot.erase(boot.find_last_not_of("\n") + 1);
    fs::path table;
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().ends_with("-" + boot))
            table = entry.path() / "kernel-objects-v4";
    ASSERT_FALSE(table.empty());

    // Not a table at all (a bad magic number): rebuilt, and every client carries on.
    WriteFile(table, std::string(100, '\xff'));
    Result r = OnMachine({"enum", "KX_WinFan"});
    EXPECT_EQ(r.status, 0) << r.err;

    // A table whose header is sound but whose counts are not: refused, saying so.
    std::string bytes = ReadFile(table);
    ASSERT_GT(bytes.size(), 24u);
    bytes.replace(16, 4, "\xff\xff\xff\xff");
    WriteFile(table, bytes);
    r = OnMachine({"enum", "KX_WinFan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kernel-object table is damaged"), std::string::npos) << r.err;
    ASSERT_EQ(OnMachine({"machine", "reboot"}).status, 0);
    r = OnMachine({"enum", "KX_WinFan"});
    EXPECT_EQ(r.status, 0) << r.err;
}
