// The platform watchdog service ("Wardlock (WLK)"): the record of the one
// KX_WinPlatformWatchdogService instance, the process-wide watchdog list, the service's
// object path, and the provider of KX_WinPlatformWatchdogService.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

// The new-record interval: no time-out known.
inline constexpr char16_t kNoTimeoutInterval[] = u"00000000000000.000000:000";

class CWatchdogRecord {
    KX_FIELD(uint16_t, ActionOnExpiration, 0);
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(uint16_t, EnabledState, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(uint16_t, MonitoredEntityType, 0);
    KX_FIELD(std::u16string, Name, {});
    KX_FIELD(std::vector<uint16_t>, OperationalStatus, {});
    KX_FIELD(std::vector<std::u16string>, StatusDescriptions, {});
    KX_FIELD(bool, Started, false);
    KX_FIELD(std::u16string, TimeoutInterval, kNoTimeoutInterval);
    KX_FIELD(bool, TimerExpired, false);
    KX_FIELD(std::u16string, ObjectPath, {});

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
};

// The CIM interval of a time-out in minutes, always 25 characters: eight digits of days,
// hours below 24, minutes, "00.000000:000". Empty for a negative number, which has none.
std::u16string FormatTimeoutInterval(int32_t minutes);

// No record or the one of the driver's single WLKInfo; collected again when
// "KX_WLKStateChangedEvent" moves.
class CWatchdogList : public CRecordList<CWatchdogList, CWatchdogRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kWLKStateChangedEvent;

    CWatchdogList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CWatchdogList g_WatchdogList;

// The absolute object path of the service on this computer; empty without a computer name.
// Reads no list.
std::u16string BuildWatchdogServicePath();

struct CKXPlatformWatchdogServiceProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPlatformWatchdogServiceProv");
    using List = CWatchdogList;
    static CWatchdogList& Shared() { return g_WatchdogList; }
    using R = CWatchdogRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"SystemName", kComputerName, PutStringProperty),
        Put(u"ActionOnExpiration", &R::GetActionOnExpiration, PutUInt16Property),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Key(u"CreationClassName", Literal{u"KX_WinPlatformWatchdogService"}, PutStringPropertyW),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Put(u"EnabledState", &R::GetEnabledState, PutUInt16Property),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Put(u"MonitoredEntityType", &R::GetMonitoredEntityType, PutUInt16Property),
        Key(u"Name", &R::GetName, PutStringProperty),
        Put(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty),
        Put(u"Started", &R::GetStarted, PutBoolProperty),
        Put(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty),
        Key(u"SystemCreationClassName", kSystemClass, PutStringProperty),
        Put(u"TimeoutInterval", &R::GetTimeoutInterval, PutStringProperty),
        Put(u"TimerExpired", &R::GetTimerExpired, PutBoolProperty),
    };
};

class CKXPlatformWatchdogServiceProv
    : public CKXProviderFrame<CKXPlatformWatchdogServiceProv, CKXPlatformWatchdogServiceProvDescription> {};
