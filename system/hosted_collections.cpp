#include "hosted_collections.h"

#include "kx_values.h"
#include "object_paths.h"

namespace {

// The one row, or none: the collection is refreshed first (it may read the elements again),
// then the elements are counted. False, with no row, when the collection or the computer
// system's path cannot be had.
template <class CollectionList, class ElementList>
bool CollectHosted(std::vector<CPathPair>& rows, CollectionList& collection, const ElementList& elements,
                   LPCWSTR className, LPCWSTR instanceId, IWbemContext* ctx)
{
    rows.clear();
    if (collection.Refresh(ctx) == 0)
        return false;
    if (collection.GetCount() == 0 || elements.GetCount() == 0)
        return true;
    std::u16string system;
    if (FAILED(GetComputerSystemPath(system)) || system.empty())
        return false;
    const std::u16string relative = std::u16string(className) + u".InstanceID=\"" + instanceId + u"\"";
    rows.emplace_back(system, MakeAbsolutePath(kZelNamespace, relative));
    return true;
}

}  // namespace

bool CKXHostedSensorCollectionList::Collect(IWbemContext* ctx)
{
    m_valid = CollectHosted(m_records, m_collection, Source(), u"KX_WinSensorCollection", kSensorCollectionId, ctx);
    return m_valid;
}

bool CKXHostedCoolingCollectionList::Collect(IWbemContext* ctx)
{
    m_valid = CollectHosted(m_records, m_collection, Source(), u"KX_WinCoolingCollection", kCoolingCollectionId, ctx);
    return m_valid;
}

bool CKXHostedPowerCollectionList::Collect(IWbemContext* ctx)
{
    m_valid = CollectHosted(m_records, m_collection, Source(), u"KX_WinPowerCollection", kPowerCollectionId, ctx);
    return m_valid;
}
