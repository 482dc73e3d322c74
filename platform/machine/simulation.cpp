// Machine initialisation and the simulator's public entry points (kxplat/simulation.h).
#include "kxplat/simulation.h"

#include <fstream>
#include <sstream>

#include "core/boundary.h"
#include "core/fault.h"
#include "core/utf.h"
#include "kxplat/winerror.h"
#include "machine/embedded.h"
#include "machine/hardware.h"
#include "wmi/path/object_path.h"

namespace kxplat::sim {

std::string_view EmbeddedText(std::string_view name)
{
    for (size_t i = 0; i < kEmbeddedFileCount; ++i)
        if (name == kEmbeddedFiles[i].name)
            return kEmbeddedFiles[i].text;
    return {};
}

namespace {

using wmi::CimValue;

// The schema every machine has, in the order the classes build on each other.
constexpr const char* kSchemaFiles[] = {
    "schema/cim_base.mof",
    "schema/neighbours.mof",
    "schema/driver.mof",
    "schema/simulator.mof",
};
constexpr const char* kDemoHardware = "machines/demo/hardware.mof";

// Runs an entry point: what the standard library throws becomes its HRESULT, and its message.
template <class F>
HRESULT Guarded(std::string* error, F&& body) noexcept
{
    return detail::Catching<HRESULT>(body, [&](bool noMemory) {
        *error = noMemory ? "out of memory" : "unexpected failure";
        return noMemory ? E_OUTOFMEMORY : E_FAIL;
    });
}

bool Injected(const char* api, std::string* error, HRESULT* hr)
{
    DWORD e;
    if (!detail::InjectedFault(api, &e))
        return false;
    *error = std::string(api) + " failed";
    *hr = static_cast<HRESULT>(e);
    return true;
}

CimValue Text(std::u16string text)
{
    return CimValue::Text(CIM_STRING, std::move(text));
}

CimValue Status(uint16_t value)
{
    return CimValue::Array(CIM_UINT16, {CimValue::Unsigned(CIM_UINT16, value)});
}

std::u16string ZelPath(const MachineConfig& config, std::u16string className, std::vector<wmi::PathKey> keys)
{
    wmi::ObjectPath path;
    path.server = config.netbiosName;
    path.namespaces = {u"root", u"ZEL"};
    path.className = std::move(className);
    path.keys = std::move(keys);
    return wmi::FormatPath(path);
}

// The instances of root\ZEL that other providers of the namespace would serve.
HRESULT MakeNeighbours(wmi::Repository& repo, const MachineConfig& config)
{
    const std::u16string computer =
        config.dnsDomain.empty() ? config.dnsHostName : config.dnsHostName + u"." + config.dnsDomain;
    const std::u16string osName = u"Server operating system";
    for (const char16_t* cls : {u"CIM_RunningOS", u"KX_WinComputerSystem", u"KX_WinOperatingSystem",
                                u"KX_ComputerSystemChassis"}) {
        if (HRESULT hr = repo.DeleteInstancesOf(kZelNamespace, cls); FAILED(hr))
            return hr;
    }
    HRESULT hr = PutStatic(repo, kZelNamespace, u"KX_WinComputerSystem",
                           {{u"CreationClassName", Text(u"KX_WinComputerSystem")},
                            {u"Name", Text(computer)},
                            {u"NameFormat", Text(u"IP")},
                            {u"Caption", Text(config.netbiosName)},
                            {u"Description", Text(u"Server computer system")},
                            {u"EnabledState", CimValue::Unsigned(CIM_UINT16, 2)},
                            {u"HealthState", CimValue::Unsigned(CIM_UINT16, 5)},
                            {u"OperationalStatus", Status(2)}});
    if (SUCCEEDED(hr))
        hr = PutStatic(repo, kZelNamespace, u"KX_WinOperatingSystem",
                       {{u"CSCreationClassName", Text(u"KX_WinComputerSystem")},
                        {u"CSName", Text(computer)},
                        {u"CreationClassName", Text(u"KX_WinOperatingSystem")},
                        {u"Name", Text(osName)},
                        {u"Caption", Text(osName)},
                        {u"OSType", CimValue::Unsigned(CIM_UINT16, 1)},
                        {u"OtherTypeDescription", Text(u"Simulated server platform")},
                        {u"EnabledState", CimValue::Unsigned(CIM_UINT16, 2)},
                        {u"OperationalStatus", Status(2)}});
    if (SUCCEEDED(hr))
        hr = PutStatic(repo, kZelNamespace, u"KX_ComputerSystemChassis",
                       {{u"CreationClassName", Text(u"KX_ComputerSystemChassis")},
                        {u"Tag", Text(u"System Chassis 0")},
                        {u"Name", Text(u"System Chassis")},
                        {u"Caption", Text(u"System Chassis")},
                        {u"PackageType", CimValue::Unsigned(CIM_UINT16, 3)},
                        {u"ChassisPackageType", CimValue::Unsigned(CIM_UINT16, 23)},
                        {u"ChassisTypes", Status(23)},
                        {u"HealthState", CimValue::Unsigned(CIM_UINT16, 5)},
                        {u"OperationalStatus", Status(2)}});
    if (SUCCEEDED(hr)) {
        using wmi::PathKey;
        std::u16string os = ZelPath(config, u"KX_WinOperatingSystem",
                                    {PathKey::String(u"CSCreationClassName", u"KX_WinComputerSystem"),
                                     PathKey::String(u"CSName", computer),
                                     PathKey::String(u"CreationClassName", u"KX_WinOperatingSystem"),
                                     PathKey::String(u"Name", osName)});
        std::u16string system = ZelPath(config, u"KX_WinComputerSystem",
                                        {PathKey::String(u"CreationClassName", u"KX_WinComputerSystem"),
                                         PathKey::String(u"Name", computer)});
        hr = PutStatic(repo, kZelNamespace, u"CIM_RunningOS",
                       {{u"Antecedent", CimValue::Text(CIM_REFERENCE, os)},
                        {u"Dependent", CimValue::Text(CIM_REFERENCE, system)}});
    }
    return hr;
}

HRESULT NoMachine(std::string* error)
{
    *error = "no machine is open";
    return HRESULT_FROM_WIN32(ERROR_NOT_READY);
}

}  // namespace

}  // namespace kxplat::sim

namespace kxplat {

using namespace kxplat::sim;

HRESULT InitializeMachine(const std::filesystem::path& dir, const MachineOptions& options,
                          const ProgressCallback& progress, std::string* error)
{
    return Guarded(error, [&]() -> HRESULT {
        HRESULT hr;
        if (Injected("InitializeMachine", error, &hr))
            return hr;
        constexpr int kSteps = 5;
        auto step = [&](std::string_view name, int done) {
            if (progress)
                progress(name, done, kSteps);
        };

        step("machine folder", 0);
        if (DWORD err = CreateMachine(dir, options.config); err || (err = OpenMachine(dir))) {
            *error = "cannot create the machine " + dir.string();
            return HRESULT_FROM_WIN32(err);
        }
        std::shared_ptr<detail::Machine> machine = detail::CurrentMachine();
        if (!machine)
            return NoMachine(error);
        wmi::Repository& repo = wmi::TheRepository();

        step("namespaces", 1);
        for (std::u16string_view ns : {kDriverNamespace, kZelNamespace, kSimNamespace}) {
            std::u16string spelled;
            if (!repo.FindNamespace(ns, &spelled) && FAILED(hr = repo.CreateNamespace(ns))) {
                *error = "cannot create the namespace " + detail::ToUtf8(ns);
                return hr;
            }
        }

        step("schema", 2);
        for (const char* file : kSchemaFiles)
            if (FAILED(hr = CompileEmbedded(repo, file, error)))
                return hr;
        if (FAILED(hr = PutStatic(repo, kSimNamespace, u"KxSim_Machine",
                                  {{u"Name", wmi::CimValue::Text(CIM_STRING, u"machine")},
                                   {u"HealthDevice", wmi::CimValue::Boolean(options.healthDevice)}}))) {
            *error = "cannot store the machine's settings";
            return hr;
        }

        step("hardware", 3);
        std::u16string hardware;
        std::string file = kDemoHardware;
        if (options.hardware.empty()) {
            hardware = detail::FromUtf8(EmbeddedText(kDemoHardware));
        } else {
            file = options.hardware.string();
            if (FAILED(hr = ReadMofFile(options.hardware, &hardware, error)))
                return hr;
        }
        if (FAILED(hr = ReplaceHardware(*machine, hardware, file, error)))
            return hr;

        step("neighbours", 4);
        if (FAILED(hr = MakeNeighbours(repo, options.config))) {
            *error = "cannot make the neighbouring instances of root\\ZEL";
            return hr;
        }
        step("ready", kSteps);
        return S_OK;
    });
}

HRESULT LoadHardware(std::u16string_view mof, const std::string& fileName, std::string* error)
{
    return Guarded(error, [&]() -> HRESULT {
        HRESULT hr;
        if (Injected("LoadHardware", error, &hr))
            return hr;
        std::shared_ptr<detail::Machine> machine = detail::CurrentMachine();
        if (!machine)
            return NoMachine(error);
        return ReplaceHardware(*machine, mof, fileName, error);
    });
}

HRESULT CompileMofText(std::u16string_view text, const std::string& fileName, std::u16string_view defaultNamespace,
                       std::string* error)
{
    return Guarded(error, [&]() -> HRESULT {
        HRESULT hr;
        if (Injected("CompileMofText", error, &hr))
            return hr;
        if (!detail::CurrentMachine())
            return NoMachine(error);
        wmi::MofError mofError;
        hr = wmi::TheRepository().CompileMof(text, fileName, defaultNamespace, &mofError);
        if (FAILED(hr))
            *error = mofError.text;
        return hr;
    });
}

HRESULT ReadMofFile(const std::filesystem::path& file, std::u16string* text, std::string* error)
{
    return Guarded(error, [&]() -> HRESULT {
        HRESULT hr;
        if (Injected("ReadMofFile", error, &hr))
            return hr;
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) {
            *error = "cannot read " + file.string() + ": it is a folder";
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        if (in)
            bytes << in.rdbuf();
        if (!in) {
            *error = "cannot read " + file.string();
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        std::string b = std::move(bytes).str();
        auto unit = [&](size_t i, bool big) {
            return static_cast<char16_t>(big ? (uint8_t(b[i]) << 8) | uint8_t(b[i + 1])
                                             : uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8));
        };
        if (b.size() >= 2 && (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF"))) {
            bool big = b[0] == '\xFE';
            text->clear();
            for (size_t i = 2; i + 1 < b.size(); i += 2)
                text->push_back(unit(i, big));
        } else {
            *text = detail::FromUtf8(std::string_view(b).substr(b.starts_with("\xEF\xBB\xBF") ? 3 : 0));
        }
        return S_OK;
    });
}

std::u16string DemoHardwareMof()
{
    try {
        return detail::FromUtf8(EmbeddedText(kDemoHardware));
    } catch (...) {
        return {};
    }
}

}  // namespace kxplat
