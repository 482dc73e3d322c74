// The process's standard error, for messages that have nowhere else to go.
#pragma once

#include "types.h"

// Writes `text` as UTF-8, nothing added. FALSE with the last error when it could not all be written.
KXPLAT_API BOOL WriteStdErrW(LPCWSTR text);
