#include "system_physical_fan.h"

#include "object_paths.h"

namespace {

// One row per module, in the module list's order, all with the one chassis. False, with no
// rows, when the chassis path cannot be had: rows without a GroupComponent name nothing.
template <class ModuleList>
bool CollectSystemPhysicalRows(std::vector<CPathPair>& rows, bool& valid, const ModuleList& modules)
{
    rows.clear();
    valid = false;
    std::u16string chassis;
    if (FAILED(GetChassisPath(chassis)) || chassis.empty())
        return false;
    for (size_t i = 0; i < modules.GetCount(); ++i)
        rows.emplace_back(chassis, modules.GetAt(i).GetObjectPath());
    // Without rows the list stays invalid and is built again at its next refresh.
    valid = !rows.empty();
    return true;
}

}  // namespace

bool CKXSystemPhysicalFanList::Collect(IWbemContext*)
{
    return CollectSystemPhysicalRows(m_records, m_valid, Source());
}

bool CKXSystemPhysicalPowerSupplyList::Collect(IWbemContext*)
{
    return CollectSystemPhysicalRows(m_records, m_valid, Source());
}
