// Power supplies: the record of one KX_WinPowerSupply instance, the process-wide supply list
// that every user of supplies reads, the stored Included flag of each supply, and the
// provider of KX_WinPowerSupply.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

// Every field is published but Status, Watts, Included and PowerSupplyNumber.
class CPowerSupplyRecord {
    KX_FIELD(std::u16string, Caption, {});
    KX_FIELD(std::u16string, DeviceID, {});
    KX_FIELD(std::u16string, ElementName, {});
    KX_FIELD(std::u16string, Name, {});
    KX_FIELD(std::u16string, Description, {});
    KX_FIELD(std::u16string, Status, u"Unknown");
    KX_FIELD(std::vector<uint16_t>, OperationalStatus, {});
    KX_FIELD(std::vector<std::u16string>, StatusDescriptions, {});
    KX_FIELD(uint16_t, PowerSupplyType, 0);
    KX_FIELD(uint16_t, HealthState, 0);
    KX_FIELD(uint16_t, PrimaryStatus, 0);
    KX_FIELD(int32_t, TotalOutputPower, 0);
    KX_FIELD(int32_t, Watts, 0);  // whole watts measured; 0 when not metered
    KX_FIELD(std::u16string, ObjectPath, {});
    KX_FIELD(bool, Included, true);  // as stored when the list was collected
    KX_FIELD(int32_t, PowerSupplyNumber, 0);

public:
    const std::u16string& GetPath() const { return GetObjectPath(); }
    int32_t GetNumber() const { return GetPowerSupplyNumber(); }
};

// Every supply of the driver's PowerSupplyInfo not reported absent; collected again when
// "KX_PowerSupplyEvent" moves.
class CPowerSupplyList : public CRecordList<CPowerSupplyList, CPowerSupplyRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;

    CPowerSupplyList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CPowerSupplyList g_PowerSupplyList;

// The non-volatile key under HKLM with one DWORD per supply that was ever written, named
// by its number in decimal: 0 excluded, anything else included.
inline constexpr char16_t kIncludedKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server_NV\\KX_PowerSupply.Included";

// The stored flag; a supply without a usable value (no key, no value, not a 4-byte
// REG_DWORD) is included.
bool IsPowerSupplyIncluded(int32_t number);

// Stores the flag and then moves "KX_PowerSupplyEvent" so that every list on that counter
// collects again. ERROR_SUCCESS, or the registry error that stopped it: the counter moves
// only once the flag is stored. The writers hold the lock of g_PowerSupplyList.
DWORD SetPowerSupplyIncluded(int32_t number, bool included);

struct CKXPowerSupplyProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerSupplyProv");
    using List = CPowerSupplyList;
    static CPowerSupplyList& Shared() { return g_PowerSupplyList; }
    using R = CPowerSupplyRecord;
    static constexpr auto kProperties = std::tuple{
        Key(u"SystemName", kComputerName, PutStringProperty),
        Key(u"CreationClassName", Literal{u"KX_WinPowerSupply"}, PutStringPropertyW),
        Key(u"SystemCreationClassName", kSystemClass, PutStringProperty),
        Put(u"Description", &R::GetDescription, PutStringProperty),
        Key(u"DeviceID", &R::GetDeviceID, PutStringProperty),
        Put(u"ElementName", &R::GetElementName, PutStringProperty),
        Put(u"Name", &R::GetName, PutStringProperty),
        Put(u"HealthState", &R::GetHealthState, PutUInt16Property),
        Put(u"PrimaryStatus", &R::GetPrimaryStatus, PutUInt16Property),
        Put(u"Caption", &R::GetCaption, PutStringProperty),
        Put(u"OperationalStatus", &R::GetOperationalStatus, PutUInt16ArrayProperty),
        Put(u"StatusDescriptions", &R::GetStatusDescriptions, PutStringArrayProperty),
        Put(u"TotalOutputPower", &R::GetTotalOutputPower, PutUInt32Property),
        Put(u"PowerSupplyType", &R::GetPowerSupplyType, PutUInt16Property),
    };
};

class CKXPowerSupplyProv : public CKXProviderFrame<CKXPowerSupplyProv, CKXPowerSupplyProvDescription> {};
