// kxwmi: the command-line client of the simulated machine.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/machine.h"
#include "kxplat/simulation.h"
#include "kxplat/synchapi.h"
#include "kxplat/utf8.h"
#include "kxplat/winerror.h"

namespace fs = std::filesystem;

namespace kxwmi {

namespace {

fs::path DefaultMachineFolder()
{
    if (const char* env = std::getenv("KXWMI_MACHINE"); env && *env)
        return env;
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = fs::path(home) / ".local" / "state";
    else
        state = fs::temp_directory_path();
    return state / "kxwmi" / "demo";
}

kxplat::MachineConfig DemoConfig()
{
    kxplat::MachineConfig config;
    config.netbiosName = u"KXDEMO01";
    config.dnsHostName = u"kxdemo01";
    config.dnsDomain = u"lab.example";
    return config;
}

// Shows the steps of a long operation on one terminal line; silent when stderr is no terminal.
kxplat::ProgressCallback TerminalProgress()
{
    if (!isatty(2))
        return {};
    return [](std::string_view step, int done, int total) {
        std::cerr << "\r\033[K[" << done << "/" << total << "] " << step << std::flush;
    };
}

void EndProgress()
{
    if (isatty(2))
        std::cerr << "\r\033[K" << std::flush;
}

// Reports a failure that came with a message of its own ("file:line:column: ...").
int FailWith(const std::string& what, HRESULT hr, const std::string& message)
{
    if (!message.empty())
        std::cerr << "kxwmi: " << message << "\n";
    return Fail(what, DescribeHresult(hr));
}

// One DNS label as a computer may have it: 1 to 63 letters, digits and hyphens, no hyphen at
// either end.
bool IsDnsLabel(std::string_view label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The computer's DNS host name (one label, not all digits, so that its first 15 characters
// upper-cased are also a NetBIOS name) and its DNS domain (dot-separated labels, at most 255
// characters); empty when valid, else why not.
std::string CheckComputerNames(const std::string& host, const std::string& domain)
{
    if (!host.empty()) {
        if (!IsDnsLabel(host))
            return "invalid --computer-name '" + host + "': 1 to 63 letters, digits and hyphens, no hyphen at either end";
        if (std::all_of(host.begin(), host.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "invalid --computer-name '" + host + "': a computer name cannot be only digits";
    }
    if (!domain.empty()) {
        bool ok = domain.size() <= 255;
        for (size_t start = 0; ok;) {
            size_t dot = domain.find('.', start);
            ok = IsDnsLabel(std::string_view(domain).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (!ok)
            return "invalid --dns-domain '" + domain + "': labels of 1 to 63 letters, digits and hyphens separated by dots";
    }
    return {};
}

int InitMachine(const fs::path& dir, const std::string& hardware, const std::string& computerName,
                const std::string& dnsDomain, bool isDemo)
{
    if (std::string why = CheckComputerNames(computerName, dnsDomain); !why.empty())
        return Usage(why);
    kxplat::MachineOptions options;
    options.config = isDemo ? DemoConfig() : kxplat::MachineConfig();
    options.hardware = hardware;
    if (!computerName.empty()) {
        std::u16string name = kxplat::FromUtf8(computerName);
        options.config.dnsHostName = name;
        for (char16_t& c : name)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
        options.config.netbiosName = name.substr(0, 15);
    }
    if (!dnsDomain.empty())
        options.config.dnsDomain = kxplat::FromUtf8(dnsDomain);
    std::string error;
    HRESULT hr = kxplat::InitializeMachine(dir, options, TerminalProgress(), &error);
    EndProgress();
    if (FAILED(hr))
        return FailWith("machine init " + dir.string(), hr, error);
    // As an installer would: the new machine's registry names the library's classes.
    return ModuleCommand(true, "machine init " + dir.string() + " (registering KXWmiSensor.dll)");
}

struct Globals {
    std::string machine;
    std::string ns = "root\\ZEL";
    std::string format = "list";
    Wmi wmi;
};

int OpenTheMachine(Globals& g, bool checkKernelObjects)
{
    bool isDemo = g.machine.empty() && !std::getenv("KXWMI_MACHINE");
    fs::path dir = g.machine.empty() ? DefaultMachineFolder() : fs::path(g.machine);
    std::error_code ec;
    if (kxplat::HaveMachine() && fs::equivalent(kxplat::MachineFolder(), dir, ec))
        return 0;
    g.wmi.Shutdown();  // the service of the machine opened before
    if (isDemo && !fs::exists(dir / "machine.conf")) {
        int rc = InitMachine(dir, "", "", "", true);
        if (rc)
            kxplat::DestroyMachine(dir);  // so that the next use tries again
        return rc;
    }
    if (DWORD e = kxplat::OpenMachine(dir)) {
        fs::path culprit;
        if (kxplat::CheckMachineStores(dir, &culprit) == e && !culprit.empty()) {
            if (e == ERROR_FILE_NOT_FOUND)
                std::cerr << "kxwmi: the machine's store " << culprit.string()
                          << " is missing: its data is gone. Make a new machine with `kxwmi machine init DIR`\n";
            else if (e == ERROR_ACCESS_DENIED)
                std::cerr << "kxwmi: access denied to " << culprit.string() << "\n";
        }
        return Fail("opening machine " + dir.string(), DescribeWin32(e));
    }
    // Every request takes named kernel objects; a table of them that no process could have
    // written is refused by the platform, so say where it is and what makes a new one.
    HANDLE probe = checkKernelObjects ? CreateMutexW(nullptr, FALSE, u"Local\\kxwmi-client") : nullptr;
    if (!probe && GetLastError() == ERROR_FILE_CORRUPT) {
        std::cerr << "kxwmi: the machine's kernel-object table is damaged; `kxwmi machine reboot` makes a new one\n";
        return Fail("opening machine " + dir.string(), DescribeWin32(ERROR_FILE_CORRUPT));
    }
    if (probe)
        CloseHandle(probe);
    return 0;
}

int MofCommand(const std::string& file, bool hardware, const std::string& ns)
{
    const std::string what = (hardware ? "hardware load " : "mof ") + file;
    std::u16string text;
    std::string error;
    HRESULT hr = kxplat::ReadMofFile(file, &text, &error);
    if (SUCCEEDED(hr))
        hr = hardware ? kxplat::LoadHardware(text, file, &error)
                      : kxplat::CompileMofText(text, file, kxplat::FromUtf8(ns), &error);
    return FAILED(hr) ? FailWith(what, hr, error) : 0;
}

int Shell(Globals& g);

bool IsSubcommandName(const std::string& word)
{
    for (const char* name : {"machine", "hardware", "mof", "enum", "get", "query", "put", "reg", "register", "unregister",
                             "log", "shell"})
        if (word == name)
            return true;
    return false;
}

// The subcommand of a command line of the common shape "[--machine M] [--namespace N]
// [--format F] enum|get|query OPERAND", where no word could be read as another subcommand or
// an option: only that subcommand needs to be known for it to parse as it would with every
// one. Empty for any other line, which gets the whole tree.
std::string SoleSubcommand(const std::vector<std::string>& args)
{
    size_t i = 0;
    while (i < args.size() && args[i].starts_with("--")) {
        const std::string& word = args[i];
        bool known = false;
        for (const std::string name : {"--machine", "--namespace", "--format"}) {
            if (word == name) {
                if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-' || IsSubcommandName(args[i + 1]))
                    return {};
                i += 2;
                known = true;
                break;
            }
            if (word.starts_with(name + "=")) {
                ++i;
                known = true;
                break;
            }
        }
        if (!known)
            return {};
    }
    if (args.size() != i + 2)
        return {};
    const std::string &command = args[i], &operand = args[i + 1];
    if (command != "enum" && command != "get" && command != "query")
        return {};
    if (operand.empty() || operand[0] == '-' || IsSubcommandName(operand))
        return {};
    return command;
}

bool Parsed(const CLI::App* command) { return command && command->parsed(); }

int Run(Globals& g, std::vector<std::string> args, bool inShell)
{
    // Building the whole tree of subcommands costs more than many a command's work.
    const std::string sole = inShell ? std::string() : SoleSubcommand(args);
    auto wanted = [&](const char* name) { return sole.empty() || sole == name; };

    CLI::App app{"kxwmi: query and manage the simulated machine", "kxwmi"};
    app.require_subcommand(1);
    if (!inShell) {
        app.add_option("--machine", g.machine, "machine folder (default: $KXWMI_MACHINE, else the demo machine)");
        app.add_option("--namespace", g.ns, "WMI namespace (default root\\ZEL)");
        app.add_option("--format", g.format, "output format")->check(CLI::IsMember({"list", "json"}));
    }

    CLI::App *machine = nullptr, *init = nullptr, *reboot = nullptr;
    std::string initDir, hardware, computerName, dnsDomain;
    if (wanted("machine")) {
        machine = app.add_subcommand("machine", "create or restart a machine")->require_subcommand(1);
        init = machine->add_subcommand("init", "make DIR a machine ready to serve");
        init->add_option("DIR", initDir)->required();
        init->add_option("--hardware", hardware, "hardware description (MOF; default: the demo server)");
        init->add_option("--computer-name", computerName);
        init->add_option("--dns-domain", dnsDomain);
        reboot = machine->add_subcommand("reboot", "volatile registry keys are gone, as after a restart");
    }

    std::string hardwareFile;
    CLI::App* load = nullptr;
    if (wanted("hardware")) {
        auto* hardwareCmd = app.add_subcommand("hardware", "change the machine's hardware")->require_subcommand(1);
        load = hardwareCmd->add_subcommand("load", "replace the hardware instances (no change counter moves)");
        load->add_option("FILE", hardwareFile, "hardware MOF")->required();
    }

    // The subcommand `name`, or null when the line names another; with `arg`, it takes one
    // required argument into `into`.
    auto command = [&](const char* name, const char* what, const char* arg = nullptr,
                       std::string* into = nullptr) {
        CLI::App* c = wanted(name) ? app.add_subcommand(name, what) : nullptr;
        if (c && arg)
            c->add_option(arg, *into)->required();
        return c;
    };

    std::string mofFile, className, path, wql;
    std::vector<std::string> assignments;
    CLI::App* mof = command("mof", "compile a MOF file into the repository", "FILE", &mofFile);
    CLI::App* enumCmd = command("enum", "the instances of a class", "CLASS", &className);
    CLI::App* get = command("get", "one object by its path", "PATH", &path);
    CLI::App* query = command("query", "the results of a WQL query", "WQL", &wql);
    CLI::App* put = command("put", "set properties of an object and write it back", "PATH", &path);
    if (put)
        put->add_option("NAME=VALUE", assignments, "an empty VALUE leaves the property without a value")->required();

    CLI::App* reg = nullptr;
    if (wanted("reg")) {
        reg = app.add_subcommand("reg", "reg query|add|delete KEY ...");
        reg->allow_extras();
        reg->prefix_command();
    }

    CLI::App* registerCmd = command("register", "register KXWmiSensor.dll (its DllRegisterServer)");
    CLI::App* unregisterCmd = command("unregister", "remove its registration (its DllUnregisterServer)");

    bool server = false;
    CLI::App* log = nullptr;
    if (wanted("log")) {
        log = app.add_subcommand("log", "print KXWBEMServer.log (or kxwbems.log) as UTF-8 text");
        log->add_flag("--server", server, "the server log kxwbems.log");
    }

    CLI::App* shell = inShell ? nullptr : command("shell", "read commands from standard input, one per line");

    // Names are taken as they are: bytes that are no UTF-8 (an over-long NUL, an encoded
    // surrogate) or a NUL would name something else, so they are refused.
    for (const std::string& a : args) {
        std::u16string decoded;
        if (!kxplat::FromUtf8Strict(a, &decoded))
            return Usage("not valid UTF-8: " + kxplat::ToUtf8(decoded));
        if (a.find('\0') != std::string::npos)
            return Usage("an argument contains a NUL character");
    }
    try {
        std::reverse(args.begin(), args.end());
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }

    if (Parsed(init)) {
        g.wmi.Shutdown();  // the new machine becomes the process's machine
        return InitMachine(initDir, hardware, computerName, dnsDomain, false);
    }
    if (int rc = OpenTheMachine(g, !Parsed(reboot)))  // a reboot is what mends the table
        return rc;
    const Format format = g.format == "json" ? Format::kJson : Format::kList;
    if (Parsed(reboot)) {
        g.wmi.Shutdown();  // a restart stops the service first
        if (DWORD e = kxplat::RebootMachine())
            return Fail("machine reboot", DescribeWin32(e));
        return 0;
    }
    if (Parsed(load))
        return MofCommand(hardwareFile, true, g.ns);
    if (Parsed(mof))
        return MofCommand(mofFile, false, g.ns);
    if (Parsed(enumCmd))
        return EnumCommand(g.wmi, g.ns, format, className);
    if (Parsed(get))
        return GetCommand(g.wmi, g.ns, format, path);
    if (Parsed(query))
        return QueryCommand(g.wmi, g.ns, format, wql);
    if (Parsed(put))
        return PutCommand(g.wmi, g.ns, path, assignments);
    if (Parsed(reg))
        return RegCommand(reg->remaining());
    if (Parsed(registerCmd))
        return ModuleCommand(true, "register");
    if (Parsed(unregisterCmd))
        return ModuleCommand(false, "unregister");
    if (Parsed(log))
        return LogCommand(server);
    if (Parsed(shell))
        return Shell(g);
    return Usage("nothing to do");
}

// Splits a line into words as a POSIX shell would, except that a backslash outside
// quotes is an ordinary character (root\ZEL): single quotes keep everything
// (get 'KX_WinFan.DeviceID="Fan 1"'); in double quotes a backslash escapes " and \.
// False when a quote is left open, as a shell would refuse the line.
bool Words(const std::string& line, std::vector<std::string>* out)
{
    std::vector<std::string>& words = *out;
    words.clear();
    std::string word;
    char quote = 0;
    bool have = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote == '\'' && c != '\'') {
            word += c;
        } else if (quote == '"' && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            word += line[++i];
        } else if (quote == '"' && c != '"') {
            word += c;
        } else if (quote && c == quote) {
            quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
            have = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (have)
                words.push_back(word);
            word.clear();
            have = false;
        } else {
            word += c;
            have = true;
        }
    }
    if (have)
        words.push_back(word);
    return quote == 0;
}

int Shell(Globals& g)
{
    int last = 0;
    std::string line;
    bool prompt = isatty(0);
    while ((prompt && std::cout << "kxwmi> " << std::flush), std::getline(std::cin, line)) {
        std::vector<std::string> words;
        if (!Words(line, &words)) {
            last = Usage("unterminated quote: " + line);
            continue;
        }
        if (words.empty() || words[0][0] == '#')
            continue;
        if (words[0] == "exit" || words[0] == "quit")
            break;
        last = Run(g, words, true);
        std::cout << std::flush;
    }
    return last;
}

}  // namespace

}  // namespace kxwmi

int main(int argc, char** argv)
{
    kxwmi::Globals globals;
    std::vector<std::string> args(argv + 1, argv + argc);
    return kxwmi::Run(globals, args, false);
}
