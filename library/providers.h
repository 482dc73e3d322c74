// The providers the library serves, each on its row of the class table. A provider joins the
// object map and the library's provider registrations by being listed here.
#pragma once

#include "fan.h"
#include "numeric_sensor.h"
#include "platform_watchdog_service.h"
#include "power_meter.h"
#include "power_supply.h"
#include "system_elements.h"

template <class... Provider>
struct ProviderList {};

using KxProviders =
    ProviderList<CKXNumericSensorProv, CKXPowerSupplyProv, CKXSystemPowerSupplyProv, CKXSystemFanProv, CKXSystemSensorProv,
                 CKXFanProv, CKXPlatformWatchdogServiceProv, CKXPowerMeterProv>;
