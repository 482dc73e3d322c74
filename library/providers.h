// The providers the library serves, each on its row of the class table. A provider joins the
// object map and the library's provider registrations by being listed here.
#pragma once

#include "associated_power_meter.h"
#include "collection.h"
#include "configuration_capacity.h"
#include "element_capacity.h"
#include "fan.h"
#include "fan_element_location.h"
#include "fan_in_slot.h"
#include "fan_location.h"
#include "fan_module.h"
#include "fan_slot.h"
#include "hosted_collections.h"
#include "hosted_redundancy_sets.h"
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
#include "watchdog_service_associations.h"

template <class... Provider>
struct ProviderList {};

using KxProviders = ProviderList<
    CKXNumericSensorProv, CKXPowerSupplyProv, CKXSystemPowerSupplyProv, CKXSystemFanProv, CKXSystemSensorProv,
    CKXSensorCollProv, CKXTempGroupHostedCollProv, CKXCoolingCollectionProv, CKXPowerCollectionProv,
    CKXMemberOfSensorCollProv, CKXMemberOfPowerCollProv, CKXMemberOfCoolingCollProv, CKXHostedPowerCollectionProv,
    CKXHostedCoolingCollectionProv, CKXHostedPowerRedundancySetProv, CKXHostedCoolingRedundancySetProv,
    CKXFanElementCapacityProv, CKXPowerSupplyElementCapacityProv, CKXFanConfigurationCapacityProv,
    CKXPowerSupplyConfigurationCapacityProv, CKXPowerSupplyLocationProv, CKXPowerSupplyElementLocationProv,
    CKXFanLocationProv, CKXFanElementLocationProv, CKXFanProv, CKXCoolingRedSetProv, CKXPowerRedSetProv,
    CKXMemOfCoolRedSetProv, CKXMemOfPowerRedSetProv, CKXPlatformWatchdogServiceProv,
    CKXWatchdogServiceAffectsElementProv, CKXHostedWatchdogServiceProv, CKXWatchdogServiceAvailableToEleProv,
    CKXFanModuleProv, CKXFanSlotProv, CKXFanInSlotProv, CKXRealizesFanProv, CKXSystemPhysicalFanProv,
    CKXPowerSupplyModuleProv, CKXPowerSupplySlotProv, CKXPowerSupplyInSlotProv, CKXRealizesPowerSupplyProv,
    CKXSystemPhysicalPowerSupplyProv, CKXPowerMeterProv, CKXAssociatedPowerMeterProv>;
