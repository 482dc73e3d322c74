// The simulated server behind a machine: making a machine ready to serve WMI (namespaces,
// schema, hardware, neighbouring providers) and changing its hardware, for the client and
// the tests. The system itself never includes this header.
//
// A machine's hardware is a MOF file ("hardware MOF", default namespace root\wmi): static
// instances of the health driver's classes in root\wmi (FanInfo, PowerSupplyInfo,
// TempSensorInfo, WLKInfo, DataStoreStatus, ...) and, in root\kxsim, the firmware:
//   KxSim_SmbiosStructure { Handle (key), Type, Data (uint8[], the formatted area after the
//                           4-byte header), Strings (string[]), Length (optional length byte) }
//                         the SMBIOS table, in Handle order;
//   KxSim_EntryPoint      { Offset (key, from 0xF0000), MajorVersion, MinorVersion,
//                           ChecksumBroken }   default: one valid 2.7 entry point at 0x800;
//   KxSim_Hardware        { Name (key), HealthDevice, SmbiosTableAddress, RawSmbiosTables }.
// The driver's device "\\.\VxqHlth" then answers control code 0x00072154 (4-byte little-endian
// physical address in, that many bytes of physical memory out) from the first MiB of memory
// that holds the table and the entry points; MSSmBios_RawSMBiosTables carries the same table
// unless the hardware MOF gives its own instances of that class.
//
// A property left out of an instance has no value, so its read fails. For a property of
// another type, or one the class lacks, the hardware MOF redeclares the driver class before
// its instances; every load starts again from the standard classes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "machine.h"

namespace kxplat {

struct MachineOptions {
    MachineConfig config;
    std::filesystem::path hardware;  // a hardware MOF file; empty: the built-in demo server
    bool healthDevice = true;        // false: no "\\.\VxqHlth", whatever the hardware says
};

// Reports each step of a long operation: its name, the steps done before it, all steps.
using ProgressCallback = std::function<void(std::string_view step, int done, int total)>;

// Makes `dir` a machine ready to serve (CreateMachine when it is none yet), opens it as the
// process's machine and fills its repository: namespaces root\wmi, root\ZEL and root\kxsim,
// the schema, the hardware and the neighbouring instances (computer system named after the
// machine, chassis, operating system, CIM_RunningOS). Running it again on a machine makes it
// as new. A machine opened later needs nothing of this again. S_OK, or the failing HRESULT
// with a message in *error ("file:line:column: message" for a MOF error).
KXPLAT_API HRESULT InitializeMachine(const std::filesystem::path& dir, const MachineOptions& options,
                                     const ProgressCallback& progress, std::string* error);

// Replaces the current machine's hardware (every class and instance of root\wmi and the
// firmware description of root\kxsim) with that of a hardware MOF, and rebuilds the firmware
// image and MSSmBios_RawSMBiosTables. No registry change counter moves. On failure the
// hardware loaded before is put back.
KXPLAT_API HRESULT LoadHardware(std::u16string_view mof, const std::string& fileName, std::string* error);

// Compiles a MOF text into the current machine's repository, all or nothing; the namespace
// is `defaultNamespace` until a "#pragma namespace" names another.
KXPLAT_API HRESULT CompileMofText(std::u16string_view text, const std::string& fileName,
                                  std::u16string_view defaultNamespace, std::string* error);

// Reads a MOF file as MOF compilers do: UTF-16 when it starts with a byte-order mark,
// otherwise UTF-8.
KXPLAT_API HRESULT ReadMofFile(const std::filesystem::path& file, std::u16string* text, std::string* error);

// The built-in demo server's hardware MOF.
KXPLAT_API std::u16string DemoHardwareMof();

}  // namespace kxplat
