// The associations of the computer system with its elements: KX_WinSystemSensor,
// KX_WinSystemFan and KX_WinSystemPowerSupply. Each row pairs the computer system's path
// (first, GroupComponent) with an element's path from the element's own list (second,
// PartComponent); each provider keeps its list of rows.
#pragma once

#include "fan.h"
#include "numeric_sensor.h"
#include "path_pair.h"
#include "power_supply.h"
#include "provider_frame.h"

// Built once per provider object, at its first request whose sensor refresh succeeds.
class CKXSystemSensorList : public CPathPairList<CKXSystemSensorList, RefreshForm::kBuildOnce> {
public:
    static CNumericSensorList& Source() { return g_NumericSensorList; }

    CKXSystemSensorList() : CRecordList(u"CKXSystemSensorList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXSystemFanList : public CPathPairList<CKXSystemFanList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }

    CKXSystemFanList() : CRecordList(u"CKXSystemFanList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXSystemPowerSupplyList : public CPathPairList<CKXSystemPowerSupplyList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CKXSystemPowerSupplyList() : CRecordList(u"CKXSystemPowerSupplyList") {}
    bool Collect(IWbemContext* ctx);
};

// The three providers' properties: the two references, PartComponent first.
inline constexpr auto kSystemElementProperties = std::tuple{
    Key(u"PartComponent", &CPathPair::GetSecond, PutStringProperty),
    Key(u"GroupComponent", &CPathPair::GetFirst, PutStringProperty),
};

struct CKXSystemSensorProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSystemSensorProv");
    using List = CKXSystemSensorList;
    static constexpr const auto& kProperties = kSystemElementProperties;
};

struct CKXSystemFanProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSystemFanProv");
    using List = CKXSystemFanList;
    static constexpr const auto& kProperties = kSystemElementProperties;
};

struct CKXSystemPowerSupplyProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSystemPowerSupplyProv");
    using List = CKXSystemPowerSupplyList;
    static constexpr const auto& kProperties = kSystemElementProperties;
};

class CKXSystemSensorProv : public CKXProviderFrame<CKXSystemSensorProv, CKXSystemSensorProvDescription> {};
class CKXSystemFanProv : public CKXProviderFrame<CKXSystemFanProv, CKXSystemFanProvDescription> {};
class CKXSystemPowerSupplyProv : public CKXProviderFrame<CKXSystemPowerSupplyProv, CKXSystemPowerSupplyProvDescription> {};
