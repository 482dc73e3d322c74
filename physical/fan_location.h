// Where each fan and power supply sits: KX_WinFanLocation and KX_WinPowerSupplyLocation, one
// per record of the fan and power-supply lists. The driver gives no position; the trailing
// number of the element's name is the position printed on the system.
#pragma once

#include "fan.h"
#include "physical_common.h"
#include "power_supply.h"
#include "provider_frame.h"
#include "record_list.h"

class CLocationRecord : public CPresentMask {
    KX_FIELD(std::u16string, Address, {});  // not published
    KX_OPTIONAL_FIELD(std::u16string, Caption, {}, 0x2);
    KX_OPTIONAL_FIELD(std::u16string, Description, {}, 0x4);
    KX_OPTIONAL_FIELD(std::u16string, ElementLocationTag, {}, 0x8);
    KX_OPTIONAL_FIELD(uint16_t, ElementLocationTagDesc, 0, 0x10);
    KX_OPTIONAL_FIELD(std::u16string, ElementName, {}, 0x20);
    KX_FIELD(std::vector<uint16_t>, LocationInfoDesc, {});
    KX_FIELD(std::vector<std::u16string>, LocationInformation, {});
    KX_OPTIONAL_FIELD(std::u16string, Name, {}, 0x100);
    KX_OPTIONAL_FIELD(std::u16string, PhysicalPosition, {}, 0x200);
    KX_FIELD(std::u16string, ObjectPath, {});
};

// The location of every fan of g_FanList; collected when "KX_FanEvent" moves and the fan
// list refreshes with success.
class CFanLocationList : public CRecordList<CFanLocationList, CLocationRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    static CFanList& Source() { return g_FanList; }
    bool Collect(IWbemContext* ctx);
};

// The location of every supply of g_PowerSupplyList, collected as the fans' are on
// "KX_PowerSupplyEvent".
class CPowerSupplyLocationList
    : public CRecordList<CPowerSupplyLocationList, CLocationRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }
    bool Collect(IWbemContext* ctx);
};

extern CPowerSupplyLocationList g_PowerSupplyLocationList;
extern CFanLocationList g_FanLocationList;

// Both location classes put the same properties, every one in every instance.
inline constexpr auto kLocationProperties = std::tuple{
    Key(u"Name", &CLocationRecord::GetName, PutStringProperty),
    Put(u"Caption", &CLocationRecord::GetCaption, PutStringProperty),
    Put(u"Description", &CLocationRecord::GetDescription, PutStringProperty),
    Put(u"ElementName", &CLocationRecord::GetElementName, PutStringProperty),
    Key(u"PhysicalPosition", &CLocationRecord::GetPhysicalPosition, PutStringProperty),
    Put(u"ElementLocationTagDesc", &CLocationRecord::GetElementLocationTagDesc, PutUInt16Property),
    Put(u"ElementLocationTag", &CLocationRecord::GetElementLocationTag, PutStringProperty),
    Put(u"LocationInformation", &CLocationRecord::GetLocationInformation, PutStringArrayProperty),
    Put(u"LocationInfoDesc", &CLocationRecord::GetLocationInfoDesc, PutUInt16ArrayProperty),
};

struct CKXPowerSupplyLocationProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyLocationProv");
    using List = CPowerSupplyLocationList;
    static CPowerSupplyLocationList& Shared() { return g_PowerSupplyLocationList; }
    static constexpr bool kComputerNameByPath = true;
    static constexpr const auto& kProperties = kLocationProperties;
};

struct CKXFanLocationProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanLocationProv");
    using List = CFanLocationList;
    static CFanLocationList& Shared() { return g_FanLocationList; }
    static constexpr bool kComputerNameByPath = true;
    static constexpr const auto& kProperties = kLocationProperties;
};

// The absolute path of the location an element of that name and caption has: the one its
// location provider publishes, and the one its element-location association points at.
template <class LocationDescription>
std::u16string LocationPath(const std::u16string& name, const std::u16string& caption, std::u16string_view chars)
{
    CLocationRecord location;
    location.SetName(name);
    location.SetPhysicalPosition(PhysicalPosition(caption, chars));
    SetAbsolutePath<LocationDescription>(location, kNoInstanceContext);
    return location.GetObjectPath();
}

class CKXPowerSupplyLocationProv
    : public CKXProviderFrame<CKXPowerSupplyLocationProv, CKXPowerSupplyLocationProvDescription> {};
class CKXFanLocationProv : public CKXProviderFrame<CKXFanLocationProv, CKXFanLocationProvDescription> {};
