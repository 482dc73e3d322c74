#include "power_supply.h"

#include "kx_values.h"
#include "kxplat/winreg.h"
#include "kxplat/wstr.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

constexpr uint16_t kSwitching = 2;  // PowerSupplyType

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

// The status of a supply by what PowerSupplyFailed says.
struct SupplyStatus {
    UINT status;       // Status
    uint16_t operational;
    UINT description;  // the first StatusDescriptions text
    uint16_t health;
    uint16_t primary;
};
constexpr SupplyStatus kUnknown = {IDS_SUPPLY_UNKNOWN, kStatusUnknown, IDS_SUPPLY_STATUS_UNKNOWN, kHealthUnknown, 0};
constexpr SupplyStatus kWorking = {IDS_STATE_OK, kStatusOk, IDS_SUPPLY_OK, kHealthOk, 1};
constexpr SupplyStatus kFailed = {IDS_SUPPLY_ERROR, kStatusError, IDS_SUPPLY_FAILED, kHealthMajorFailure, 2};

// The entries a failed supply's registers add, in this order: each bit set adds its code and
// text. Bits 6 and 7 of the shutdown register give one entry; the bits not listed none.
struct RegisterBit {
    bool warning;  // else the shutdown register
    uint16_t mask;
    uint16_t code;
    UINT text;
};
constexpr RegisterBit kRegisterBits[] = {
    {false, 0x01, 0x8000, IDS_SUPPLY_SHUTDOWN_FAILURE},
    {false, 0x02, 0x8001, IDS_SUPPLY_SHUTDOWN_OVER_VOLTAGE},
    {false, 0x04, 0x8002, IDS_SUPPLY_SHUTDOWN_OVER_CURRENT},
    {false, 0x08, 0x8003, IDS_SUPPLY_SHUTDOWN_OVER_TEMPERATURE},
    {false, 0x10, 0x8004, IDS_SUPPLY_SHUTDOWN_INPUT_LOSS},
    {false, 0xC0, 0x8005, IDS_SUPPLY_SHUTDOWN_FAN_FAILURE},
    {true, 0x01, 0x8006, IDS_SUPPLY_WARNING_HIGH_INPUT},
    {true, 0x02, 0x8007, IDS_SUPPLY_WARNING_LOW_INPUT},
    {true, 0x04, 0x8008, IDS_SUPPLY_WARNING_HIGH_OUTPUT},
    {true, 0x08, 0x8009, IDS_SUPPLY_WARNING_LOW_OUTPUT},
    {true, 0x10, 0x800A, IDS_SUPPLY_WARNING_INLET_TEMPERATURE},
    {true, 0x20, 0x800B, IDS_SUPPLY_WARNING_INTERNAL_TEMPERATURE},
    {true, 0x40, 0x800C, IDS_SUPPLY_WARNING_HIGH_AUXILIARY},
    {true, 0x80, 0x800D, IDS_SUPPLY_WARNING_LOW_AUXILIARY},
};

// A registry key closed on every way out.
class RegKey {
public:
    RegKey() = default;
    ~RegKey()
    {
        if (h)
            RegCloseKey(h);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY h = nullptr;
};

std::u16string ValueName(int32_t number)
{
    return kxplat::Format(u"%d", number);
}

}  // namespace

bool IsPowerSupplyIncluded(int32_t number)
{
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS)
        return true;
    DWORD value = 1, type = REG_NONE, size = sizeof value;
    if (RegQueryValueExW(key.h, ValueName(number).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return true;
    return value != 0;
}

DWORD SetPowerSupplyIncluded(int32_t number, bool included)
{
    constexpr REGSAM kAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    RegKey flags;
    if (DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess,
                                      nullptr, &flags.h, nullptr))
        return error;
    const DWORD flag = included ? 1 : 0;
    if (DWORD error = RegSetValueExW(flags.h, ValueName(number).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&flag), sizeof flag))
        return error;

    RegKey counter;
    if (DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, nullptr, REG_OPTION_VOLATILE, kAccess,
                                      nullptr, &counter.h, nullptr))
        return error;
    DWORD value = 0, type = REG_NONE, size = sizeof value;
    if (RegQueryValueExW(counter.h, kPowerSupplyEvent, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        value = 0;
    ++value;  // wraps at 2^32
    return RegSetValueExW(counter.h, kPowerSupplyEvent, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

bool CPowerSupplyList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList supplies;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM PowerSupplyInfo", supplies, ctx)))
        return false;

    InstanceContext context;
    GetComputerSystemClassName(context.systemClass);
    for (const WmiObject& supply : supplies) {
        int32_t number = 0;
        if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number)))
            return Fail();
        const std::u16string name = kxplat::Format(Text(IDS_SUPPLY_NAME).c_str(), number);
        CPowerSupplyRecord record;
        record.SetPowerSupplyNumber(number);
        record.SetDeviceID(name);
        record.SetCaption(name);
        record.SetName(name);
        record.SetElementName(name);
        record.SetIncluded(IsPowerSupplyIncluded(number));

        // Only a supply reported absent is left out; what cannot be read leaves it unknown.
        bool present = true, failed = false;
        const bool presenceRead = SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyPresent", present));
        if (presenceRead && !present)
            continue;
        const bool failedRead = SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyFailed", failed));
        const SupplyStatus& s = !presenceRead || !failedRead ? kUnknown : failed ? kFailed : kWorking;
        std::vector<uint16_t> operational{s.operational};
        std::vector<std::u16string> descriptions{Text(s.description)};
        bool hasRegisters = false;
        uint16_t registers[2] = {};  // shutdown, warning
        if (&s == &kFailed && SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyHasErrorWarningRegisters", hasRegisters)) &&
            hasRegisters && SUCCEEDED(GetUInt16Property(supply, u"PowerSupplyShutdownRegisterContents", registers[0])) &&
            SUCCEEDED(GetUInt16Property(supply, u"PowerSupplyWarningRegisterContents", registers[1]))) {
            for (const RegisterBit& bit : kRegisterBits)
                if (registers[bit.warning] & bit.mask) {
                    operational.push_back(bit.code);
                    descriptions.push_back(Text(bit.text));
                }
        }

        bool metered = false;
        uint32_t milliwatts = 0;
        if (SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyIsPowerMetered", metered)) &&
            SUCCEEDED(GetUInt32Property(supply, u"PowerSupplyMilliPower", milliwatts)) && metered && milliwatts != 0)
            record.SetWatts(static_cast<int32_t>(milliwatts / 1000));

        record.SetPowerSupplyType(kSwitching);
        record.SetTotalOutputPower(0);
        record.SetStatus(Text(s.status));
        record.SetOperationalStatus(std::move(operational));
        record.SetStatusDescriptions(std::move(descriptions));
        record.SetHealthState(s.health);
        record.SetPrimaryStatus(s.primary);
        record.SetDescription(kxplat::Format(Text(IDS_SUPPLY_DESCRIPTION).c_str(), record.GetCaption(),
                                             record.GetStatusDescriptions()[0]));
        if (!SetAbsolutePathOnThisComputer<CKXPowerSupplyProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    m_valid = true;
    return true;
}
