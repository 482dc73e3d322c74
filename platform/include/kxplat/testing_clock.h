// Test-only control of the platform's clock. Never included by the system itself.
#pragma once

#include "types.h"

namespace kxplat::testing {

// Stops the clock at `time`: GetLocalTime and GetSystemTime both give it until the next call
// (as on a machine kept in UTC). Null goes back to the real clock. The tick count keeps running.
KXPLAT_API void SetFixedLocalTime(const SYSTEMTIME* time);

}  // namespace kxplat::testing
