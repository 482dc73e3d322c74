#include "platform_watchdog_service.h"

#include "kx_values.h"
#include "kxplat/wstr.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

constexpr uint16_t kSystemReset = 5;      // ActionOnExpiration
constexpr uint16_t kOperatingSystem = 2;  // MonitoredEntityType
constexpr uint16_t kEnabled = 2;          // EnabledState
constexpr uint16_t kDisabled = 3;

constexpr uint32_t kMinutesPerDay = 24 * 60;

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

}  // namespace

std::u16string FormatTimeoutInterval(int32_t minutes)
{
    if (minutes < 0)
        return {};
    // Below 2^31 minutes the days fit seven digits of the eight.
    const auto m = static_cast<uint32_t>(minutes);
    return kxplat::Format(u"%08u%02u%02u00.000000:000", m / kMinutesPerDay, m % kMinutesPerDay / 60, m % 60);
}

std::u16string BuildWatchdogServicePath()
{
    InstanceContext context;
    if (QueryComputerName(context.computer) != ERROR_SUCCESS)
        return {};
    GetComputerSystemClassName(context.systemClass);
    CWatchdogRecord service;
    service.SetName(Text(IDS_WATCHDOG_NAME));
    if (!SetAbsolutePath<CKXPlatformWatchdogServiceProvDescription>(service, context))
        return {};
    return service.GetObjectPath();
}

bool CWatchdogList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList found;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT WLKTimeOut, WLKIsEnabled FROM WLKInfo", found, ctx)))
        return false;
    // The one service instance can stand for one watchdog, not for several.
    if (found.size() >= 2)
        return false;
    if (found.empty()) {
        m_valid = true;
        return true;
    }

    const std::u16string name = Text(IDS_WATCHDOG_NAME);
    CWatchdogRecord record;
    record.SetActionOnExpiration(kSystemReset);
    record.SetMonitoredEntityType(kOperatingSystem);
    record.SetCaption(name);
    record.SetDescription(name);
    record.SetElementName(name);
    record.SetName(name);
    record.SetStarted(true);
    record.SetTimerExpired(false);
    // A negative time-out counts as one that cannot be read: it has no interval.
    int32_t minutes = 0;
    if (SUCCEEDED(GetSInt32Property(found[0], u"WLKTimeOut", minutes)) && minutes >= 0)
        record.SetTimeoutInterval(FormatTimeoutInterval(minutes));
    bool enabled = false;
    if (SUCCEEDED(GetBoolProperty(found[0], u"WLKIsEnabled", enabled)))
        record.SetEnabledState(enabled ? kEnabled : kDisabled);
    record.SetOperationalStatus({kStatusOk});
    record.SetStatusDescriptions({Text(IDS_WATCHDOG_OK)});
    record.SetHealthState(kHealthOk);
    record.SetObjectPath(BuildWatchdogServicePath());
    if (record.GetObjectPath().empty())
        return Fail();
    m_records.push_back(std::move(record));
    m_valid = true;
    return true;
}
