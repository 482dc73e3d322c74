// Power supplies: the record of one KX_WinPowerSupply instance, the process-wide supply list
// that every user of supplies reads, the stored Included flag of each supply, and the
// provider of KX_WinPowerSupply.
#pragma once

#include "class_table.h"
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

// The provider of KX_WinPowerSupply, on the process-wide supply list.
struct CKXPowerSupplyProvDescription {
    static constexpr LPCWSTR kProviderClass = u"CKXPowerSupplyProv";
    static constexpr LPCWSTR kCimClass = u"KX_WinPowerSupply";
    static constexpr LPCWSTR kMutexName = u"KXPowerSupplyProv";
    static constexpr LPCWSTR kKeys[] = {u"CreationClassName", u"DeviceID", u"SystemCreationClassName", u"SystemName"};
    static constexpr bool kComputerName = true;
    static constexpr bool kLogsByPath = true;
    static constexpr bool kSharedList = true;
    using List = CPowerSupplyList;
    static CPowerSupplyList& Shared() { return g_PowerSupplyList; }
    static HRESULT FillInstance(IWbemClassObject* instance, const CPowerSupplyRecord& record);
    static bool KeyMatches(const std::u16string keys[], const CPowerSupplyRecord& record,
                           const std::u16string& computer);
};

inline constexpr CLSID kClsidCKXPowerSupplyProv = kClassRows[ClassRowIndex(u"CKXPowerSupplyProv")].clsid;

class CKXPowerSupplyProv : public CKXProviderFrame<CKXPowerSupplyProv, CKXPowerSupplyProvDescription>,
                           public ATL::CComCoClass<CKXPowerSupplyProv, &kClsidCKXPowerSupplyProv>,
                           public ATL::IProvideClassInfoImpl<&kClsidCKXPowerSupplyProv, &kLibId, 1, 0> {
public:
    BEGIN_COM_MAP(CKXPowerSupplyProv)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
