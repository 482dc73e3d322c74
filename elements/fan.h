// Fans: the record of one KX_WinFan instance, the process-wide fan list that every user of
// fans reads, and the provider of KX_WinFan.
#pragma once

#include "class_table.h"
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

    CFanList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CFanList g_FanList;

// The provider of KX_WinFan, on the process-wide fan list.
struct CKXFanProvDescription {
    static constexpr LPCWSTR kProviderClass = u"CKXFanProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinFan";
    static constexpr LPCWSTR kMutexName = u"KXFanProv";
    static constexpr LPCWSTR kKeys[] = {u"CreationClassName", u"DeviceID", u"SystemCreationClassName", u"SystemName"};
    static constexpr bool kComputerName = true;
    static constexpr bool kLogsByPath = true;
    static constexpr bool kSharedList = true;
    using List = CFanList;
    static CFanList& Shared() { return g_FanList; }
    static HRESULT FillInstance(IWbemClassObject* instance, const CFanRecord& record);
    static bool KeyMatches(const std::u16string keys[], const CFanRecord& record, const std::u16string& computer);
};

inline constexpr CLSID kClsidCKXFanProv = kClassRows[ClassRowIndex(u"CKXFanProv")].clsid;

class CKXFanProv : public CKXProviderFrame<CKXFanProv, CKXFanProvDescription>,
                   public ATL::CComCoClass<CKXFanProv, &kClsidCKXFanProv>,
                   public ATL::IProvideClassInfoImpl<&kClsidCKXFanProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXFanProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
