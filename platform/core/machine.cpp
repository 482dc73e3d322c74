#include "machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "change_signal.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace kxplat::detail {

namespace {

constexpr const char* kConfigFile = "machine.conf";
constexpr const char* kBootIdFile = "boot-id";

std::mutex g_machineLock;
std::shared_ptr<Machine> g_machine;
std::atomic<bool> g_triedEnvironment{false};

uint64_t Fnv1a(std::string_view text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(uint64_t v)
{
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string NewBootId()
{
    std::random_device rd;
    return Hex((static_cast<uint64_t>(rd()) << 32) ^ rd());
}

bool ReadConfig(const fs::path& folder, MachineConfig* config)
{
    std::ifstream in(folder / kConfigFile);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::u16string value = FromUtf8(std::string_view(line).substr(eq + 1));
        if (key == "netbios")
            config->netbiosName = value;
        else if (key == "dnshost")
            config->dnsHostName = value;
        else if (key == "dnsdomain")
            config->dnsDomain = value;
        else if (key == "windows")
            config->windowsDirectory = value;
        else if (key == "locale")
            config->systemLocale = static_cast<LCID>(std::strtoul(ToUtf8(value).c_str(), nullptr, 0));
    }
    return true;
}

DWORD WriteConfig(const fs::path& folder, const MachineConfig& c)
{
    fs::path tmp = folder / (std::string(kConfigFile) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out)
            return ERROR_ACCESS_DENIED;
        out << "netbios=" << ToUtf8(c.netbiosName) << "\n"
            << "dnshost=" << ToUtf8(c.dnsHostName) << "\n"
            << "dnsdomain=" << ToUtf8(c.dnsDomain) << "\n"
            << "windows=" << ToUtf8(c.windowsDirectory) << "\n"
            << "locale=" << c.systemLocale << "\n";
        if (!out.flush())
            return ERROR_WRITE_FAULT;
    }
    std::error_code ec;
    fs::rename(tmp, folder / kConfigFile, ec);
    return ec ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

// A boot id as the platform writes it: 16 lower-case hex digits. It names a folder under the
// volatile base, so anything else in the file (a path, say) is no boot at all.
bool IsBootId(std::string_view id)
{
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string ReadBootId(const fs::path& folder)
{
    std::ifstream in(folder / kBootIdFile);
    std::string id;
    in >> id;
    return IsBootId(id) ? id : std::string();
}

DWORD WriteBootId(const fs::path& folder, const std::string& id)
{
    // Replaced in one step, so that no reader ever finds it half written.
    fs::path tmp = folder / (std::string(kBootIdFile) + ".tmp-" + id);
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << id << "\n";
        if (!out.flush())
            return ERROR_WRITE_FAULT;
    }
    std::error_code ec;
    fs::rename(tmp, folder / kBootIdFile, ec);
    if (!ec)
        return ERROR_SUCCESS;
    fs::remove(tmp, ec);
    return ERROR_WRITE_FAULT;
}

fs::path VolatileBase()
{
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec))
        return "/dev/shm";
    return fs::temp_directory_path(ec);
}

// Each volatile folder names the machine folder it belongs to, so that one whose machine is
// gone (or has booted again since) can be found and removed.
constexpr const char* kOwnerFile = "machine";
constexpr std::string_view kScopePrefix = "kxwmi-";

std::string ScopeOf(const fs::path& folder, const std::string& bootId)
{
    return std::string(kScopePrefix) + Hex(Fnv1a(folder.string())) + "-" + bootId;
}

// Removes the volatile folders of machines that no longer exist or have booted since; a folder
// without its owner file is left alone (it may be being made right now).
void SweepVolatileFolders()
{
    std::error_code ec;
    for (fs::directory_iterator it(VolatileBase(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // kxwmi-<16 hex>-<16 hex>
        if (name.size() != kScopePrefix.size() + 33 || !name.starts_with(kScopePrefix) ||
            name[kScopePrefix.size() + 16] != '-' || !IsBootId(name.substr(kScopePrefix.size(), 16)) ||
            !IsBootId(name.substr(kScopePrefix.size() + 17)))
            continue;
        std::error_code ignored;
        if (!it->is_directory(ignored) || it->is_symlink(ignored))
            continue;
        std::ifstream in(it->path() / kOwnerFile);
        std::string owner;
        if (!in || !std::getline(in, owner) || owner.empty())
            continue;
        fs::path folder(owner);
        if (ScopeOf(folder, name.substr(kScopePrefix.size() + 17)) != name)
            continue;  // not what this folder's owner file would say
        bool stale = !fs::exists(folder / kConfigFile, ignored) ||
                     ReadBootId(folder) != name.substr(kScopePrefix.size() + 17);
        if (stale)
            fs::remove_all(it->path(), ignored);
    }
}

// The Windows directory's folders on its drive, so that the default log folder exists.
void MakeWindowsTree(const Machine& m, const MachineConfig& c)
{
    const std::u16string& win = c.windowsDirectory;
    if (win.size() < 3 || win[1] != u':')
        return;
    fs::path root = m.DriveRoot(win[0]);
    if (root.empty())
        return;
    std::string rest = ToUtf8(std::u16string_view(win).substr(3));
    for (char& ch : rest)
        if (ch == '\\')
            ch = '/';
    std::error_code ec;
    fs::create_directories(root / rest / "system32" / "wbem" / "logs", ec);
}

}  // namespace

Machine::Machine(fs::path folder, MachineConfig config, std::string bootId)
    : folder_(std::move(folder)), config_(std::move(config))
{
    scope_ = ScopeOf(folder_, bootId);
}

Machine::~Machine()
{
    // Services go in reverse order of creation is not needed: each owns only its own state.
    services_.clear();
}

MachineConfig Machine::Config() const
{
    std::lock_guard lock(configLock_);
    return config_;
}

void Machine::SetConfig(const MachineConfig& config)
{
    std::lock_guard lock(configLock_);
    config_ = config;
}

fs::path Machine::VolatileDir() const
{
    fs::path dir = VolatileBase() / scope_;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return dir;
    // Made complete (owner file inside) under another name, then put in place in one step.
    fs::path partial = VolatileBase() / (scope_ + ".new-" + NewBootId());
    if (fs::create_directory(partial, ec)) {
        {
            std::ofstream out(partial / kOwnerFile, std::ios::trunc);
            out << folder_.string() << "\n";
        }
        fs::rename(partial, dir, ec);
        if (ec)
            fs::remove_all(partial, ec);  // another process was first
    }
    fs::create_directories(dir, ec);
    return dir;
}

fs::path Machine::DriveRoot(char16_t letter) const
{
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    if (letter < u'A' || letter > u'Z')
        return {};
    fs::path root = folder_ / "drives" / std::string(1, static_cast<char>(letter));
    std::error_code ec;
    return fs::is_directory(root, ec) ? root : fs::path();
}

constexpr const char* kStores[] = {"registry.db", "repository.db"};

std::shared_ptr<Machine> CurrentMachine()
{
    std::lock_guard lock(g_machineLock);
    if (!g_machine && !g_triedEnvironment.exchange(true)) {
        if (const char* env = std::getenv("KXWMI_MACHINE"); env && *env) {
            MachineConfig config;
            fs::path folder = fs::absolute(env);
            fs::path culprit;
            if (ReadConfig(folder, &config) && CheckMachineStores(folder, &culprit) == ERROR_SUCCESS) {
                std::string boot = ReadBootId(folder);
                if (!boot.empty())
                    g_machine = std::make_shared<Machine>(folder, config, boot);
            }
        }
    }
    return g_machine;
}

}  // namespace kxplat::detail

namespace kxplat {

using detail::g_machine;
using detail::g_machineLock;

DWORD CheckMachineStores(const fs::path& dir, fs::path* culprit)
{
    fs::path folder = fs::absolute(dir);
    *culprit = folder;
    // SQLite makes its -wal and -shm files beside each store.
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    *culprit = folder / detail::kConfigFile;
    if (access(culprit->c_str(), R_OK) != 0 && errno != ENOENT)
        return ERROR_ACCESS_DENIED;
    for (const char* store : detail::kStores) {
        *culprit = folder / store;
        if (access(culprit->c_str(), F_OK) != 0)
            return ERROR_FILE_NOT_FOUND;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            *culprit = folder / (std::string(store) + suffix);
            if (access(culprit->c_str(), R_OK | W_OK) != 0 && errno != ENOENT)
                return ERROR_ACCESS_DENIED;
        }
    }
    culprit->clear();
    return ERROR_SUCCESS;
}

DWORD CreateMachine(const fs::path& dir, const MachineConfig& config)
{
    std::error_code ec;
    fs::create_directories(dir / "drives" / "C", ec);
    if (ec)
        return ERROR_ACCESS_DENIED;
    fs::path folder = fs::absolute(dir);
    // The stores exist from the start (empty; each lays itself out on first use), so that
    // one that is missing later was lost, not yet to be made.
    for (const char* store : detail::kStores) {
        int fd = open((folder / store).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANNOT_MAKE;
        close(fd);
    }
    if (DWORD err = detail::WriteConfig(folder, config))
        return err;
    // Made again, the machine starts a new boot: what the old one left on tmpfs goes, and so does
    // what machines since removed (or booted again) left there.
    std::string boot = detail::ReadBootId(folder);
    if (!boot.empty()) {
        detail::ChangeSignal::RetireAll(detail::VolatileBase() / detail::ScopeOf(folder, boot));
        fs::remove_all(detail::VolatileBase() / detail::ScopeOf(folder, boot), ec);
    }
    boot = detail::NewBootId();
    if (DWORD err = detail::WriteBootId(folder, boot))
        return err;
    detail::SweepVolatileFolders();
    detail::Machine probe(folder, config, boot);
    detail::MakeWindowsTree(probe, config);
    return ERROR_SUCCESS;
}

DWORD OpenMachine(const fs::path& dir)
{
    fs::path folder = fs::absolute(dir);
    MachineConfig config;
    fs::path culprit;
    if (!detail::ReadConfig(folder, &config)) {
        // A machine this process may not read is not a missing one.
        DWORD err = CheckMachineStores(folder, &culprit);
        return err == ERROR_ACCESS_DENIED ? err : ERROR_PATH_NOT_FOUND;
    }
    if (DWORD err = CheckMachineStores(folder, &culprit))
        return err;
    std::string boot = detail::ReadBootId(folder);
    if (boot.empty()) {
        // No boot yet (or a boot-id file the platform did not write): this open starts one.
        boot = detail::NewBootId();
        if (DWORD err = detail::WriteBootId(folder, boot))
            return err;
    }
    auto machine = std::make_shared<detail::Machine>(folder, config, boot);
    std::shared_ptr<detail::Machine> old;
    {
        std::lock_guard lock(g_machineLock);
        detail::g_triedEnvironment = true;
        old = std::move(g_machine);
        g_machine = std::move(machine);
    }
    return ERROR_SUCCESS;  // `old` closes outside the lock
}

void CloseMachine()
{
    std::shared_ptr<detail::Machine> old;
    std::lock_guard lock(g_machineLock);
    detail::g_triedEnvironment = true;
    old = std::move(g_machine);
}

bool HaveMachine()
{
    return detail::CurrentMachine() != nullptr;
}

fs::path MachineFolder()
{
    auto m = detail::CurrentMachine();
    return m ? m->Folder() : fs::path();
}

MachineConfig GetMachineConfig()
{
    auto m = detail::CurrentMachine();
    return m ? m->Config() : MachineConfig();
}

DWORD SetMachineConfig(const MachineConfig& config)
{
    auto m = detail::CurrentMachine();
    if (!m)
        return ERROR_NOT_READY;
    if (DWORD err = detail::WriteConfig(m->Folder(), config))
        return err;
    m->SetConfig(config);
    detail::MakeWindowsTree(*m, config);
    return ERROR_SUCCESS;
}

DWORD RebootMachine()
{
    auto m = detail::CurrentMachine();
    if (!m)
        return ERROR_NOT_READY;
    fs::path folder = m->Folder();
    fs::path oldVolatile = detail::VolatileBase() / m->BootScope();
    m.reset();
    CloseMachine();
    detail::ChangeSignal::RetireAll(oldVolatile);
    std::error_code ec;
    fs::remove_all(oldVolatile, ec);
    if (DWORD err = detail::WriteBootId(folder, detail::NewBootId()))
        return err;
    return OpenMachine(folder);
}

void DestroyMachine(const fs::path& dir)
{
    fs::path folder = fs::absolute(dir);
    if (auto m = detail::CurrentMachine(); m && m->Folder() == folder) {
        m.reset();
        CloseMachine();
    }
    std::string boot = detail::ReadBootId(folder);
    std::error_code ec;
    if (!boot.empty())
        fs::remove_all(detail::VolatileBase() / detail::ScopeOf(folder, boot), ec);
    fs::remove_all(folder, ec);
}

}  // namespace kxplat

namespace kxplat::testing {

std::filesystem::path VolatileFolder()
{
    auto m = detail::CurrentMachine();
    return m ? m->VolatileDir() : std::filesystem::path();
}

}  // namespace kxplat::testing
