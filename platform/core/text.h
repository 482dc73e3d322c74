// Case rules of the platform's names (registry keys, file names, WMI names):
// compared without regard to case, upper-cased as locale 1033 does.
#pragma once

#include <string>
#include <string_view>

namespace kxplat::detail {

char16_t UpperChar(char16_t c);
std::u16string UpperCase(std::u16string_view text);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 comparing the upper-cased forms, code unit by code unit.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace kxplat::detail
