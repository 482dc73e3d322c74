// UTF-8 <-> UTF-16 for programs that talk to a terminal or a file of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "types.h"

namespace kxplat {

// Lone surrogates and malformed input (over-long forms, encoded surrogates, beyond U+10FFFF, cut
// short) become U+FFFD: for text that is only shown.
KXPLAT_API std::string ToUtf8(std::u16string_view text);
KXPLAT_API std::u16string FromUtf8(std::string_view text);
// The same, false when the input is not well-formed UTF-8: for names, which must be refused then.
KXPLAT_API bool FromUtf8Strict(std::string_view text, std::u16string* out);

}  // namespace kxplat
