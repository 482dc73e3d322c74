// Windows paths on the machine's folder: "C:\Windows\x.log" -> <machine>/drives/C/Windows/x.log,
// each component found without regard to case (a new name keeps the case it was given).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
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

// The common spelling of a file path in one pass, with no allocation beyond *relative: "X:\"
// and parts of printable ASCII, none of them ".", "..", ending in a dot or a blank or holding a
// character a name may not hold. Gives the drive ('A'..'Z') and the host path relative to the
// drive's folder exactly as ParseWindowsPath and ExactHostPath would; false for anything else,
// which the full parse then normalises or refuses.
KXPLAT_INTERNAL bool QuickRelativePath(std::u16string_view text, char16_t* drive, std::string* relative);

// open(2) of `relative` (a path inside `drive`, as spelled) that resolves only beneath the
// drive's folder: a link that would leave it fails with EXDEV, as does a drive folder that is
// itself a link.
int OpenInDrive(Machine& machine, char16_t drive, const std::string& relative, int flags, mode_t mode);

// The same for `host`, a host path beneath the drive's folder.
int OpenBeneathDrive(Machine& machine, char16_t drive, const std::string& host, int flags, mode_t mode);

}  // namespace kxplat::detail
