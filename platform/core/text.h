// Case rules of the platform's names (registry keys, file names, WMI names):
// compared without regard to case, upper-cased as locale 1033 does; and the
// character classes its parsers share.
#pragma once

#include <string>
#include <string_view>

#include "kxplat/types.h"

namespace kxplat::detail {

// A UTF-16 text's code units as bytes, in the machine's order (as the stores keep names).
inline std::string_view BytesOf(std::u16string_view text)
{
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

char16_t UpperCharBeyondAscii(char16_t c);
// Names are nearly always ASCII: that case is decided here, without a call.
inline char16_t UpperChar(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    return UpperCharBeyondAscii(c);
}
KXPLAT_INTERNAL std::u16string UpperCase(std::u16string_view text);
KXPLAT_INTERNAL bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 comparing the upper-cased forms, code unit by code unit.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

constexpr bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// 0-15 for a hexadecimal digit of either case, otherwise -1.
constexpr int HexDigit(char16_t c)
{
    if (IsDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Identifiers of MOF and of object paths (names of classes, properties, keys): ASCII
// letters, '_' and U+0080-U+FFEF; digits after the first character.
constexpr bool IsIdentStart(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= 0x80 && c <= 0xFFEF);
}
constexpr bool IsIdentChar(char16_t c)
{
    return IsIdentStart(c) || IsDigit(c);
}

}  // namespace kxplat::detail
