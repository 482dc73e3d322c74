#include "redundancy_set.h"

#include <algorithm>
#include <map>

#include "common_log.h"
#include "kx_values.h"
#include "kxplat/wstr.h"
#include "power_supply.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

using Groups = std::map<int32_t, CRedundancyGroup>;  // by the driver's signed group id

constexpr char16_t kRedundancySwitchKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server\\PowerSupplyInfo.PowerSupplyIsRedundant";

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

// The group of `id`, made on first use; null (with a Warning) when `id` does not fit the
// 16 bits of a set's GroupId, so that it cannot be folded into another group.
CRedundancyGroup* GroupOf(Groups& groups, int32_t id, LPCWSTR source)
{
    if (id < 0 || id > 0xFFFF) {
        KxLogAt(kLevelWarning, source, u"Redundancy group %d is outside 0 to 65535; a member of it is not counted", id);
        return nullptr;
    }
    CRedundancyGroup& group = groups[id];
    group.GroupId = static_cast<uint16_t>(id);
    return &group;
}

void Count(CRedundancyGroup& group, bool present, bool failed)
{
    ++group.MemberCount;
    if (!present)
        return;  // an empty bay is a member that neither works nor failed
    if (failed)
        group.AnyFailed = true;
    else
        ++group.WorkingCount;
}

// A unit's own group, which takes its minimums (the unit scanned last decides them);
// negative minimums leave the unit out of the group.
void CountOwn(Groups& groups, int32_t id, int32_t minForRedundancy, int32_t minToRun, bool present, bool failed,
              LPCWSTR source)
{
    if (minForRedundancy < 0 || minToRun < 0) {
        KxLogAt(kLevelWarning, source, u"Redundancy group %d: a member with a negative minimum (%d, %d) is not counted",
                id, minForRedundancy, minToRun);
        return;
    }
    if (CRedundancyGroup* group = GroupOf(groups, id, source)) {
        group->MinForRedundancy = static_cast<uint32_t>(minForRedundancy);
        group->MinToRun = static_cast<uint32_t>(minToRun);
        Count(*group, present, failed);
    }
}

struct SetTexts {
    LPCWSTR prefix;
    UINT name;         // "... Redundancy Set %d"
    UINT description;  // "%s is a collection of ..."
};

// One record per group in ascending order of the driver's id. False when a path cannot be made.
template <class Description>
bool BuildSets(const Groups& groups, const SetTexts& texts, std::vector<CRedundancySetRecord>& records)
{
    const std::u16string nameFormat = Text(texts.name), descriptionFormat = Text(texts.description);
    const InstanceContext context;
    for (const auto& [key, group] : groups) {
        CRedundancySetRecord record;
        record.SetInstanceID(kxplat::Format(u"%s%u", texts.prefix, static_cast<unsigned>(group.GroupId)));
        const std::u16string name = kxplat::Format(nameFormat.c_str(), static_cast<int>(group.GroupId));
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetDescription(kxplat::Format(descriptionFormat.c_str(), name));
        record.SetTypeOfSet({3});  // Load Balanced
        record.SetLoadBalanceAlgorithm(0);
        record.SetRedundancyStatus(RedundancyStatusOf(group));
        record.SetMinNumberNeeded(group.MinToRun);
        record.SetMaxNumberSupported(static_cast<uint32_t>(std::min<uint64_t>(group.MemberCount, UINT32_MAX)));
        if (!SetAbsolutePath<Description>(record, context))
            return false;
        records.push_back(std::move(record));
    }
    return true;
}

}  // namespace

uint16_t RedundancyStatusOf(const CRedundancyGroup& group)
{
    if (group.WorkingCount < group.MinToRun)
        return kOverallFailure;
    if (group.WorkingCount < group.MinForRedundancy)
        return kRedundancyLost;
    if (group.AnyFailed)
        return kDegradedRedundancy;
    return kFullyRedundant;
}

bool IsPowerRedundancySwitchedOff()
{
    HKEY key = nullptr;
    const REGSAM access = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRedundancySwitchKey, 0, access, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 1, type = 0, size = sizeof value;
    const bool off = RegQueryValueExW(key, u"Redundancy", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                         ERROR_SUCCESS &&
                     type == REG_DWORD && size == sizeof value && value == 0;
    RegCloseKey(key);
    return off;
}

bool CCoolingRedundancySetList::Collect(IWbemContext* ctx)
{
    static constexpr LPCWSTR kSource = u"CCoolingRedundancySetList::Collect";
    m_records.clear();
    m_valid = false;
    WmiObjectList fans;
    ExecWqlQuery(kWmiNamespace, u"SELECT * FROM FanInfo", fans, ctx);
    m_valid = true;

    Groups groups;
    for (const WmiObject& fan : fans) {
        bool present = false, failed = false, capable = false, sharing = false;
        int32_t group = 0, minForRedundancy = 0, minToRun = 0, shared = 0, sharedMinForRedundancy = 0,
                sharedMinToRun = 0;
        // Every read is tried; any failure fails the whole collection.
        bool read = SUCCEEDED(GetBoolProperty(fan, u"FanPresent", present));
        read &= SUCCEEDED(GetBoolProperty(fan, u"FanPhysicallyFailed", failed));
        read &= SUCCEEDED(GetBoolProperty(fan, u"FanRedCapable", capable));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanRedGroupID", group));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanMinReqForRedundancy", minForRedundancy));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanMinReqToRun", minToRun));
        read &= SUCCEEDED(GetBoolProperty(fan, u"FanSharedGroupingCapable", sharing));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanSharedRedGroupID", shared));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanSharedMinReqForRedundancy", sharedMinForRedundancy));
        read &= SUCCEEDED(GetSInt32Property(fan, u"FanSharedMinReqToRun", sharedMinToRun));
        if (!read)
            return Fail();
        if (!capable)
            continue;  // neither its own group nor its shared one
        CountOwn(groups, group, minForRedundancy, minToRun, present, failed, kSource);
        // A shared membership counts the fan but sets no minimums: those stay the own
        // group's, and a group met only as a shared one needs none.
        if (sharing)
            if (CRedundancyGroup* sharedGroup = GroupOf(groups, shared, kSource))
                Count(*sharedGroup, present, failed);
    }
    if (!BuildSets<CKXCoolingRedSetProvDescription>(
            groups, {kCoolingSetIdPrefix, IDS_COOLING_SET_NAME, IDS_COOLING_SET_DESCRIPTION}, m_records))
        return Fail();
    return true;
}

bool CPowerRedundancySetList::Collect(IWbemContext* ctx)
{
    static constexpr LPCWSTR kSource = u"CPowerRedundancySetList::Collect";
    m_records.clear();
    m_valid = false;
    WmiObjectList supplies;
    ExecWqlQuery(kWmiNamespace, u"SELECT * FROM PowerSupplyInfo", supplies, ctx);
    m_valid = true;

    Groups groups;
    for (const WmiObject& supply : supplies) {
        bool present = false, failed = false, capable = false;
        int32_t group = 0, minForRedundancy = 0, minToRun = 0, number = 0;
        bool read = SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyPresent", present));
        read &= SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyFailed", failed));
        read &= SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyRedCapable", capable));
        read &= SUCCEEDED(GetSInt32Property(supply, u"PowerSupplyRedGroupId", group));
        read &= SUCCEEDED(GetSInt32Property(supply, u"PowerSupplyMinReqForRedundancy", minForRedundancy));
        read &= SUCCEEDED(GetSInt32Property(supply, u"PowerSupplyMinReqToRun", minToRun));
        read &= SUCCEEDED(GetSInt32Property(supply, u"PowerSupplyNumber", number));
        if (!read)
            return Fail();
        if (IsPowerRedundancySwitchedOff())
            continue;
        // A failed supply whose Included flag was cleared is a known failure an operator
        // acknowledged: it counts as working.
        const bool included = IsPowerSupplyIncluded(number);
        if (capable)
            CountOwn(groups, group, minForRedundancy, minToRun, present, failed && included, kSource);
    }
    if (!BuildSets<CKXPowerRedSetProvDescription>(
            groups, {kPowerSetIdPrefix, IDS_POWER_SET_NAME, IDS_POWER_SET_DESCRIPTION}, m_records))
        return Fail();
    return true;
}
