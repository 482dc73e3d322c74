// The configuration capacities: how many fans (KX_WinFanConfigurationCapacity) and how many
// power supplies (KX_WinPowerSupplyConfigurationCapacity) the server is configured with
// (the driver's units) and needs to run (every unit outside redundancy, and each
// redundancy group's minimum). Built once per provider object.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CCapacityRecord {
    KX_FIELD(std::u16string, Name, {});
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(uint16_t, ObjectType, 0);
    KX_FIELD(uint64_t, MinimumCapacity, 0);
    KX_FIELD(uint64_t, MaximumCapacity, 0);
    KX_FIELD(uint32_t, Increment, 0);
};

template <class Derived>
using CCapacityList = CRecordList<Derived, CCapacityRecord, RefreshForm::kBuildOnce, ListLayout::kCounterDriven>;

class CFanConfigurationCapacityList : public CCapacityList<CFanConfigurationCapacityList> {
public:
    bool Collect(IWbemContext* ctx);
};

class CPowerSupplyConfigurationCapacityList : public CCapacityList<CPowerSupplyConfigurationCapacityList> {
public:
    bool Collect(IWbemContext* ctx);
};

namespace configuration_capacity {
using R = CCapacityRecord;
inline constexpr auto kProperties = std::tuple{
    Key(u"Name", &R::GetName, PutStringProperty),
    Put(u"Caption", &R::GetCaption, PutStringProperty),
    Put(u"Description", &R::GetDescription, PutStringProperty),
    Put(u"ElementName", &R::GetElementName, PutStringProperty),
    Put(u"ObjectType", &R::GetObjectType, PutUInt16Property),
    Put(u"MinimumCapacity", &R::GetMinimumCapacity, PutUInt64Property),
    Put(u"MaximumCapacity", &R::GetMaximumCapacity, PutUInt64Property),
    Put(u"Increment", &R::GetIncrement, PutUInt32Property),
};
}  // namespace configuration_capacity

struct CKXFanConfigurationCapacityProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanConfigurationCapacityProv");
    using List = CFanConfigurationCapacityList;
    static constexpr auto kProperties = configuration_capacity::kProperties;
    static constexpr bool kComputerNameByPath = true;
};

struct CKXPowerSupplyConfigurationCapacityProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyConfigurationCapacityProv");
    using List = CPowerSupplyConfigurationCapacityList;
    static constexpr auto kProperties = configuration_capacity::kProperties;
    static constexpr bool kComputerNameByPath = true;
};

class CKXFanConfigurationCapacityProv
    : public CKXProviderFrame<CKXFanConfigurationCapacityProv, CKXFanConfigurationCapacityProvDescription> {};
class CKXPowerSupplyConfigurationCapacityProv
    : public CKXProviderFrame<CKXPowerSupplyConfigurationCapacityProv,
                              CKXPowerSupplyConfigurationCapacityProvDescription> {};
