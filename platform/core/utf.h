// UTF-8 <-> UTF-16 conversions for the platform's own use (file names, stored text).
#pragma once

#include <string>
#include <string_view>

namespace kxplat::detail {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace kxplat::detail
