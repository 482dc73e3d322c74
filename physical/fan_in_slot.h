// The slot that holds each module: KX_FanInSlot and KX_PowerSupplyInSlot, one row per module
// (Antecedent the slot, Dependent the module). The slot's path is built from the module's
// Tag, which is the slot's own Tag: the slot lists are not read.
#pragma once

#include "fan_module.h"
#include "path_pair.h"
#include "provider_frame.h"

class CFanInSlotList : public CPathPairList<CFanInSlotList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanModuleList& Source() { return g_FanModuleList; }
    bool Collect(IWbemContext* ctx);
};

class CPowerSupplyInSlotList : public CPathPairList<CPowerSupplyInSlotList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyModuleList& Source() { return g_PowerSupplyModuleList; }
    bool Collect(IWbemContext* ctx);
};

// The in-slot and realizes associations' properties: the two references, Antecedent first.
inline constexpr auto kDependencyProperties = std::tuple{
    Key(u"Antecedent", &CPathPair::GetFirst, PutStringProperty),
    Key(u"Dependent", &CPathPair::GetSecond, PutStringProperty),
};

struct CKXFanInSlotProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanInSlotProv");
    using List = CFanInSlotList;
    static constexpr const auto& kProperties = kDependencyProperties;
};

struct CKXPowerSupplyInSlotProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyInSlotProv");
    using List = CPowerSupplyInSlotList;
    static constexpr const auto& kProperties = kDependencyProperties;
};

class CKXFanInSlotProv : public CKXProviderFrame<CKXFanInSlotProv, CKXFanInSlotProvDescription> {};
class CKXPowerSupplyInSlotProv : public CKXProviderFrame<CKXPowerSupplyInSlotProv, CKXPowerSupplyInSlotProvDescription> {};
