// The simulated server's hardware as the repository holds it, and the health device.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <string_view>

#include "core/machine.h"
#include "machine/smbios.h"
#include "wmi/repo/repository.h"

namespace kxplat::sim {

inline constexpr std::u16string_view kDriverNamespace = u"root\\wmi";
inline constexpr std::u16string_view kSimNamespace = u"root\\kxsim";
inline constexpr std::u16string_view kZelNamespace = u"root\\ZEL";
inline constexpr std::u16string_view kHealthDeviceName = u"VxqHlth";
inline constexpr DWORD kReadPhysicalMemory = 0x00072154;  // device 7, function 0x855, buffered

// What root\kxsim says of the machine.
struct HardwareDescription {
    bool healthDevice = true;     // the machine's and the hardware's settings both allow it
    bool rawSmbiosTables = true;
    Firmware firmware;
};
HardwareDescription ReadHardware(const wmi::Repository& repo);

// Replaces the hardware with that of `text`; the body of LoadHardware.
HRESULT ReplaceHardware(detail::Machine& machine, std::u16string_view text, const std::string& file,
                        std::string* error);

// Whether the machine has ever been given hardware.
bool HasHardware(const detail::Machine& machine);

// Puts a static instance with the class's defaults and these values; WBEM_E_NOT_FOUND when
// the class or a property is unknown.
HRESULT PutStatic(wmi::Repository& repo, std::u16string_view ns, std::u16string_view className,
                  std::initializer_list<std::pair<std::u16string_view, wmi::CimValue>> values);

// Compiles one of the embedded files.
HRESULT CompileEmbedded(wmi::Repository& repo, std::string_view name, std::string* error);

}  // namespace kxplat::sim
