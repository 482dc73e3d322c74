// The physical packages of the fans and power supplies: KX_FanModule, one per present fan,
// and KX_PowerSupplyModule, one per power supply not reported absent, with the model part
// number that the SMBIOS table gives. The in-slot, realizes and system-physical
// associations read these lists too.
#pragma once

#include "physical_common.h"
#include "provider_frame.h"
#include "record_list.h"

class CFanModuleRecord : public CPresentMask {
    KX_FIELD(uint16_t, Availability, 2);  // carried, not published
    KX_FIELD(std::vector<uint16_t>, AdditionalAvailability, {});
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, Tag, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, Name, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(uint16_t, PackageType, 0);
    KX_FIELD(uint16_t, RemovalConditions, 0);
    KX_FIELD(std::u16string, ObjectPath, {});
};

class CPowerSupplyModuleRecord : public CPresentMask {
    KX_FIELD(uint16_t, Availability, 2);  // carried, not published
    KX_FIELD(std::vector<uint16_t>, AdditionalAvailability, {});
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, Tag, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, Name, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(uint16_t, RemovalConditions, 0);
    KX_FIELD(uint16_t, PackageType, 0);
    KX_OPTIONAL_FIELD(std::u16string, PartNumber, {}, 0x100);
    KX_FIELD(std::u16string, ObjectPath, {});
};

// Every present fan of the driver's FanInfo; collected again when "KX_FanEvent" moves.
class CFanModuleList : public CRecordList<CFanModuleList, CFanModuleRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext* ctx);
};

// Every supply of the driver's PowerSupplyInfo but those reported absent; collected again
// when "KX_PowerSupplyEvent" moves. One part number, the first the SMBIOS table names for a
// system power supply, goes into every record of a collection.
class CPowerSupplyModuleList
    : public CRecordList<CPowerSupplyModuleList, CPowerSupplyModuleRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    bool Collect(IWbemContext* ctx);
};

extern CFanModuleList g_FanModuleList;
extern CPowerSupplyModuleList g_PowerSupplyModuleList;

struct CKXFanModuleProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanModuleProv");
    using List = CFanModuleList;
    static CFanModuleList& Shared() { return g_FanModuleList; }
    static constexpr bool kComputerNameByPath = true;
    using R = CFanModuleRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"CreationClassName", Literal{u"KX_FanModule"}, PutStringPropertyW),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Key(u"Tag", &R::GetTag, PutStringProperty),
        Put(u"Name", &R::GetName, PutStringProperty),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Put(u"RemovalConditions", &R::GetRemovalConditions, PutUInt16Property),
        Put(u"PackageType", &R::GetPackageType, PutUInt16Property),
        Optional(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty, R::kOperationalStatusBit),
        Optional(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty, R::kStatusDescriptionsBit),
    };
};

struct CKXPowerSupplyModuleProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyModuleProv");
    using List = CPowerSupplyModuleList;
    static CPowerSupplyModuleList& Shared() { return g_PowerSupplyModuleList; }
    static constexpr bool kComputerNameByPath = true;
    using R = CPowerSupplyModuleRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"CreationClassName", Literal{u"KX_PowerSupplyModule"}, PutStringPropertyW),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Key(u"Tag", &R::GetTag, PutStringProperty),
        Put(u"Name", &R::GetName, PutStringProperty),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Put(u"RemovalConditions", &R::GetRemovalConditions, PutUInt16Property),
        Put(u"PackageType", &R::GetPackageType, PutUInt16Property),
        Optional(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty, R::kOperationalStatusBit),
        Optional(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty, R::kStatusDescriptionsBit),
        Optional(u"PartNumber", &R::GetPartNumber, PutStringProperty, R::kPartNumberBit),
    };
};

class CKXFanModuleProv : public CKXProviderFrame<CKXFanModuleProv, CKXFanModuleProvDescription> {};
class CKXPowerSupplyModuleProv : public CKXProviderFrame<CKXPowerSupplyModuleProv, CKXPowerSupplyModuleProvDescription> {};
