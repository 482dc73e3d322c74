// Fields of the element records: each named after the CIM property it carries, with a
// getter and a setter named after it; the setter of an optional field also sets its bit
// in the record's present mask, and FillInstance writes that property only when the bit
// is set.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
