// Fans: the record of one KX_WinFan instance, the process-wide fan list that every user of
// fans reads, and the provider of KX_WinFan.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CFanRecord : public CElementRecordHead {
    KX_OPTIONAL_FIELD(int32_t, UnitModifier, 0, 0x800);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdCritical, 0, 0x1000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdFatal, 0, 0x2000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdNonCritical, 0, 0x4000);
    KX_OPTIONAL_FIELD(std::u16string, Status, {}, 0x8000);
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, FanType, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(bool, ActiveCooling, false);
    KX_FIELD(bool, VariableSpeed, false);
    KX_FIELD(std::u16string, ObjectPath, {});

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
};

// Every present fan of the health driver's FanInfo; collected again when "KX_FanEvent" moves.
class CFanList : public CRecordList<CFanList, CFanRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kFanEvent;
    bool Collect(IWbemContext* ctx);
};

extern CFanList g_FanList;

struct CKXFanProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXFanProv");
    using List = CFanList;
    static CFanList& Shared() { return g_FanList; }
    using R = CFanRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"SystemName", kComputerName, PutStringProperty),
        Put(u"FanType", &R::GetFanType, PutUInt16Property),
        Key(u"CreationClassName", Literal{u"KX_WinFan"}, PutStringPropertyW),
        Key(u"SystemCreationClassName", kSystemClass, PutStringProperty),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Key(u"DeviceID", &R::GetDeviceID, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Put(u"Name", &R::GetName, PutStringProperty),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Put(u"ActiveCooling", &R::GetActiveCooling, PutBoolProperty),
        Put(u"VariableSpeed", &R::GetVariableSpeed, PutBoolProperty),
        Optional(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty, R::kOperationalStatusBit),
        Optional(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty, R::kStatusDescriptionsBit),
    };
};

class CKXFanProv : public CKXProviderFrame<CKXFanProv, CKXFanProvDescription> {};
