#include "fan_location.h"

#include "kxplat/wstr.h"

namespace {

// One location per element, in the element list's order. Nothing of the driver is read and
// no computer name is needed, so a collection cannot fail.
template <class LocationDescription, class SourceList>
void CollectLocations(std::vector<CLocationRecord>& records, const SourceList& source, std::u16string_view chars,
                      UINT description)
{
    records.clear();
    const std::u16string format = PhysicalText(description);
    for (size_t i = 0; i < source.GetCount(); ++i) {
        const std::u16string& caption = source.GetAt(i).GetCaption();
        CLocationRecord record;
        record.SetName(caption);
        record.SetCaption(caption);
        record.SetElementName(caption);
        record.SetElementLocationTag(caption);
        record.SetElementLocationTagDesc(0);
        record.SetPhysicalPosition(PhysicalPosition(caption, chars));
        record.SetDescription(kxplat::Format(format.c_str(), record.GetPhysicalPosition(), record.GetPhysicalPosition()));
        SetAbsolutePath<LocationDescription>(record, kNoInstanceContext);
        records.push_back(std::move(record));
    }
}

}  // namespace

bool CFanLocationList::Collect(IWbemContext*)
{
    CollectLocations<CKXFanLocationProvDescription>(m_records, Source(), kFanPositionChars,
                                                    IDS_FAN_LOCATION_DESCRIPTION);
    m_valid = true;
    return true;
}

bool CPowerSupplyLocationList::Collect(IWbemContext*)
{
    CollectLocations<CKXPowerSupplyLocationProvDescription>(m_records, Source(), kPowerSupplyPositionChars,
                                                            IDS_SUPPLY_LOCATION_DESCRIPTION);
    m_valid = true;
    return true;
}
