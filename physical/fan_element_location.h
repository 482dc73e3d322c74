// Where each element is: KX_WinFanElementLocation and KX_WinPowerSupplyElementLocation, one
// row per fan or power supply (Element the device, PhysicalLocation its location). The
// location's path is built from the element's DeviceID and caption as the location
// providers build it: the location lists are not read.
#pragma once

#include "fan.h"
#include "path_pair.h"
#include "power_supply.h"
#include "provider_frame.h"

class CKXPowerSupplyElementLocationList
    : public CPathPairList<CKXPowerSupplyElementLocationList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CKXPowerSupplyElementLocationList() : CRecordList(u"CKXPowerSupplyElementLocationList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXFanElementLocationList : public CPathPairList<CKXFanElementLocationList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }

    CKXFanElementLocationList() : CRecordList(u"CKXFanElementLocationList") {}
    bool Collect(IWbemContext* ctx);
};

// The two references, Element first; a row holds the location first.
inline constexpr auto kElementLocationProperties = std::tuple{
    Key(u"Element", &CPathPair::GetSecond, PutStringProperty),
    Key(u"PhysicalLocation", &CPathPair::GetFirst, PutStringProperty),
};

struct CKXPowerSupplyElementLocationProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyElementLocationProv");
    using List = CKXPowerSupplyElementLocationList;
    static constexpr const auto& kProperties = kElementLocationProperties;
};

struct CKXFanElementLocationProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanElementLocationProv");
    using List = CKXFanElementLocationList;
    static constexpr const auto& kProperties = kElementLocationProperties;
};

class CKXPowerSupplyElementLocationProv
    : public CKXProviderFrame<CKXPowerSupplyElementLocationProv, CKXPowerSupplyElementLocationProvDescription> {};
class CKXFanElementLocationProv
    : public CKXProviderFrame<CKXFanElementLocationProv, CKXFanElementLocationProvDescription> {};
