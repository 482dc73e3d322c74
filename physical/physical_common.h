// What the physical providers share: the present mask their records begin with, their
// texts, the CIM values of packages and connectors, and the position of an element in the
// chassis as its name gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kx_values.h"
#include "provider_properties.h"
#include "record_fields.h"
#include "res_string.h"
#include "string_ids.h"
#include "wmi_props.h"

// One bit per optional property, set by that field's setter (record_fields.h).
class CPresentMask {
public:
    // True when any of the bits is set.
    bool IsSet(uint32_t bits) const { return (m_present & bits) != 0; }

protected:
    uint32_t m_present = 0;
};

// CIM_PhysicalPackage.PackageType and RemovalConditions
inline constexpr uint16_t kPackagePowerSupply = 6;
inline constexpr uint16_t kPackageFan = 7;
inline constexpr uint16_t kRemovableWhenOff = 3;
inline constexpr uint16_t kHotSwappable = 4;
// CIM_PhysicalConnector.ConnectorType and ConnectorLayout
inline constexpr uint16_t kConnectorProprietary = 76;
inline constexpr uint16_t kLayoutSlot = 7;

// The characters that a fan's or a power supply's name puts before its position.
inline constexpr char16_t kFanPositionChars[] = u"Fan ";
inline constexpr char16_t kPowerSupplyPositionChars[] = u"Power Supply ";

// The paths of modules, slots and locations need nothing from outside their records.
inline const InstanceContext kNoInstanceContext{};

inline std::u16string PhysicalText(UINT id)
{
    return LoadResString(kModuleName, id);
}

// The position printed on the system: `caption` without the leading characters that occur
// in `chars`, in any order ("Fan 10" gives "10"). A trim by a set of characters, not the
// removal of a prefix, so that a name in another language is kept whole where it starts
// with a character outside the set.
inline std::u16string PhysicalPosition(const std::u16string& caption, std::u16string_view chars)
{
    size_t start = 0;
    while (start < caption.size() && chars.find(caption[start]) != std::u16string_view::npos)
        ++start;
    return caption.substr(start);
}

// What the fan module and the fan slot read of one FanInfo object; every value must be
// there, the slot's unused ones too, or the fan is not whole.
struct CFanReading {
    int32_t index = 0;
    bool hotPlug = false;
    bool present = false;
    bool failed = false;
    uint16_t locale = 0;
    uint8_t speed = 0;

    bool Read(const WmiObject& fan)
    {
        return SUCCEEDED(GetSInt32Property(fan, u"FanIndex", index)) &&
               SUCCEEDED(GetBoolProperty(fan, u"FanHotPlug", hotPlug)) &&
               SUCCEEDED(GetBoolProperty(fan, u"FanPresent", present)) &&
               SUCCEEDED(GetBoolProperty(fan, u"FanPhysicallyFailed", failed)) &&
               SUCCEEDED(GetUInt16Property(fan, u"FanLocale", locale)) &&
               SUCCEEDED(GetUInt8Property(fan, u"FanSpeed", speed));
    }
};
