// The bays that hold the fans and power supplies: KX_FanSlot and KX_PowerSupplySlot, one per
// object the driver reports, occupied or not. An empty fan slot says so and is healthy; an
// empty power bay's state is unknown.
#pragma once

#include "physical_common.h"
#include "provider_frame.h"
#include "record_list.h"

class CSlotRecord : public CPresentMask {
    KX_FIELD(uint16_t, Availability, 2);  // carried, not published
    KX_FIELD(std::vector<uint16_t>, AdditionalAvailability, {});
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, ConnectorPinout, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, ConnectorType, {}, 0x100);
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, Tag, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, Name, {});
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, VendorCompatibilityStrings, {}, 0x80);
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, Number, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(uint16_t, ConnectorLayout, 0);
    // Put in every instance; a bay whose hot-plug flag cannot be read says false.
    KX_FIELD(bool, SupportsHotPlug, false);
    KX_FIELD(std::u16string, ObjectPath, {});
};

// Every object of the driver's FanInfo; collected again when "KX_FanEvent" moves.
class CFanSlotList : public CRecordList<CFanSlotList, CSlotRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext* ctx);
};

// Every object of the driver's PowerSupplyInfo; collected again when "KX_PowerSupplyEvent"
// moves.
class CPowerSupplySlotList : public CRecordList<CPowerSupplySlotList, CSlotRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    bool Collect(IWbemContext* ctx);
};

extern CFanSlotList g_FanSlotList;
extern CPowerSupplySlotList g_PowerSupplySlotList;

// Both slot classes put the same properties; only the class name differs.
template <const char16_t* ClassName>
inline constexpr auto kSlotProperties = std::tuple{
    Key(u"CreationClassName", Literal{ClassName}, PutStringPropertyW),
    Put(u"Description", &CSlotRecord::GetDescription, PutStringProperty),
    Put(u"ElementName", &CSlotRecord::GetElementName, PutStringProperty),
    Key(u"Tag", &CSlotRecord::GetTag, PutStringProperty),
    Put(u"Name", &CSlotRecord::GetName, PutStringProperty),
    Put(u"VendorCompatibilityStrings", &CSlotRecord::GetVendorCompatibilityStrings, PutStringArrayProperty),
    Put(u"HealthState", &CSlotRecord::GetHealthState, PutUInt16Property),
    Put(u"Number", &CSlotRecord::GetNumber, PutUInt16Property),
    Put(u"SupportsHotPlug", &CSlotRecord::GetSupportsHotPlug, PutBoolProperty),
    Put(u"Caption", &CSlotRecord::GetCaption, PutStringProperty),
    Put(u"ConnectorLayout", &CSlotRecord::GetConnectorLayout, PutUInt16Property),
    Put(u"ConnectorPinout", &CSlotRecord::GetConnectorPinout, PutStringProperty),
    Put(u"ConnectorType", &CSlotRecord::GetConnectorType, PutUInt16ArrayProperty),
    Optional(u"OperationalStatus", &CSlotRecord::GetOperationalStatus, PutUInt16ArrayProperty,
             CSlotRecord::kOperationalStatusBit),
    Optional(u"StatusDescriptions", &CSlotRecord::GetStatusDescriptions, PutStringArrayProperty,
             CSlotRecord::kStatusDescriptionsBit),
};

inline constexpr char16_t kFanSlotClass[] = u"KX_FanSlot";
inline constexpr char16_t kPowerSupplySlotClass[] = u"KX_PowerSupplySlot";

struct CKXFanSlotProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanSlotProv");
    using List = CFanSlotList;
    static CFanSlotList& Shared() { return g_FanSlotList; }
    static constexpr bool kComputerNameByPath = true;
    static constexpr const auto& kProperties = kSlotProperties<kFanSlotClass>;
};

struct CKXPowerSupplySlotProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplySlotProv");
    using List = CPowerSupplySlotList;
    static CPowerSupplySlotList& Shared() { return g_PowerSupplySlotList; }
    static constexpr bool kComputerNameByPath = true;
    static constexpr const auto& kProperties = kSlotProperties<kPowerSupplySlotClass>;
};

class CKXFanSlotProv : public CKXProviderFrame<CKXFanSlotProv, CKXFanSlotProvDescription> {};
class CKXPowerSupplySlotProv : public CKXProviderFrame<CKXPowerSupplySlotProv, CKXPowerSupplySlotProvDescription> {};
