// The library's module object, around which the class library builds the in-process server,
// and the object map it serves.
#pragma once

#include "class_table.h"
#include "kxplat/atl/atlbase.h"
#include "resource.h"

class CKXWmiSensorModule : public ATL::CAtlDllModuleT<CKXWmiSensorModule> {
public:
    DECLARE_LIBID(kLibId)
    // The AppID is the LIBID; every script the module runs gets it as "APPID".
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_APPID, KX_LIBID_TEXT)

    CKXWmiSensorModule() noexcept;
    ~CKXWmiSensorModule() override;
};

extern CKXWmiSensorModule _AtlModule;

// One entry per row of the class table, in its order (constant data, ready before any
// constructor runs).
using KxObjectMapArray = _ATL_OBJMAP_ENTRY[kClassCount];
KxObjectMapArray& KxObjectMap() noexcept;
