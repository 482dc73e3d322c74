// The formatter over arbitrary formats: it must never read past its arguments or the buffer,
// and the bounded form must give the same text as the growing one whenever it fits.
// Input bytes are widened one to one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kxplat/wstr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string fmt(data, data + size);
    // Widths and precisions of five digits or more only cost memory.
    for (size_t i = 0, run = 0; i < fmt.size(); ++i)
        if ((run = (fmt[i] >= u'0' && fmt[i] <= u'9') ? run + 1 : 0) > 4)
            return 0;
    std::u16string grown = kxplat::Format(fmt.c_str(), 7, u"text", -2.5, "narrow", nullptr, int64_t{-1}, u'c');
    char16_t buf[512];
    int n = swprintf_s(buf, fmt.c_str(), 7, u"text", -2.5, "narrow", nullptr, int64_t{-1}, u'c');
    if (n >= 0 && grown != std::u16string(buf, static_cast<size_t>(n)))
        __builtin_trap();
    if (n < 0 && grown.size() < 511 && grown.find(u'\0') == std::u16string::npos)
        __builtin_trap();
    kxplat::Format(fmt.c_str());
    return 0;
}
