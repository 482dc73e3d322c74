// The element capacities: the fan (KX_WinFanElementCapacity) and the power-supply
// (KX_WinPowerSupplyElementCapacity) configuration capacity each describe the chassis. Both
// ends are found through WMI; built once per provider object, by one process at a time.
#pragma once

#include "path_pair.h"
#include "provider_frame.h"

class CKXFanElementCapacityList : public CPathPairList<CKXFanElementCapacityList, RefreshForm::kBuildOnce> {
public:
    CKXFanElementCapacityList() : CRecordList(u"CKXFanElementCapacityList") {}
    bool Collect(IWbemContext* ctx);
};

class CKXPowerSupplyElementCapacityList
    : public CPathPairList<CKXPowerSupplyElementCapacityList, RefreshForm::kBuildOnce> {
public:
    CKXPowerSupplyElementCapacityList() : CRecordList(u"CKXPowerSupplyElementCapacityList") {}
    bool Collect(IWbemContext* ctx);
};

namespace element_capacity {
inline constexpr auto kProperties = std::tuple{
    Key(u"Capacity", &CPathPair::GetFirst, PutStringProperty),
    Key(u"Element", &CPathPair::GetSecond, PutStringProperty),
};
}  // namespace element_capacity

struct CKXFanElementCapacityProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanElementCapacityProv");
    using List = CKXFanElementCapacityList;
    static constexpr auto kProperties = element_capacity::kProperties;
};

struct CKXPowerSupplyElementCapacityProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyElementCapacityProv");
    using List = CKXPowerSupplyElementCapacityList;
    static constexpr auto kProperties = element_capacity::kProperties;
};

class CKXFanElementCapacityProv
    : public CKXProviderFrame<CKXFanElementCapacityProv, CKXFanElementCapacityProvDescription> {};
class CKXPowerSupplyElementCapacityProv
    : public CKXProviderFrame<CKXPowerSupplyElementCapacityProv, CKXPowerSupplyElementCapacityProvDescription> {};
