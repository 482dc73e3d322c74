// The process-wide log for the programs that use the host's services without being the
// library (the demo, tests, benchmarks). The library defines its own among its ordered
// objects, so this one is never linked into it.
#include "common_log.h"

CCommonLog g_CommonLog;
