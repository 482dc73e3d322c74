// The library's process-wide objects, all defined in this one translation unit so that they
// are built in this order and destroyed in the reverse order.
#include "common_log.h"
#include "fan.h"
#include "fan_location.h"
#include "fan_module.h"
#include "fan_slot.h"
#include "location_names.h"
#include "module.h"
#include "numeric_sensor.h"
#include "platform_watchdog_service.h"
#include "power_meter.h"
#include "power_supply.h"
#include "redundancy_set.h"
#include "smbios_table.h"

// 1. The class library's COM module over the object map.
ATL::CAtlComModule ATL::_AtlComModule(KxObjectMap());

// 2. The log; it reads and writes nothing until the module initialises it.
CCommonLog g_CommonLog;

// 3. The module: initialises the log and writes "DLL is loaded.".
CKXWmiSensorModule _AtlModule;

// 4. The location names, loaded from the string table.
const CLocationNames g_LocationNames;

// 5. The numeric sensors.
CNumericSensorList g_NumericSensorList;

// 6. The power supplies.
CPowerSupplyList g_PowerSupplyList;

// 7. The fans.
CFanList g_FanList;

// 8 and 9. The redundancy sets.
CCoolingRedundancySetList g_CoolingRedundancySetList;
CPowerRedundancySetList g_PowerRedundancySetList;

// 10 and 11. The locations of the power supplies and of the fans.
CPowerSupplyLocationList g_PowerSupplyLocationList;
CFanLocationList g_FanLocationList;

// 12. The watchdog.
CWatchdogList g_WatchdogList;

// 13 to 16. The fan modules and slots, then the power-supply modules and slots.
CFanModuleList g_FanModuleList;
CFanSlotList g_FanSlotList;
CPowerSupplyModuleList g_PowerSupplyModuleList;
CPowerSupplySlotList g_PowerSupplySlotList;

// 17. The power meters.
CPowerMeterList g_PowerMeterList;

// 18. The SMBIOS table: its unnamed mutex is created; no table is read.
CSmbiosTable g_SmbiosTable;
