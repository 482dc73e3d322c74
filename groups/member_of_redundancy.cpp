#include "member_of_redundancy.h"

#include <map>

#include "kx_values.h"
#include "redundancy_set.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

using SetPaths = std::map<int32_t, std::u16string>;  // set id -> __Path of the set
using Groups = std::map<int32_t, int32_t>;            // unit index -> group id

// The sets as WMI returns them, by the group id their InstanceID carries. An InstanceID of
// another form names no group of ours and is passed over; a set whose InstanceID or path
// cannot be read fails the collection, since its members' rows would be missing.
bool ReadSets(LPCWSTR query, LPCWSTR prefix, IWbemContext* ctx, SetPaths& sets)
{
    WmiObjectList found;
    ExecWqlQuery(kZelNamespace, query, found, ctx);
    const std::u16string format = std::u16string(prefix) + u"%d";
    for (const WmiObject& set : found) {
        std::u16string id, path;
        if (FAILED(GetStringProperty(set, u"InstanceID", id)) || FAILED(GetStringProperty(set, u"__Path", path)))
            return false;
        int32_t group = 0;
        if (ScanIndex(format, id, group))
            sets[group] = path;
    }
    return true;
}

// The members as WMI returns them: calls `row(index, path)` for each whose DeviceID is the
// unit's name; `skip()` is asked first for each object.
template <class Skip, class Row>
void ForEachMember(LPCWSTR query, UINT nameFormat, IWbemContext* ctx, Skip skip, Row row)
{
    WmiObjectList members;
    ExecWqlQuery(kZelNamespace, query, members, ctx);
    const std::u16string format = LoadResString(kModuleName, nameFormat);
    for (const WmiObject& member : members) {
        if (skip())
            continue;
        std::u16string deviceId, path;
        if (FAILED(GetStringProperty(member, u"DeviceID", deviceId)) ||
            FAILED(GetStringProperty(member, u"__Path", path)))
            continue;
        int32_t index = 0;
        if (ScanIndex(format, deviceId, index))
            row(index, path);
    }
}

// The set path of the group a unit belongs to, or null when the unit is in no group or
// the group has no set: such a unit gets no row rather than one with an empty end.
const std::u16string* SetPathOf(const Groups& groups, const SetPaths& sets, int32_t index)
{
    const auto group = groups.find(index);
    if (group == groups.end())
        return nullptr;
    const auto set = sets.find(group->second);
    return set == sets.end() ? nullptr : &set->second;
}

}  // namespace

bool ScanIndex(const std::u16string& format, const std::u16string& text, int32_t& index)
{
    const size_t at = format.find(u"%d");
    if (at == std::u16string::npos)
        return false;
    const std::u16string_view head(format.data(), at), tail(format.data() + at + 2, format.size() - at - 2);
    if (text.size() < head.size() + tail.size() + 1 || std::u16string_view(text).substr(0, head.size()) != head ||
        std::u16string_view(text).substr(text.size() - tail.size()) != tail)
        return false;
    std::u16string_view digits = std::u16string_view(text).substr(head.size(), text.size() - head.size() - tail.size());
    const bool negative = digits.front() == u'-';
    if (negative)
        digits.remove_prefix(1);
    if (digits.empty())
        return false;
    int64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        if (value > int64_t{INT32_MAX} + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return false;
    index = static_cast<int32_t>(value);
    return true;
}

bool CMemberOfCoolingRedundancyList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    SetPaths sets;
    if (!ReadSets(u"SELECT InstanceID, __Path FROM KX_WinCoolingRedundancySet", kCoolingSetIdPrefix, ctx, sets))
        return false;

    Groups own, shared;
    WmiObjectList fans;
    ExecWqlQuery(kWmiNamespace, u"SELECT * FROM FanInfo", fans, ctx);
    for (const WmiObject& fan : fans) {
        int32_t index = 0, group = 0, sharedGroup = 0;
        bool capable = false, sharing = false;
        if (FAILED(GetSInt32Property(fan, u"FanIndex", index)) ||
            FAILED(GetBoolProperty(fan, u"FanRedCapable", capable)) ||
            FAILED(GetSInt32Property(fan, u"FanRedGroupID", group)) ||
            FAILED(GetBoolProperty(fan, u"FanSharedGroupingCapable", sharing)) ||
            FAILED(GetSInt32Property(fan, u"FanSharedRedGroupID", sharedGroup)))
            continue;
        if (!capable)
            continue;
        own[index] = group;
        if (sharing)
            shared[index] = sharedGroup;
    }

    ForEachMember(
        u"SELECT DeviceID, __Path FROM KX_Fan", IDS_FAN_NAME, ctx, [] { return false; },
        [&](int32_t index, const std::u16string& path) {
            if (const std::u16string* set = SetPathOf(own, sets, index))
                m_records.emplace_back(*set, path);
            if (const std::u16string* set = SetPathOf(shared, sets, index))
                m_records.emplace_back(*set, path);
        });
    m_valid = true;
    return true;
}

bool CMemberOfPowerRedundancyList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    SetPaths sets;
    if (!ReadSets(u"SELECT InstanceID, __Path FROM KX_WinPowerRedundancySet", kPowerSetIdPrefix, ctx, sets))
        return false;

    Groups own;
    WmiObjectList supplies;
    ExecWqlQuery(kWmiNamespace, u"SELECT * FROM PowerSupplyInfo", supplies, ctx);
    for (const WmiObject& supply : supplies) {
        int32_t number = 0, group = 0;
        bool capable = false;
        if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number)) ||
            FAILED(GetBoolProperty(supply, u"PowerSupplyRedCapable", capable)) ||
            FAILED(GetSInt32Property(supply, u"PowerSupplyRedGroupId", group)))
            continue;
        if (capable)
            own[number] = group;
    }

    ForEachMember(
        u"SELECT DeviceID, __Path FROM KX_PowerSupply", IDS_SUPPLY_NAME, ctx, IsPowerRedundancySwitchedOff,
        [&](int32_t index, const std::u16string& path) {
            if (const std::u16string* set = SetPathOf(own, sets, index)) {
                CIncludedMemberRecord row;
                row.SetCollection(*set);
                row.SetIncluded(IsPowerSupplyIncluded(index));
                row.SetMember(path);
                m_records.push_back(std::move(row));
            }
        });
    m_valid = true;
    return true;
}
