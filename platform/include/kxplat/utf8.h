// UTF-8 <-> UTF-16 for programs that talk to a terminal or a file of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "types.h"

namespace kxplat {

// Lone surrogates and malformed input become U+FFFD.
KXPLAT_API std::string ToUtf8(std::u16string_view text);
KXPLAT_API std::u16string FromUtf8(std::string_view text);

}  // namespace kxplat
