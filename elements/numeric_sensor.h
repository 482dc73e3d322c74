// Numeric sensors: the record of one KX_WinNumericSensor instance (a temperature sensor of
// the health driver), the process-wide sensor list, and the provider of KX_WinNumericSensor.
#pragma once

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

struct CKXNumericSensorProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXNumericSensorProv");
    using List = CNumericSensorList;
    static CNumericSensorList& Shared() { return g_NumericSensorList; }
    using R = CNumericSensorRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"SystemName", kComputerName, PutStringProperty),
        Key(u"CreationClassName", Literal{u"KX_WinNumericSensor"}, PutStringPropertyW),
        Key(u"SystemCreationClassName", kSystemClass, PutStringProperty),
        Put(u"SensorType", &R::GetSensorType, PutUInt16Property),
        Optional(u"BaseUnits", &R::GetBaseUnits, PutUInt32Property, R::kBaseUnitsBit),
        Optional(u"CurrentReading", &R::GetCurrentReading, PutSInt32Property, R::kCurrentReadingBit),
        Optional(u"CurrentState", &R::GetCurrentState, PutStringProperty, R::kCurrentStateBit),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Key(u"DeviceID", &R::GetDeviceID, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Put(u"SettableThresholds", &R::GetSettableThresholds, PutUInt16ArrayProperty),
        Optional(u"LowerThresholdCritical", &R::GetLowerThresholdCritical, PutSInt32Property,
                 R::kLowerThresholdCriticalBit),
        Optional(u"LowerThresholdFatal", &R::GetLowerThresholdFatal, PutSInt32Property, R::kLowerThresholdFatalBit),
        Optional(u"LowerThresholdNonCritical", &R::GetLowerThresholdNonCritical, PutSInt32Property,
                 R::kLowerThresholdNonCriticalBit),
        Put(u"Name", &R::GetName, PutStringProperty),
        Optional(u"PossibleStates", &R::GetPossibleStates, PutStringArrayProperty, R::kPossibleStatesBit),
        Optional(u"RateUnits", &R::GetRateUnits, PutUInt16Property, R::kRateUnitsBit),
        Optional(u"SupportedThresholds", &R::GetSupportedThresholds, PutUInt16ArrayProperty,
                 R::kSupportedThresholdsBit),
        Optional(u"UnitModifier", &R::GetUnitModifier, PutSInt32Property, R::kUnitModifierBit),
        Optional(u"UpperThresholdCritical", &R::GetUpperThresholdCritical, PutSInt32Property,
                 R::kUpperThresholdCriticalBit),
        Optional(u"UpperThresholdFatal", &R::GetUpperThresholdFatal, PutSInt32Property, R::kUpperThresholdFatalBit),
        Optional(u"UpperThresholdNonCritical", &R::GetUpperThresholdNonCritical, PutSInt32Property,
                 R::kUpperThresholdNonCriticalBit),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Optional(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty, R::kOperationalStatusBit),
        Optional(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty, R::kStatusDescriptionsBit),
        Put(u"NumericSensorType", &R::GetNumericSensorType, PutUInt16Property),
    };
};

class CKXNumericSensorProv : public CKXProviderFrame<CKXNumericSensorProv, CKXNumericSensorProvDescription> {};
