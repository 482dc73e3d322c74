#include "collection.h"

#include <algorithm>

#include "kx_values.h"
#include "kxplat/winreg.h"
#include "kxplat/wstr.h"
#include "power_supply.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

void SetRecord(CCollectionRecord& record, LPCWSTR id, UINT name, UINT description, uint16_t status, UINT statusText)
{
    const std::u16string text = Text(statusText);
    record.SetInstanceID(id);
    record.SetElementName(Text(name));
    record.SetCaption(Text(name));
    record.SetGroupOperationalStatus({status});
    record.SetGroupStatusDescriptions({text});
    record.SetDescription(kxplat::Format(Text(description).c_str(), text));
}

// Whether an outside component reported the group's redundancy lost: the value exists as a
// DWORD under the change-counter key (created volatile when missing); its data means nothing.
bool IsRedundancyLostReported(LPCWSTR value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD data = 0, type = 0, size = sizeof data;
    const bool lost =
        RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD;
    RegCloseKey(key);
    return lost;
}

// What differs between the cooling and the power collection.
struct GroupCollection {
    LPCWSTR id;
    LPCWSTR query;
    LPCWSTR lostValue;
    UINT name, description, ok, degraded, error, unknown;
    // Reads one driver object: false when a property cannot be read; `failed` for a unit
    // that counts as failed, `capable` for one that takes part in redundancy.
    bool (*read)(const WmiObject&, bool& failed, bool& capable);
};

bool ReadFan(const WmiObject& fan, bool& failed, bool& capable)
{
    bool physicallyFailed = false, present = false;
    if (FAILED(GetBoolProperty(fan, u"FanPhysicallyFailed", physicallyFailed)) ||
        FAILED(GetBoolProperty(fan, u"FanPresent", present)) || FAILED(GetBoolProperty(fan, u"FanRedCapable", capable)))
        return false;
    failed = present && physicallyFailed;
    return true;
}

bool ReadSupply(const WmiObject& supply, bool& failed, bool& capable)
{
    int32_t number = 0;
    bool supplyFailed = false, present = false;
    if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number)) ||
        FAILED(GetBoolProperty(supply, u"PowerSupplyFailed", supplyFailed)) ||
        FAILED(GetBoolProperty(supply, u"PowerSupplyPresent", present)) ||
        FAILED(GetBoolProperty(supply, u"PowerSupplyRedCapable", capable)))
        return false;
    // A cleared Included flag is an operator's acknowledgement of a known failure.
    failed = present && supplyFailed && IsPowerSupplyIncluded(number);
    return true;
}

constexpr GroupCollection kCooling = {
    kCoolingCollectionId, u"SELECT FanPhysicallyFailed, FanPresent, FanRedCapable FROM FanInfo", u"FanRedundancyLost",
    IDS_COOLING_COLLECTION_NAME, IDS_COOLING_COLLECTION_DESCRIPTION, IDS_COOLING_COLLECTION_OK,
    IDS_COOLING_COLLECTION_DEGRADED, IDS_COOLING_COLLECTION_ERROR, IDS_COOLING_COLLECTION_UNKNOWN, ReadFan};

constexpr GroupCollection kPower = {
    kPowerCollectionId,
    u"SELECT PowerSupplyNumber, PowerSupplyPresent, PowerSupplyFailed, PowerSupplyRedCapable FROM PowerSupplyInfo",
    u"PowerSupplyRedundancyLost", IDS_POWER_COLLECTION_NAME, IDS_POWER_COLLECTION_DESCRIPTION,
    IDS_POWER_COLLECTION_OK, IDS_POWER_COLLECTION_DEGRADED, IDS_POWER_COLLECTION_ERROR,
    IDS_POWER_COLLECTION_UNKNOWN, ReadSupply};

// The group status from the units' failures, else from the redundancy sets (read under
// their lock, which the list's refresh holds). False when a driver object cannot be read:
// a status built from part of the units could say OK for a failed one.
template <class SetList>
bool CollectGroup(const GroupCollection& kind, IWbemContext* ctx, const SetList& sets,
                  std::vector<CCollectionRecord>& records, bool& valid)
{
    records.clear();
    valid = false;
    const bool lost = IsRedundancyLostReported(kind.lostValue);
    WmiObjectList units;
    if (FAILED(ExecWqlQuery(kWmiNamespace, kind.query, units, ctx)))
        return false;
    valid = true;
    if (units.empty())
        return true;  // no unit, no collection

    uint16_t status = kStatusOk;
    for (const WmiObject& unit : units) {
        bool failed = false, capable = false;
        if (!kind.read(unit, failed, capable)) {
            valid = false;
            return false;
        }
        if (!failed)
            continue;
        if (!capable) {
            status = 5;  // a failure nothing stands in for
            break;
        }
        status = kStatusDegraded;
    }
    if (status == kStatusOk) {
        bool unknownSeen = false;
        for (size_t i = 0; i < sets.GetCount(); ++i) {
            const uint16_t s = sets.GetAt(i).GetRedundancyStatus();
            if (s == 0)
                unknownSeen = true;
            else if (s != 1)
                status = std::max(status, s);
        }
        if (unknownSeen && status <= kStatusOk)
            status = kStatusUnknown;
    }

    CCollectionRecord record;
    switch (status) {
    case kStatusOk: SetRecord(record, kind.id, kind.name, kind.description, kStatusOk, kind.ok); break;
    case kStatusDegraded:
        SetRecord(record, kind.id, kind.name, kind.description, kStatusDegraded, kind.degraded);
        break;
    case kRedundancyLost:
        // Lost redundancy degrades the group only while an outside component reports it.
        if (lost)
            SetRecord(record, kind.id, kind.name, kind.description, kStatusDegraded, kind.degraded);
        else
            SetRecord(record, kind.id, kind.name, kind.description, kStatusOk, kind.ok);
        break;
    case kOverallFailure:
        SetRecord(record, kind.id, kind.name, kind.description, kStatusError, kind.error);
        break;
    default: SetRecord(record, kind.id, kind.name, kind.description, kStatusUnknown, kind.unknown); break;
    }
    records.push_back(std::move(record));
    return true;
}

}  // namespace

bool CSensorCollectionList::Collect(IWbemContext*)
{
    m_records.clear();
    m_valid = false;
    // The highest status of the sensors; Other (1) says nothing and Unknown (0) never lowers it.
    uint16_t highest = 0;
    const CNumericSensorList& sensors = Source();
    for (size_t i = 0; i < sensors.GetCount(); ++i) {
        const std::vector<uint16_t>& status = sensors.GetAt(i).GetOperationalStatus();
        if (!status.empty() && status[0] != 1)
            highest = std::max(highest, status[0]);
    }
    CCollectionRecord record;
    const UINT name = IDS_SENSOR_COLLECTION_NAME, description = IDS_SENSOR_COLLECTION_DESCRIPTION;
    switch (highest) {
    case kStatusOk:
        SetRecord(record, kSensorCollectionId, name, description, kStatusOk, IDS_SENSOR_COLLECTION_OK);
        break;
    case kStatusDegraded:
        SetRecord(record, kSensorCollectionId, name, description, kStatusDegraded, IDS_SENSOR_COLLECTION_DEGRADED);
        break;
    case kStatusError:
        SetRecord(record, kSensorCollectionId, name, description, kStatusError, IDS_SENSOR_COLLECTION_ERROR);
        break;
    default:
        SetRecord(record, kSensorCollectionId, name, description, kStatusUnknown, IDS_SENSOR_COLLECTION_UNKNOWN);
        break;
    }
    m_valid = true;
    m_records.push_back(std::move(record));
    return true;
}

bool CCoolingCollectionList::Collect(IWbemContext* ctx)
{
    return CollectGroup(kCooling, ctx, Source(), m_records, m_valid);
}

bool CPowerCollectionList::Collect(IWbemContext* ctx)
{
    return CollectGroup(kPower, ctx, Source(), m_records, m_valid);
}
