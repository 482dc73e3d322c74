// The simulated machine: a folder that holds a registry, mapped drives, hardware
// and configuration. A process works on one machine at a time; the client, the
// tests and the loaded system all see the same one.
#pragma once

#include <filesystem>
#include <string>

#include "types.h"

namespace kxplat {

struct MachineConfig {
    std::u16string netbiosName = u"KXSERVER";  // upper case, at most 15 characters
    std::u16string dnsHostName = u"kxserver";
    std::u16string dnsDomain;                    // empty: the computer is in no DNS domain
    std::u16string windowsDirectory = u"C:\\Windows";
    LCID systemLocale = 1033;
};

// Lays out a new machine in `dir` (created when missing; an existing machine is kept and
// its configuration replaced). Does not make it current.
KXPLAT_API DWORD CreateMachine(const std::filesystem::path& dir, const MachineConfig& config);
// Makes the machine in `dir` this process's machine; refused (CheckMachineStores) when its
// stores are gone or out of this process's reach. Without a call, the first platform
// call that needs a machine opens the one named by the KXWMI_MACHINE environment variable.
KXPLAT_API DWORD OpenMachine(const std::filesystem::path& dir);
// Whether this process can use the stores of the machine in `dir`: 0; ERROR_FILE_NOT_FOUND when
// a store the machine was made with is gone; ERROR_ACCESS_DENIED when the folder or a store's
// file may not be read and written by this process. *culprit names the file.
KXPLAT_API DWORD CheckMachineStores(const std::filesystem::path& dir, std::filesystem::path* culprit);

// Lets go of the current machine (its stores are closed once no call is using them).
KXPLAT_API void CloseMachine();
KXPLAT_API bool HaveMachine();
KXPLAT_API std::filesystem::path MachineFolder();
KXPLAT_API MachineConfig GetMachineConfig();
// Changes and stores the current machine's configuration.
KXPLAT_API DWORD SetMachineConfig(const MachineConfig& config);
// As after a restart: volatile registry keys and every kernel object of the machine are gone.
// Call it with no other process using the machine.
KXPLAT_API DWORD RebootMachine();
// Removes a machine: its folder and its volatile stores. Closes it first when it is current.
KXPLAT_API void DestroyMachine(const std::filesystem::path& dir);

}  // namespace kxplat
