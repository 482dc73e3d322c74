// The platform's built-in COM classes, which activation finds without the registry.
#pragma once

#include "kxplat/com.h"

namespace kxplat::wmi {

// Each gives a new object of its class through `iid` (E_NOINTERFACE, E_OUTOFMEMORY).
HRESULT CreatePathObject(REFIID iid, void** ppv);     // CLSID_WbemDefPath
HRESULT CreateLocatorObject(REFIID iid, void** ppv);  // CLSID_WbemLocator, CLSID_WbemAdministrativeLocator
HRESULT CreateContextObject(REFIID iid, void** ppv);  // CLSID_WbemContext

// What process exit does before the loaded modules' static objects go (ShutdownWmiService).
void ShutdownAtExit();

}  // namespace kxplat::wmi
