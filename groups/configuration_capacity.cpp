#include "configuration_capacity.h"

#include <map>

#include "kx_values.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

struct CapacityKind {
    LPCWSTR query, capable, group, minToRun;
    UINT name, description;
    uint16_t objectType;  // CIM_ConfigurationCapacity.ObjectType
};

constexpr CapacityKind kFans = {u"SELECT * FROM FanInfo", u"FanRedCapable", u"FanRedGroupID", u"FanMinReqToRun",
                                IDS_FAN_CAPACITY_NAME, IDS_FAN_CAPACITY_DESCRIPTION, 3};
constexpr CapacityKind kSupplies = {u"SELECT * FROM PowerSupplyInfo", u"PowerSupplyRedCapable",
                                    u"PowerSupplyRedGroupId", u"PowerSupplyMinReqToRun",
                                    IDS_SUPPLY_CAPACITY_NAME, IDS_SUPPLY_CAPACITY_DESCRIPTION, 2};

// The one record. Its answer is the valid flag: false after a failed read (the record is
// still built); a result that is empty because the driver's data store has no data yet
// leaves the list not valid but answers true, so the record 0 / 0 is served while every
// request collects again, until the data store has data.
bool CollectCapacity(const CapacityKind& kind, IWbemContext* ctx, std::vector<CCapacityRecord>& records, bool& valid)
{
    records.clear();
    valid = true;
    WmiObjectList units;
    if (FAILED(ExecWqlQuery(kWmiNamespace, kind.query, units, ctx))) {
        valid = false;
        return false;
    }
    // Units outside redundancy count one each; a group counts its first member's minimum.
    int64_t notCapable = 0, sum = 0;
    std::map<int32_t, bool> groups;
    for (const WmiObject& unit : units) {
        bool capable = false;
        int32_t group = 0, minToRun = 0;
        valid &= SUCCEEDED(GetBoolProperty(unit, kind.capable, capable));
        valid &= SUCCEEDED(GetSInt32Property(unit, kind.group, group));
        valid &= SUCCEEDED(GetSInt32Property(unit, kind.minToRun, minToRun));
        if (!capable)
            ++notCapable;
        else if (groups.emplace(group, true).second)
            sum += minToRun;
    }
    const std::u16string name = LoadResString(kModuleName, kind.name);
    CCapacityRecord record;
    record.SetName(name);
    record.SetCaption(name);
    record.SetDescription(LoadResString(kModuleName, kind.description));
    record.SetElementName(name);
    record.SetObjectType(kind.objectType);
    if (!units.empty()) {
        record.SetMinimumCapacity(static_cast<uint64_t>(notCapable + sum));
        record.SetMaximumCapacity(units.size());
    }
    record.SetIncrement(1);
    records.push_back(std::move(record));
    if (units.empty() && valid && !IsDataAvailable()) {
        valid = false;
        return true;
    }
    return valid;
}

}  // namespace

bool CFanConfigurationCapacityList::Collect(IWbemContext* ctx)
{
    return CollectCapacity(kFans, ctx, m_records, m_valid);
}

bool CPowerSupplyConfigurationCapacityList::Collect(IWbemContext* ctx)
{
    return CollectCapacity(kSupplies, ctx, m_records, m_valid);
}
