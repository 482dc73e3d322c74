// The library's process-wide objects, defined in one translation unit so that they are
// built in this order and destroyed in reverse.
#include "common_log.h"
#include "mutex.h"

CCommonLog g_CommonLog;
