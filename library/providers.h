// The providers the library serves, each on its row of the class table. A provider joins the
// object map and the library's provider registrations by being listed here.
#pragma once

#include "collection.h"
#include "configuration_capacity.h"
#include "element_capacity.h"
#include "fan.h"
#include "fan_element_location.h"
#include "fan_in_slot.h"
#include "fan_location.h"
#include "fan_module.h"
#include "fan_slot.h"
#include "member_of_collection.h"
#include "member_of_redundancy.h"
#include "numeric_sensor.h"
#include "platform_watchdog_service.h"
#include "power_meter.h"
#include "power_supply.h"
#include "realizes_fan.h"
#include "redundancy_set.h"
#include "system_elements.h"
#include "system_physical_fan.h"

template <class... Provider>
struct ProviderList {};

using KxProviders =
    ProviderList<CKXNumericSensorProv, CKXPowerSupplyProv, CKXSystemPowerSupplyProv, CKXSystemFanProv, CKXSystemSensorProv,
                 CKXPowerSupplyLocationProv, CKXPowerSupplyElementLocationProv, CKXFanLocationProv,
                 CKXFanElementLocationProv, CKXFanProv, CKXPlatformWatchdogServiceProv, CKXFanModuleProv,
                 CKXFanSlotProv, CKXFanInSlotProv, CKXRealizesFanProv, CKXSystemPhysicalFanProv,
                 CKXPowerSupplyModuleProv, CKXPowerSupplySlotProv, CKXPowerSupplyInSlotProv,
                 CKXRealizesPowerSupplyProv, CKXSystemPhysicalPowerSupplyProv, CKXSensorCollProv,
                 CKXCoolingCollectionProv, CKXPowerCollectionProv, CKXMemberOfSensorCollProv, CKXMemberOfPowerCollProv,
                 CKXMemberOfCoolingCollProv, CKXFanElementCapacityProv, CKXPowerSupplyElementCapacityProv,
                 CKXFanConfigurationCapacityProv, CKXPowerSupplyConfigurationCapacityProv, CKXCoolingRedSetProv,
                 CKXPowerRedSetProv, CKXMemOfCoolRedSetProv, CKXMemOfPowerRedSetProv, CKXPowerMeterProv>;
