// Literals every provider shares: the namespaces, the module whose strings it loads, and the
// CIM values of status and health that the element, group and physical classes report.
#pragma once

#include <cstdint>

#include "kxplat/types.h"

inline constexpr LPCWSTR kZelNamespace = u"root\\ZEL";   // where the library's classes live
inline constexpr LPCWSTR kWmiNamespace = u"root\\wmi";   // where the health driver's classes live
inline constexpr LPCWSTR kModuleName = u"KXWmiSensor.dll";  // the library, for LoadResString

// CIM_ManagedSystemElement.OperationalStatus
inline constexpr uint16_t kStatusUnknown = 0;
inline constexpr uint16_t kStatusOk = 2;
inline constexpr uint16_t kStatusDegraded = 3;
inline constexpr uint16_t kStatusError = 6;

// CIM_ManagedSystemElement.HealthState
inline constexpr uint16_t kHealthUnknown = 0;
inline constexpr uint16_t kHealthOk = 5;
inline constexpr uint16_t kHealthMajorFailure = 20;
