// Numeric sensors: the record of one KX_WinNumericSensor instance (a temperature sensor of
// the health driver), the process-wide sensor list, and the provider of KX_WinNumericSensor.
#pragma once

#include "class_table.h"
#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CNumericSensorRecord : public CElementRecordHead {
    KX_FIELD(std::vector<uint16_t>, SettableThresholds, {});
    KX_OPTIONAL_FIELD(int32_t, UnitModifier, 0, 0x800);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdCritical, 0, 0x1000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdFatal, 0, 0x2000);
    KX_OPTIONAL_FIELD(int32_t, UpperThresholdNonCritical, 0, 0x4000);
    KX_FIELD(std::u16string, Status, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, OperationalStatus, {}, 0x10000);
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, StatusDescriptions, {}, 0x20000);
    KX_FIELD(uint16_t, SensorType, 0);
    KX_FIELD(uint16_t, NumericSensorType, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(std::u16string, ObjectPath, {});

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
};

// Every present sensor of the driver's TempSensorInfo, collected anew on every refresh
// while the driver's data store has data (valid and empty while it has none).
class CNumericSensorList : public CRecordList<CNumericSensorList, CNumericSensorRecord, RefreshForm::kEveryTime,
                                              ListLayout::kCounterDriven> {
public:
    CNumericSensorList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CNumericSensorList g_NumericSensorList;

// The provider of KX_WinNumericSensor, on the process-wide sensor list.
struct CKXNumericSensorProvDescription {
    static constexpr LPCWSTR kProviderClass = u"CKXNumericSensorProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinNumericSensor";
    static constexpr LPCWSTR kMutexName = u"KXNumericSensorProv";
    static constexpr LPCWSTR kKeys[] = {u"CreationClassName", u"DeviceID", u"SystemCreationClassName", u"SystemName"};
    static constexpr bool kComputerName = true;
    static constexpr bool kLogsByPath = true;
    static constexpr bool kSharedList = true;
    using List = CNumericSensorList;
    static CNumericSensorList& Shared() { return g_NumericSensorList; }
    static HRESULT FillInstance(IWbemClassObject* instance, const CNumericSensorRecord& record);
    static bool KeyMatches(const std::u16string keys[], const CNumericSensorRecord& record,
                           const std::u16string& computer);
};

inline constexpr CLSID kClsidCKXNumericSensorProv = kClassRows[ClassRowIndex(u"CKXNumericSensorProv")].clsid;

class CKXNumericSensorProv : public CKXProviderFrame<CKXNumericSensorProv, CKXNumericSensorProvDescription>,
                             public ATL::CComCoClass<CKXNumericSensorProv, &kClsidCKXNumericSensorProv>,
                             public ATL::IProvideClassInfoImpl<&kClsidCKXNumericSensorProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXNumericSensorProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
