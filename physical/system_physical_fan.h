// The chassis and its modules: KX_SystemPhysicalFan and KX_SystemPhysicalPowerSupply, one row
// per module (GroupComponent the chassis, PartComponent the module).
#pragma once

#include "fan_module.h"
#include "path_pair.h"
#include "provider_frame.h"

class CKXSystemPhysicalFanList : public CPathPairList<CKXSystemPhysicalFanList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanModuleList& Source() { return g_FanModuleList; }

    CKXSystemPhysicalFanList() : CRecordList(u"CKXSystemPhysicalFanList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXSystemPhysicalPowerSupplyList
    : public CPathPairList<CKXSystemPhysicalPowerSupplyList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyModuleList& Source() { return g_PowerSupplyModuleList; }

    CKXSystemPhysicalPowerSupplyList() : CRecordList(u"CKXSystemPhysicalPowerSupplyList") {}
    bool Collect(IWbemContext* ctx);
};

// The two references, GroupComponent first.
inline constexpr auto kSystemPhysicalProperties = std::tuple{
    Key(u"GroupComponent", &CPathPair::GetFirst, PutStringProperty),
    Key(u"PartComponent", &CPathPair::GetSecond, PutStringProperty),
};

struct CKXSystemPhysicalFanProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSystemPhysicalFanProv");
    using List = CKXSystemPhysicalFanList;
    static constexpr const auto& kProperties = kSystemPhysicalProperties;
};

struct CKXSystemPhysicalPowerSupplyProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXSystemPhysicalPowerSupplyProv");
    using List = CKXSystemPhysicalPowerSupplyList;
    static constexpr const auto& kProperties = kSystemPhysicalProperties;
};

class CKXSystemPhysicalFanProv : public CKXProviderFrame<CKXSystemPhysicalFanProv, CKXSystemPhysicalFanProvDescription> {};
class CKXSystemPhysicalPowerSupplyProv
    : public CKXProviderFrame<CKXSystemPhysicalPowerSupplyProv, CKXSystemPhysicalPowerSupplyProvDescription> {};
