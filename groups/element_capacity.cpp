#include "element_capacity.h"

#include "kx_values.h"
#include "wql_query.h"

namespace {

// The __Path of the one instance the query gives; false for none, several or no path.
bool OnePath(LPCWSTR query, IWbemContext* ctx, std::u16string& path)
{
    WmiObjectList found;
    if (FAILED(ExecWqlQuery(kZelNamespace, query, found, ctx)) || found.size() != 1)
        return false;
    return SUCCEEDED(GetStringProperty(found[0], u"__Path", path));
}

// One pair (capacity, chassis), or none and false; both queries run whatever the first gave.
bool CollectPair(LPCWSTR capacityQuery, IWbemContext* ctx, std::vector<CPathPair>& pairs, bool& valid)
{
    pairs.clear();
    std::u16string chassis, capacity;
    const bool chassisFound = OnePath(u"SELECT __Path FROM KX_ComputerSystemChassis", ctx, chassis);
    const bool capacityFound = OnePath(capacityQuery, ctx, capacity);
    valid = chassisFound && capacityFound;
    if (valid)
        pairs.emplace_back(capacity, chassis);
    return valid;
}

}  // namespace

bool CKXFanElementCapacityList::Collect(IWbemContext* ctx)
{
    return CollectPair(u"SELECT __Path FROM KX_WinFanConfigurationCapacity", ctx, m_records, m_valid);
}

bool CKXPowerSupplyElementCapacityList::Collect(IWbemContext* ctx)
{
    return CollectPair(u"SELECT __Path FROM KX_WinPowerSupplyConfigurationCapacity", ctx, m_records, m_valid);
}
