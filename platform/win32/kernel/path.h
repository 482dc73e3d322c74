// Windows paths on the machine's folder: "C:\Windows\x.log" -> <machine>/drives/C/Windows/x.log,
// each component found without regard to case (a new name keeps the case it was given).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/machine.h"

namespace kxplat::detail {

struct WindowsPath {
    char16_t drive = 0;                 // 'A'..'Z' for a file path
    std::vector<std::u16string> parts;  // normalised: no ".", no "..", no empty part
    std::u16string device;              // "\\.\NAME": the device's name; drive is then 0
};

// Parses and normalises as the platform does before a name reaches a file system: "/" and "\"
// both separate, repeated separators collapse, "." goes, ".." climbs but never above the drive's
// root, trailing dots and blanks leave the last part. ERROR_INVALID_NAME for a part with one of
// <>:"|?* or a control character, ERROR_PATH_NOT_FOUND for a path with no drive (relative or
// empty), ERROR_BAD_NETPATH for a UNC path.
KXPLAT_INTERNAL DWORD ParseWindowsPath(const char16_t* text, WindowsPath* out);

// The host path exactly as spelled (no case search), for the fast first try.
std::string ExactHostPath(const Machine& machine, const WindowsPath& path);

// Finds the host entry, each part matched without regard to case (the exact spelling wins).
// 0 with *exists true and *host the entry, or *exists false and *host the entry to create (in
// an existing folder, with the name as given). ERROR_PATH_NOT_FOUND when the drive or a folder
// on the way is missing (or is a file).
// A link on the way that leads out of the drive gives ERROR_ACCESS_DENIED.
DWORD ResolveHostPath(const Machine& machine, const WindowsPath& path, std::string* host, bool* exists);

// open(2) of `host` (a path beneath the root of `drive`) that resolves only beneath that root:
// a link that would leave it fails with EXDEV, as does a drive root that is itself a link.
int OpenBeneathDrive(const Machine& machine, char16_t drive, const std::string& host, int flags, mode_t mode);

}  // namespace kxplat::detail
