// Fields of the element records: each named after the CIM property it carries, with a
// getter and a setter named after it; the setter of an optional field also sets its bit
// in the record's present mask, and FillInstance writes that property only when the bit
// is set.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "provider_properties.h"

#define KX_FIELD(Type, Name, Initial)                           \
public:                                                         \
    const Type& Get##Name() const { return m_##Name; }          \
    void Set##Name(Type value) { m_##Name = std::move(value); } \
                                                                \
private:                                                        \
    Type m_##Name = Initial

#define KX_OPTIONAL_FIELD(Type, Name, Initial, Mask)             \
public:                                                         \
    static constexpr uint32_t k##Name##Bit = Mask;              \
    const Type& Get##Name() const { return m_##Name; }          \
    void Set##Name(Type value)                                  \
    {                                                           \
        m_##Name = std::move(value);                            \
        m_present |= Mask;                                      \
    }                                                           \
                                                                \
private:                                                        \
    Type m_##Name = Initial

// The head that the numeric-sensor and fan records share, in their field order.
class CElementRecordHead {
public:
    // True when any of the bits is set.
    bool IsSet(uint32_t bits) const { return (m_present & bits) != 0; }

protected:
    uint32_t m_present = 0;

    KX_FIELD(uint16_t, Availability, 2);
    KX_FIELD(std::vector<uint16_t>, AdditionalAvailability, {});
    KX_OPTIONAL_FIELD(uint16_t, BaseUnits, 0, 0x1);
    KX_FIELD(std::u16string, Caption, {});
    KX_OPTIONAL_FIELD(int32_t, CurrentReading, 0, 0x2);
    KX_OPTIONAL_FIELD(std::u16string, CurrentState, {}, 0x4);
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, DeviceID, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, EnabledThresholds, {}, 0x8);
    KX_FIELD(uint32_t, Hysteresis, 0);
    KX_OPTIONAL_FIELD(int32_t, LowerThresholdCritical, 0, 0x10);
    KX_OPTIONAL_FIELD(int32_t, LowerThresholdFatal, 0, 0x20);
    KX_OPTIONAL_FIELD(int32_t, LowerThresholdNonCritical, 0, 0x40);
    KX_FIELD(std::u16string, Name, {});
    KX_OPTIONAL_FIELD(std::vector<std::u16string>, PossibleStates, {}, 0x80);
    KX_OPTIONAL_FIELD(uint16_t, RateUnits, 0, 0x100);
    KX_OPTIONAL_FIELD(std::vector<uint16_t>, SupportedThresholds, {}, 0x400);
};

// What a numeric sensor's record holds after the head: the temperature sensors' and the
// power meters' records both carry it.
class CNumericRecordBody : public CElementRecordHead {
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

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
};

// The properties a numeric sensor puts, in their order, with its CreationClassName: the
// temperature sensors add NumericSensorType after them, the power meters nothing.
template <class R>
constexpr auto NumericSensorProperties(LPCWSTR creationClass)
{
    return std::tuple{
        Key(u"SystemName", kComputerName, PutStringProperty),
        Key(u"CreationClassName", Literal{creationClass}, PutStringPropertyW),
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
    };
}
