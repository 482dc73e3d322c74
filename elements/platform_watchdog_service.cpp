#include "platform_watchdog_service.h"

#include "kxplat/wstr.h"
#include "object_paths.h"
#include "res_string.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kModule = u"KXWmiSensor.dll";
constexpr UINT kServiceName = 156;  // "Wardlock (WLK)"
constexpr UINT kStatusOkText = 148;

constexpr uint16_t kSystemReset = 5;     // ActionOnExpiration
constexpr uint16_t kOperatingSystem = 2;  // MonitoredEntityType
constexpr uint16_t kEnabled = 2;
constexpr uint16_t kDisabled = 3;
constexpr uint16_t kStatusOk = 2;
constexpr uint16_t kHealthOk = 5;

constexpr int32_t kMinutesPerDay = 24 * 60;

}  // namespace

std::u16string FormatTimeoutInterval(int32_t minutes)
{
    if (minutes < 0)
        return {};
    // Below 2^31 minutes the days fit seven digits.
    const auto m = static_cast<uint32_t>(minutes);
    return kxplat::Format(u"%08u%02u%02u00.000000:000", m / kMinutesPerDay, m % kMinutesPerDay / 60, m % 60);
}

std::u16string BuildWatchdogServicePath()
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return {};
    GetComputerSystemClassName(systemClass);
    return MakeAbsolutePath(
        u"root\\ZEL",
        kxplat::Format(u"KX_WinPlatformWatchdogService.CreationClassName=\"KX_WinPlatformWatchdogService\",Name=\"%s\","
                       u"SystemCreationClassName=\"%s\",SystemName=\"%s\"",
                       LoadResString(kModule, kServiceName), systemClass, computer));
}

bool CWatchdogList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList found;
    if (FAILED(ExecWqlQuery(u"root\\wmi", u"SELECT WLKTimeOut, WLKIsEnabled FROM WLKInfo", found, ctx)))
        return false;
    // One watchdog or none: two cannot be told apart by the one instance's key.
    if (found.size() >= 2)
        return false;
    m_valid = true;
    if (found.empty())
        return true;

    CWatchdogRecord record;
    record.SetActionOnExpiration(kSystemReset);
    record.SetMonitoredEntityType(kOperatingSystem);
    const std::u16string name = LoadResString(kModule, kServiceName);
    record.SetCaption(name);
    record.SetDescription(name);
    record.SetElementName(name);
    record.SetName(name);
    record.SetStarted(true);
    record.SetTimerExpired(false);
    // A negative time-out counts as unreadable: it has no interval.
    int32_t minutes = 0;
    if (SUCCEEDED(GetSInt32Property(found[0], u"WLKTimeOut", minutes)) && minutes >= 0)
        record.SetTimeoutInterval(FormatTimeoutInterval(minutes));
    bool enabled = false;
    if (SUCCEEDED(GetBoolProperty(found[0], u"WLKIsEnabled", enabled)))
        record.SetEnabledState(enabled ? kEnabled : kDisabled);
    record.SetOperationalStatus({kStatusOk});
    record.SetStatusDescriptions({LoadResString(kModule, kStatusOkText)});
    record.SetHealthState(kHealthOk);
    record.SetObjectPath(BuildWatchdogServicePath());
    if (record.GetObjectPath().empty()) {
        m_valid = false;
        return false;
    }
    m_records.push_back(record);
    return true;
}

HRESULT CKXPlatformWatchdogServiceProvDescription::FillInstance(IWbemClassObject* object, const CWatchdogRecord& r)
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    GetComputerSystemClassName(systemClass);
    WmiObject instance(object);
    const bool failed =
        FAILED(PutStringProperty(instance, u"SystemName", computer)) ||
        FAILED(PutUInt16Property(instance, u"ActionOnExpiration", r.GetActionOnExpiration())) ||
        FAILED(PutStringProperty(instance, u"Caption", r.GetCaption())) ||
        FAILED(PutStringPropertyW(instance, u"CreationClassName", u"KX_WinPlatformWatchdogService")) ||
        FAILED(PutStringProperty(instance, u"Description", r.GetDescription())) ||
        FAILED(PutStringProperty(instance, u"ElementName", r.GetElementName())) ||
        FAILED(PutUInt16Property(instance, u"EnabledState", r.GetEnabledState())) ||
        FAILED(PutUInt16Property(instance, u"HealthState", r.GetHealthState())) ||
        FAILED(PutUInt16Property(instance, u"MonitoredEntityType", r.GetMonitoredEntityType())) ||
        FAILED(PutStringProperty(instance, u"Name", r.GetName())) ||
        FAILED(PutUInt16ArrayProperty(instance, u"OperationalStatus", r.GetOperationalStatus())) ||
        FAILED(PutBoolProperty(instance, u"Started", r.GetStarted())) ||
        FAILED(PutStringArrayProperty(instance, u"StatusDescriptions", r.GetStatusDescriptions())) ||
        FAILED(PutStringProperty(instance, u"SystemCreationClassName", systemClass)) ||
        FAILED(PutStringProperty(instance, u"TimeoutInterval", r.GetTimeoutInterval())) ||
        FAILED(PutBoolProperty(instance, u"TimerExpired", r.GetTimerExpired()));
    return failed ? WBEM_E_FAILED : WBEM_S_NO_ERROR;
}

bool CKXPlatformWatchdogServiceProvDescription::KeyMatches(const std::u16string keys[], const CWatchdogRecord& record,
                                                           const std::u16string& computer)
{
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    // Keys in kKeys order: CreationClassName, Name, SystemCreationClassName, SystemName.
    return keys[2] == systemClass && keys[3] == computer && keys[1] == record.GetName() &&
           keys[0] == u"KX_WinPlatformWatchdogService";
}
