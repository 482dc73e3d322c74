// The library's process-wide objects, all defined in this one translation unit so that they
// are built in this order and destroyed in the reverse order.
#include "common_log.h"
#include "fan.h"
#include "location_names.h"
#include "module.h"
#include "smbios_table.h"

// 1. The class library's COM module over the object map.
ATL::CAtlComModule ATL::_AtlComModule(KxObjectMap());

// 2. The log; it reads and writes nothing until the module initialises it.
CCommonLog g_CommonLog;

// 3. The module: initialises the log and writes "DLL is loaded.".
CKXWmiSensorModule _AtlModule;

// 4. The location names, loaded from the string table.
const CLocationNames g_LocationNames;

// 5 and 6 come with the numeric-sensor and power-supply lists.

// 7. The fans.
CFanList g_FanList;

// 18. The SMBIOS table: its unnamed mutex is created; no table is read.
CSmbiosTable g_SmbiosTable;
