#include "system_elements.h"

#include <vector>

#include "object_paths.h"

namespace {

// One row per record of `source`, in its order. False, with no rows, when the computer
// system's path cannot be had: rows without a GroupComponent could not be fetched.
template <class SourceList>
bool CollectSystemRows(std::vector<CPathPair>& rows, const SourceList& source)
{
    rows.clear();
    std::u16string system;
    if (FAILED(GetComputerSystemPath(system)) || system.empty())
        return false;
    for (size_t i = 0; i < source.GetCount(); ++i)
        rows.emplace_back(system, source.GetAt(i).GetPath());
    return true;
}

}  // namespace

bool CKXSystemSensorList::Collect(IWbemContext*)
{
    m_valid = CollectSystemRows(m_records, Source());
    return m_valid;
}

bool CKXSystemFanList::Collect(IWbemContext*)
{
    m_valid = CollectSystemRows(m_records, Source());
    return m_valid;
}

bool CKXSystemPowerSupplyList::Collect(IWbemContext*)
{
    m_valid = CollectSystemRows(m_records, Source());
    return m_valid;
}
