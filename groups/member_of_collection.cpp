/*
 * Builds the rows that tie sensors, fans and supplies to their collections, and stores the
 * Included flag a client writes. Each Collect clears its rows, walks its source list and pairs
 * every unit's path with one fixed collection path; it runs no query itself, so the context goes
 * unused. PutIncluded hands the write to StoreIncluded, which refreshes the supply list, finds the
 * supply by path and sets the flag by supply number, leaving the association's rows alone.
 */
#include "member_of_collection.h"

#include "collection.h"
#include "kx_values.h"
#include "object_paths.h"

namespace {

// The absolute path of a collection's fixed instance.
std::u16string CollectionPath(LPCWSTR cimClass, LPCWSTR id)
{
    return MakeAbsolutePath(kZelNamespace, std::u16string(cimClass) + u".InstanceID=\"" + id + u"\"");
}

template <class Source>
void PairEach(const Source& source, const std::u16string& collection, std::vector<CPathPair>& rows)
{
    // An empty source adds no rows, and the callers still report success.
    for (size_t i = 0; i < source.GetCount(); ++i)
        rows.emplace_back(collection, source.GetAt(i).GetPath());
}

}  // namespace

bool CKXMemberOfSensorCollList::Collect(IWbemContext*)
{
    m_records.clear();
    m_valid = true;
    PairEach(Source(), CollectionPath(u"KX_WinSensorCollection", kSensorCollectionId), m_records);
    return true;
}

bool CKXMemberOfCoolingCollList::Collect(IWbemContext*)
{
    m_records.clear();
    m_valid = true;
    PairEach(Source(), CollectionPath(u"KX_WinCoolingCollection", kCoolingCollectionId), m_records);
    return true;
}

bool CKXMemberOfPowerCollList::Collect(IWbemContext*)
{
    m_records.clear();
    m_valid = true;
    const std::u16string collection = CollectionPath(u"KX_WinPowerCollection", kPowerCollectionId);
    const CPowerSupplyList& supplies = Source();
    for (size_t i = 0; i < supplies.GetCount(); ++i) {
        CIncludedMemberRecord row;
        row.SetCollection(collection);
        row.SetIncluded(supplies.GetAt(i).GetIncluded());
        row.SetMember(supplies.GetAt(i).GetPath());
        m_records.push_back(std::move(row));
    }
    return true;
}

namespace {

HRESULT StoreIncluded(CMutex& providerMutex, IWbemClassObject* instance, LONG flags, IWbemContext* ctx)
{
    // Create-only and the other flags ask for what a membership cannot do: it exists or not.
    if (flags != 0 && (flags & WBEM_FLAG_UPDATE_ONLY) == 0)
        return WBEM_E_NOT_SUPPORTED;

    // The supplies as they are now, so that the write matches the current paths.
    if (!providerMutex.Lock())
        return WBEM_E_FAILED;
    // The list lock nests inside the provider mutex; both are released before the refresh result
    // is judged, so a failed refresh leaves neither held.
    bool refreshed = g_PowerSupplyList.Lock();
    if (refreshed) {
        refreshed = g_PowerSupplyList.Refresh(ctx) != 0;
        g_PowerSupplyList.Unlock();
    }
    providerMutex.Unlock();
    if (!refreshed)
        return WBEM_E_FAILED;

    std::u16string member;
    bool included = false;
    if (FAILED(GetStringProperty(instance, u"Member", member)) ||
        FAILED(GetBoolProperty(instance, u"Included", included)))
        return WBEM_E_INVALID_PARAMETER;

    if (!g_PowerSupplyList.Lock())
        return WBEM_E_FAILED;
    // A failure sticks, because success replaces only WBEM_E_NOT_FOUND. The scan goes on after a
    // match: if two supplies had the same path and the first write failed but the second worked,
    // the result would be WBEM_E_FAILED.
    HRESULT hr = WBEM_E_NOT_FOUND;
    for (size_t i = 0; i < g_PowerSupplyList.GetCount(); ++i) {
        const CPowerSupplyRecord& supply = g_PowerSupplyList.GetAt(i);
        if (supply.GetPath() != member)
            continue;
        if (SetPowerSupplyIncluded(supply.GetNumber(), included) != ERROR_SUCCESS)
            hr = WBEM_E_FAILED;
        else if (hr == WBEM_E_NOT_FOUND)
            hr = WBEM_S_NO_ERROR;
    }
    g_PowerSupplyList.Unlock();
    return hr;
}

}  // namespace

HRESULT PutIncluded(CMutex& providerMutex, IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                    IWbemObjectSink* sink)
{
    if (!sink || !instance)
        return WBEM_E_INVALID_PARAMETER;
    const HRESULT hr = StoreIncluded(providerMutex, instance, flags, ctx);
    // Past the pointer check, the sink gets the same code as the caller, failures included.
    sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    return hr;
}
