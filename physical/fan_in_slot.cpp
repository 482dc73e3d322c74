#include "fan_in_slot.h"

#include "fan_slot.h"

namespace {

// One row per module, in the module list's order. A list left without rows stays invalid,
// so that it is built again at its next refresh whatever its counter says.
template <class SlotDescription, class ModuleList>
bool CollectInSlotRows(std::vector<CPathPair>& rows, const ModuleList& modules)
{
    rows.clear();
    for (size_t i = 0; i < modules.GetCount(); ++i) {
        CSlotRecord slot;
        slot.SetTag(modules.GetAt(i).GetTag());
        SetAbsolutePath<SlotDescription>(slot, kNoInstanceContext);
        rows.emplace_back(slot.GetObjectPath(), modules.GetAt(i).GetObjectPath());
    }
    return !rows.empty();
}

}  // namespace

bool CFanInSlotList::Collect(IWbemContext*)
{
    m_valid = CollectInSlotRows<CKXFanSlotProvDescription>(m_records, Source());
    return true;
}

bool CPowerSupplyInSlotList::Collect(IWbemContext*)
{
    m_valid = CollectInSlotRows<CKXPowerSupplySlotProvDescription>(m_records, Source());
    return true;
}
