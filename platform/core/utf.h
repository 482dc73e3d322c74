// UTF-8 <-> UTF-16 conversions for the platform's own use (file names, stored text).
#pragma once

#include "kxplat/utf8.h"

namespace kxplat::detail {

using kxplat::FromUtf8;
using kxplat::ToUtf8;

}  // namespace kxplat::detail
