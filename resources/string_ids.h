/* Ids of the library's string table, shared by its resource scripts and its code. Every text
   a provider shows is one of these. */
#pragma once

/* Fans */
#define IDS_FAN_NAME 110        /* "Fan %d" */
#define IDS_FAN_DESCRIPTION 112 /* "%s provides cooling for %s.  %s." */
#define IDS_FAN_OK 113          /* "Fan is operating properly" */
#define IDS_FAN_FAILED 114      /* "Fan has failed" */

/* State texts that several elements share */
#define IDS_STATE_NORMAL 102 /* "Normal" */
#define IDS_STATE_OK     124 /* "OK" */

/* Numeric sensors */
#define IDS_SENSOR_UPPER_NONCRITICAL 108 /* "Upper Threshold Non-Critical" */
#define IDS_SENSOR_NAME              115 /* "Temperature Sensor %d" */
#define IDS_SENSOR_WITHIN_RANGE      117 /* "Temperature reported by the sensor is within normal operating range" */
#define IDS_SENSOR_SHUTTING_DOWN     118 /* "Temperature reported by the sensor has exceeded its threshold and the system is gracefully shutting down" */
#define IDS_SENSOR_POWERED_OFF       119 /* "Temperature reported by the sensor has exceeded its threshold - system may be powered off" */
#define IDS_SENSOR_FULL_SPEED        120 /* "Temperature reported by the sensor has exceeded its non-critical threshold and the fans have been set to full speed" */
#define IDS_SENSOR_DESCRIPTION       222 /* "%s detects for %s. %s." */
#define IDS_SENSOR_CRITICAL          223 /* "Critical" */

/* Power supplies */
#define IDS_SUPPLY_ERROR                        122 /* "Error" */
#define IDS_SUPPLY_UNKNOWN                      125 /* "Unknown" */
#define IDS_SUPPLY_NAME                         143 /* "Power Supply %d" */
#define IDS_SUPPLY_STATUS_UNKNOWN               144 /* "Power Supply status unknown" */
#define IDS_SUPPLY_OK                           145 /* "Power Supply is operating properly" */
#define IDS_SUPPLY_FAILED                       146 /* "Power Supply has failed" */
#define IDS_SUPPLY_DESCRIPTION                  198 /* "%s provides power for system. %s." */
#define IDS_SUPPLY_SHUTDOWN_FAILURE             236 /* "Power supply in error state due to failure" */
#define IDS_SUPPLY_SHUTDOWN_OVER_VOLTAGE        237 /* "Power supply in error state due to over voltage" */
#define IDS_SUPPLY_SHUTDOWN_OVER_CURRENT        238 /* "Power supply in error state due to over current" */
#define IDS_SUPPLY_SHUTDOWN_OVER_TEMPERATURE    239 /* "Power supply in error state due to over temperature" */
#define IDS_SUPPLY_SHUTDOWN_INPUT_LOSS          240 /* "Power supply in error state due to input power loss" */
#define IDS_SUPPLY_SHUTDOWN_FAN_FAILURE         241 /* "Power supply in error state due to fan failure" */
#define IDS_SUPPLY_WARNING_HIGH_INPUT           242 /* "Power supply in warning state due to high input voltage" */
#define IDS_SUPPLY_WARNING_LOW_INPUT            243 /* "Power supply in warning state due to low input vlotage" */
#define IDS_SUPPLY_WARNING_HIGH_OUTPUT          244 /* "Power supply in warning state due to high output voltage" */
#define IDS_SUPPLY_WARNING_LOW_OUTPUT           245 /* "Power supply in warning state due to low output vlotage" */
#define IDS_SUPPLY_WARNING_INLET_TEMPERATURE    246 /* "Power supply in warning state due to high inlet temperature" */
#define IDS_SUPPLY_WARNING_INTERNAL_TEMPERATURE 247 /* "Power supply in warning state due to high internal temperature" */
#define IDS_SUPPLY_WARNING_HIGH_AUXILIARY       248 /* "Power supply in warning state due to high auxiliary power voltage" */
#define IDS_SUPPLY_WARNING_LOW_AUXILIARY        249 /* "Power supply in warning state due to low auxiliary power voltage" */

/* Power meters */
#define IDS_METER_NAME         231 /* "Power Meter %d" */
#define IDS_METER_WITHIN_RANGE 232 /* "Power consumption reported by the sensor is within normal operating range" */
#define IDS_METER_DESCRIPTION  233 /* "%s provides power monitoring for %s" */

/* The platform watchdog service */
#define IDS_WATCHDOG_OK   148 /* "Watchdog status OK" */
#define IDS_WATCHDOG_NAME 156 /* "Wardlock (WLK)" */

/* Modules, slots and locations (the modules' names and states are the fans' and power
   supplies' own; a slot's name has an id of its own with the same text) */
#define IDS_FAN_LOCATION_DESCRIPTION    190 /* "The location of the fan %s.  Please refer to fan position %s printed on the system." */
#define IDS_SUPPLY_LOCATION_DESCRIPTION 191 /* "The location of the power supply %s.  Please refer to power supply position %s printed on the system." */
#define IDS_SUPPLY_SLOT_NAME            225 /* "Power Supply %d" */
#define IDS_FAN_SLOT_NAME               226 /* "Fan %d" */
#define IDS_SUPPLY_COMPATIBILITY        227 /* "ZEL:PowerSupply" */
#define IDS_FAN_COMPATIBILITY           228 /* "ZEL:Fan" */
#define IDS_SUPPLY_PINOUT               229 /* "Custom Power Bay" */
#define IDS_FAN_PINOUT                  230 /* "Custom Fan Slot" */
#define IDS_FAN_SLOT_EMPTY              250 /* "Fan slot is empty" */

/* Location names: 199..221 and 224 (written out in location_names.rc) */
#define IDS_LOCATION_FIRST 199
#define IDS_LOCATION_SOFTWARE_DEFINED 224

/* Collections */
#define IDS_SENSOR_COLLECTION_NAME        149 /* "Temperature Sensor Collection" */
#define IDS_SENSOR_COLLECTION_DESCRIPTION 150 /* "This is a collection of temperature sensors. %s." */
#define IDS_SENSOR_COLLECTION_OK          151 /* "Temperatures reported by the sensors are operating within normal operating range" */
#define IDS_SENSOR_COLLECTION_DEGRADED    152 /* "... have exceeded its threshold and the fans have been set to full speed" */
#define IDS_SENSOR_COLLECTION_ERROR       153 /* "... have exceeded its threshold and the system is gracefully shutting down" */
#define IDS_SENSOR_COLLECTION_UNKNOWN     154 /* "Unknown status for sensors" */
#define IDS_COOLING_COLLECTION_OK          165 /* "Fans are operating properly" */
#define IDS_COOLING_COLLECTION_DEGRADED    166 /* "Fault tolerant fans are degraded" */
#define IDS_COOLING_COLLECTION_ERROR       167 /* "Fans have failed" */
#define IDS_COOLING_COLLECTION_UNKNOWN     168 /* "Unknown status for fans" */
#define IDS_COOLING_COLLECTION_NAME        171 /* "Cooling Collection" */
#define IDS_COOLING_COLLECTION_DESCRIPTION 172 /* "This is a collection of all devices including fans that provide cooling. %s." */
#define IDS_POWER_COLLECTION_OK            173 /* "Power supplies are operating properly" */
#define IDS_POWER_COLLECTION_DEGRADED      174 /* "Fault tolerant power supplies are degraded" */
#define IDS_POWER_COLLECTION_ERROR         175 /* "Power supplies have failed" */
#define IDS_POWER_COLLECTION_UNKNOWN       176 /* "Unknown status for power supplies" */
#define IDS_POWER_COLLECTION_NAME          179 /* "Power Collection" */
#define IDS_POWER_COLLECTION_DESCRIPTION   180 /* "This is a collection of all devices including Power Supplies that provide power. %s." */

/* Redundancy sets */
#define IDS_COOLING_SET_NAME        187 /* "Cooling Redundancy Set %d" */
#define IDS_POWER_SET_NAME          189 /* "Power Redundancy Set %d" */
#define IDS_COOLING_SET_DESCRIPTION 196 /* "%s is a collection of fault tolerant fans that provide redundant cooling." */
#define IDS_POWER_SET_DESCRIPTION   197 /* "%s is a collection of fault tolerant power supplies that provide redundant power." */

/* Configuration capacities */
#define IDS_FAN_CAPACITY_NAME           192 /* "Fan Configuration Capacity" */
#define IDS_FAN_CAPACITY_DESCRIPTION    193 /* "This describes the number of fans that can be configured." */
#define IDS_SUPPLY_CAPACITY_NAME        194 /* "Power Supply Configuration Capacity" */
#define IDS_SUPPLY_CAPACITY_DESCRIPTION 195 /* "This describes the number of power supplies that can be configured." */
