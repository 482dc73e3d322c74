#include "fan_element_location.h"

#include "fan_location.h"

namespace {

// One row per element, in the element list's order; a list built from no element is valid
// all the same, and is built again only when its counter says so.
template <class LocationDescription, class ElementList>
void CollectElementLocationRows(std::vector<CPathPair>& rows, const ElementList& elements, std::u16string_view chars)
{
    rows.clear();
    for (size_t i = 0; i < elements.GetCount(); ++i) {
        const auto& element = elements.GetAt(i);
        const std::u16string location =
            LocationPath<LocationDescription>(element.GetDeviceID(), element.GetCaption(), chars);
        rows.emplace_back(location, element.GetObjectPath());
    }
}

}  // namespace

bool CKXPowerSupplyElementLocationList::Collect(IWbemContext*)
{
    CollectElementLocationRows<CKXPowerSupplyLocationProvDescription>(m_records, Source(), kPowerSupplyPositionChars);
    m_valid = true;
    return true;
}

bool CKXFanElementLocationList::Collect(IWbemContext*)
{
    CollectElementLocationRows<CKXFanLocationProvDescription>(m_records, Source(), kFanPositionChars);
    m_valid = true;
    return true;
}
