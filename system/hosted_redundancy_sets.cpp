#include "hosted_redundancy_sets.h"

#include "object_paths.h"

namespace {

// One row per set, in the set list's order. False, with no rows, when the computer system's
// path cannot be had: rows without an OwningElement could not be followed.
template <class SetList>
bool CollectHostedSets(std::vector<CPathPair>& rows, const SetList& sets)
{
    rows.clear();
    std::u16string system;
    if (FAILED(GetComputerSystemPath(system)) || system.empty())
        return false;
    for (size_t i = 0; i < sets.GetCount(); ++i)
        rows.emplace_back(system, sets.GetAt(i).GetObjectPath());
    return true;
}

}  // namespace

bool CKXHostedCoolingRedundancySetList::Collect(IWbemContext*)
{
    m_valid = CollectHostedSets(m_records, Source());
    return m_valid;
}

bool CKXHostedPowerRedundancySetList::Collect(IWbemContext*)
{
    m_valid = CollectHostedSets(m_records, Source());
    return m_valid;
}
