// The kernel's text parsers: SDDL strings and Windows paths, from arbitrary UTF-16 input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kxplat/sddl.h"
#include "kxplat/winbase.h"
#include "win32/kernel/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    text = text.c_str();  // as the callers pass it: up to the first null

    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG length = 0;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, &length)) {
        if (LocalSize(sd) != length)
            __builtin_trap();
        LocalFree(sd);
    }

    kxplat::detail::WindowsPath path;
    const bool parsed = kxplat::detail::ParseWindowsPath(text.c_str(), &path) == 0;
    if (parsed)
        for (const std::u16string& part : path.parts)
            if (part.empty() || part == u"." || part == u"..")
                __builtin_trap();
    // The one-pass spelling of the common paths says what the full parse says, or nothing.
    char16_t drive = 0;
    std::string relative;
    if (kxplat::detail::QuickRelativePath(text, &drive, &relative)) {
        std::string joined;
        for (const std::u16string& part : path.parts) {
            if (!joined.empty())
                joined += '/';
            for (char16_t c : part)
                joined += static_cast<char>(c);
        }
        if (!parsed || drive != path.drive || relative != joined)
            __builtin_trap();
    }
    return 0;
}
