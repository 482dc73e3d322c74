// The thread's last Win32 error.
#pragma once

#include "types.h"

KXPLAT_API DWORD GetLastError();
KXPLAT_API void SetLastError(DWORD error);
