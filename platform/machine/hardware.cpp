#include "machine/hardware.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/text.h"
#include "core/utf.h"
#include "kxplat/winerror.h"
#include "machine/embedded.h"

namespace fs = std::filesystem;

namespace kxplat::sim {

using wmi::CimValue;
using wmi::InstanceData;

namespace {

// The hardware last loaded, kept so that a failed load can put it back.
constexpr const char* kHardwareFile = "hardware.mof";

// The value of a property, or null when the instance's class lacks it or it has none.
std::optional<CimValue> ValueOf(const InstanceData& instance, std::u16string_view name)
{
    int i = instance.cls ? instance.cls->FindProperty(name) : -1;
    if (i < 0 || instance.IsNull(static_cast<size_t>(i)))
        return std::nullopt;
    return instance.Value(static_cast<size_t>(i));
}

uint64_t Number(const InstanceData& instance, std::u16string_view name, uint64_t fallback)
{
    std::optional<CimValue> v = ValueOf(instance, name);
    return v && !v->IsArray() ? v->bits : fallback;
}

// SMBIOS strings are 8-bit; what does not fit becomes '?'.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

SmbiosStructure StructureOf(const InstanceData& instance)
{
    SmbiosStructure s;
    s.handle = static_cast<uint16_t>(Number(instance, u"Handle", 0));
    s.type = static_cast<uint8_t>(Number(instance, u"Type", 0));
    if (std::optional<CimValue> data = ValueOf(instance, u"Data"); data && data->IsArray())
        for (const CimValue& b : data->elements)
            s.data.push_back(static_cast<uint8_t>(b.bits));
    if (std::optional<CimValue> strings = ValueOf(instance, u"Strings"); strings && strings->IsArray())
        for (const CimValue& text : strings->elements)
            s.strings.push_back(Narrow(text.text));
    if (std::optional<CimValue> length = ValueOf(instance, u"Length"))
        s.lengthByte = static_cast<uint8_t>(length->bits);
    return s;
}

// Removes every class of a namespace but the system classes and `keep`, with their instances.
HRESULT DeleteClasses(wmi::Repository& repo, std::u16string_view ns, std::u16string_view keep)
{
    for (const wmi::ClassPtr& cls : repo.Subclasses(ns, u"", false)) {
        if (cls->superclass || cls->name.starts_with(u"__") || detail::EqualNoCase(cls->name, keep))
            continue;
        HRESULT hr = repo.DeleteClass(ns, cls->name);
        if (FAILED(hr) && hr != WBEM_E_NOT_FOUND)
            return hr;
    }
    return S_OK;
}

// Back to the standard classes without instances.
HRESULT ResetHardware(wmi::Repository& repo, std::string* error)
{
    HRESULT hr = DeleteClasses(repo, kDriverNamespace, {});
    if (SUCCEEDED(hr))
        hr = DeleteClasses(repo, kSimNamespace, u"KxSim_Machine");
    if (FAILED(hr)) {
        *error = "cannot remove the hardware classes";
        return hr;
    }
    hr = CompileEmbedded(repo, "schema/driver.mof", error);
    if (SUCCEEDED(hr))
        hr = CompileEmbedded(repo, "schema/simulator.mof", error);
    return hr;
}

HRESULT PublishRawTables(wmi::Repository& repo, const SmbiosTable& table)
{
    std::vector<CimValue> bytes;
    bytes.reserve(table.bytes.size());
    for (uint8_t b : table.bytes)
        bytes.push_back(CimValue::Unsigned(CIM_UINT8, b));
    return PutStatic(repo, kDriverNamespace, u"MSSmBios_RawSMBiosTables",
                     {{u"InstanceName", CimValue::Text(CIM_STRING, u"SMBiosData")},
                      {u"Active", CimValue::Boolean(true)},
                      {u"Size", CimValue::Unsigned(CIM_UINT32, table.bytes.size())},
                      {u"SMBiosData", CimValue::Array(CIM_UINT8, std::move(bytes))}});
}

// One attempt: the standard classes, then the hardware MOF, then what follows from it.
HRESULT ApplyHardware(wmi::Repository& repo, std::u16string_view text, const std::string& file, std::string* error)
{
    HRESULT hr = ResetHardware(repo, error);
    if (FAILED(hr))
        return hr;
    wmi::MofError mofError;
    hr = repo.CompileMof(text, file, kDriverNamespace, &mofError);
    if (FAILED(hr)) {
        *error = mofError.text;
        return hr;
    }
    HardwareDescription hardware = ReadHardware(repo);
    FirmwareImage image;
    std::string why;
    if (!FirmwareImage::Build(hardware.firmware, &image, &why)) {
        *error = file + ": " + why;
        return WBEM_E_INVALID_PARAMETER;
    }
    if (hardware.rawSmbiosTables && repo.Instances(kDriverNamespace, u"MSSmBios_RawSMBiosTables").empty()) {
        if (FAILED(hr = PublishRawTables(repo, image.Table()))) {
            *error = file + ": cannot publish MSSmBios_RawSMBiosTables (set RawSmbiosTables = FALSE in KxSim_Hardware "
                            "for a redeclared class)";
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT PutStatic(wmi::Repository& repo, std::u16string_view ns, std::u16string_view className,
                  std::initializer_list<std::pair<std::u16string_view, CimValue>> values)
{
    wmi::ClassPtr cls = repo.FindClass(ns, className);
    if (!cls)
        return WBEM_E_NOT_FOUND;
    InstanceData instance = InstanceData::Spawn(cls);
    for (const auto& [name, value] : values) {
        int i = cls->FindProperty(name);
        if (i < 0)
            return WBEM_E_NOT_FOUND;
        instance.Set(static_cast<size_t>(i), value);
    }
    return repo.PutInstance(ns, instance);
}

HRESULT CompileEmbedded(wmi::Repository& repo, std::string_view name, std::string* error)
{
    wmi::MofError mofError;
    HRESULT hr = repo.CompileMof(detail::FromUtf8(EmbeddedText(name)), std::string(name), u"root\\default", &mofError);
    if (FAILED(hr))
        *error = mofError.text;
    return hr;
}

HardwareDescription ReadHardware(const wmi::Repository& repo)
{
    HardwareDescription hw;
    for (const InstanceData& m : repo.Instances(kSimNamespace, u"KxSim_Machine"))
        hw.healthDevice = Number(m, u"HealthDevice", 1) != 0;
    bool hardwareDevice = true;
    for (const InstanceData& h : repo.Instances(kSimNamespace, u"KxSim_Hardware")) {
        hardwareDevice = Number(h, u"HealthDevice", 1) != 0;
        hw.rawSmbiosTables = Number(h, u"RawSmbiosTables", 1) != 0;
        hw.firmware.tableAddress = static_cast<uint32_t>(Number(h, u"SmbiosTableAddress", hw.firmware.tableAddress));
    }
    hw.healthDevice = hw.healthDevice && hardwareDevice;

    for (const InstanceData& e : repo.Instances(kSimNamespace, u"KxSim_EntryPoint")) {
        EntryPoint ep;
        ep.offset = static_cast<uint32_t>(Number(e, u"Offset", ep.offset));
        ep.major = static_cast<uint8_t>(Number(e, u"MajorVersion", ep.major));
        ep.minor = static_cast<uint8_t>(Number(e, u"MinorVersion", ep.minor));
        ep.checksumBroken = Number(e, u"ChecksumBroken", 0) != 0;
        hw.firmware.entryPoints.push_back(ep);
    }
    if (hw.firmware.entryPoints.empty())
        hw.firmware.entryPoints.push_back(EntryPoint{});

    for (const InstanceData& s : repo.Instances(kSimNamespace, u"KxSim_SmbiosStructure"))
        hw.firmware.structures.push_back(StructureOf(s));
    std::stable_sort(hw.firmware.structures.begin(), hw.firmware.structures.end(),
                     [](const SmbiosStructure& a, const SmbiosStructure& b) { return a.handle < b.handle; });
    return hw;
}

bool HasHardware(const detail::Machine& machine)
{
    std::error_code ec;
    return fs::exists(machine.Folder() / kHardwareFile, ec);
}

HRESULT ReplaceHardware(detail::Machine& machine, std::u16string_view text, const std::string& file, std::string* error)
{
    // One transaction: a reader in any process sees the hardware before or after, never a
    // machine without driver classes or fans, and a load that fails or is killed leaves the
    // hardware before it.
    fs::path saved = machine.Folder() / kHardwareFile;
    HRESULT hr = wmi::TheRepository().Transact(
        [&](wmi::Repository& txn) { return ApplyHardware(txn, text, file, error); });
    if (FAILED(hr))
        return hr;
    // Written aside and renamed, so that the kept copy is always a whole file.
    fs::path temp = saved;
    temp += ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << detail::ToUtf8(text);
        if (!out.flush()) {
            *error = "cannot write " + temp.string();
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        }
    }
    std::error_code ec;
    fs::rename(temp, saved, ec);
    if (ec) {
        *error = "cannot write " + saved.string();
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    return S_OK;
}

}  // namespace kxplat::sim
