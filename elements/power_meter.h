// Power meters: one KX_WinPowerMeter for every supply that measures an output above 0 W.
// The meters have no driver class of their own: their list is derived from the supplies'.
#pragma once

#include "class_table.h"
#include "power_supply.h"
#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CPowerMeterRecord : public CElementRecordHead {
    KX_FIELD(std::vector<uint16_t>, SettableThresholds, {});
    KX_OPTIONAL_FIELD(int32_t, UnitModifier, 0, 0x800);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdCritical, 0, 0x1000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdFatal, 0, 0x2000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdNonCritical, 0, 0x4000);
    KX_FIELD(std::u16string, Status, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, SensorType, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(std::u16string, ObjectPath, {});
    KX_FIELD(int32_t, PowerSupplyNumber, 0);  // of the supply it measures

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
};

// Rebuilt from g_PowerSupplyList, refreshed under that list's lock, whenever
// "KX_PowerSupplyEvent" moves; it keeps its own last counter.
class CPowerMeterList : public CRecordList<CPowerMeterList, CPowerMeterRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CPowerMeterList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CPowerMeterList g_PowerMeterList;

// The provider of KX_WinPowerMeter, on the process-wide meter list.
struct CKXPowerMeterProvDescription {
    static constexpr LPCWSTR kProviderClass = u"CKXPowerMeterProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinPowerMeter";
    static constexpr LPCWSTR kMutexName = u"KXPowerMeterProv";
    static constexpr LPCWSTR kKeys[] = {u"CreationClassName", u"DeviceID", u"SystemCreationClassName", u"SystemName"};
    static constexpr bool kComputerName = true;
    static constexpr bool kLogsByPath = true;
    static constexpr bool kSharedList = true;
    using List = CPowerMeterList;
    static CPowerMeterList& Shared() { return g_PowerMeterList; }
    static HRESULT FillInstance(IWbemClassObject* instance, const CPowerMeterRecord& record);
    static bool KeyMatches(const std::u16string keys[], const CPowerMeterRecord& record,
                           const std::u16string& computer);
};

inline constexpr CLSID kClsidCKXPowerMeterProv = kClassRows[ClassRowIndex(u"CKXPowerMeterProv")].clsid;

class CKXPowerMeterProv : public CKXProviderFrame<CKXPowerMeterProv, CKXPowerMeterProvDescription>,
                          public ATL::CComCoClass<CKXPowerMeterProv, &kClsidCKXPowerMeterProv>,
                          public ATL::IProvideClassInfoImpl<&kClsidCKXPowerMeterProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXPowerMeterProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
