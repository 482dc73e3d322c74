// The logical device that each module realizes: KX_RealizesFan and KX_RealizesPowerSupply,
// one row per module (Antecedent the module, Dependent the fan or power supply). The
// device's path is built from the module's Tag, which is the device's DeviceID, and names
// the device by its parent class KX_Fan (KX_PowerSupply) with the CreationClassName of the
// served class: the element lists are not read.
#pragma once

#include "fan_in_slot.h"
#include "fan_module.h"
#include "path_pair.h"
#include "provider_frame.h"

class CRealizesFanList : public CPathPairList<CRealizesFanList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanModuleList& Source() { return g_FanModuleList; }
    bool Collect(IWbemContext* ctx);
};

class CRealizesPowerSupplyList : public CPathPairList<CRealizesPowerSupplyList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyModuleList& Source() { return g_PowerSupplyModuleList; }
    bool Collect(IWbemContext* ctx);
};

struct CKXRealizesFanProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXRealizesFanProv");
    using List = CRealizesFanList;
    static constexpr const auto& kProperties = kDependencyProperties;
};

struct CKXRealizesPowerSupplyProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXRealizesPowerSupplyProv");
    using List = CRealizesPowerSupplyList;
    static constexpr const auto& kProperties = kDependencyProperties;
};

class CKXRealizesFanProv : public CKXProviderFrame<CKXRealizesFanProv, CKXRealizesFanProvDescription> {};
class CKXRealizesPowerSupplyProv
    : public CKXProviderFrame<CKXRealizesPowerSupplyProv, CKXRealizesPowerSupplyProvDescription> {};
