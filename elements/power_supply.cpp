#include "power_supply.h"

#include "kxplat/winreg.h"
#include "kxplat/wstr.h"
#include "object_paths.h"
#include "res_string.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kModule = u"KXWmiSensor.dll";
constexpr UINT kSupplyName = 143;         // "Power Supply %d"
constexpr UINT kSupplyDescription = 198;  // "%s provides power for system. %s."

constexpr uint16_t kSwitching = 2;

// The status of a supply by what PowerSupplyFailed says.
struct SupplyStatus {
    UINT status;       // Status
    uint16_t operational;
    UINT description;  // the first StatusDescriptions text
    uint16_t health;
    uint16_t primary;
};
constexpr SupplyStatus kUnknown = {125, 0, 144, 0, 0};  // a read failed
constexpr SupplyStatus kWorking = {124, 2, 145, 5, 1};
constexpr SupplyStatus kFailed = {122, 6, 146, 20, 2};

// The entries a failed supply's registers add, in this order: each bit set adds its code and
// text. Bits 6 and 7 of the shutdown register give one entry; the bits not listed none.
struct RegisterBit {
    bool warning;  // else the shutdown register
    uint16_t mask;
    uint16_t code;
    UINT text;
};
constexpr RegisterBit kRegisterBits[] = {
    {false, 0x01, 0x8000, 236}, {false, 0x02, 0x8001, 237}, {false, 0x04, 0x8002, 238},
    {false, 0x08, 0x8003, 239}, {false, 0x10, 0x8004, 240}, {false, 0xC0, 0x8005, 241},
    {true, 0x01, 0x8006, 242},  {true, 0x02, 0x8007, 243},  {true, 0x04, 0x8008, 244},
    {true, 0x08, 0x8009, 245},  {true, 0x10, 0x800A, 246},  {true, 0x20, 0x800B, 247},
    {true, 0x40, 0x800C, 248},  {true, 0x80, 0x800D, 249},
};

// A registry key closed on every way out.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY h = nullptr;
};

std::u16string ValueName(int32_t number)
{
    return kxplat::Format(u"%d", number);
}

}  // namespace

bool IsPowerSupplyIncluded(int32_t number)
{
    Key key;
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
    Key flags;
    if (DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIncludedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess,
                                      nullptr, &flags.h, nullptr))
        return error;
    const DWORD flag = included ? 1 : 0;
    if (DWORD error = RegSetValueExW(flags.h, ValueName(number).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&flag), sizeof flag))
        return error;

    Key counter;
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
    if (FAILED(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM PowerSupplyInfo", supplies, ctx)))
        return false;

    m_valid = true;
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    for (const WmiObject& supply : supplies) {
        int32_t number = 0;
        if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number))) {
            m_valid = false;
            break;
        }
        CPowerSupplyRecord record;
        const std::u16string name = kxplat::Format(LoadResString(kModule, kSupplyName).c_str(), number);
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
        std::vector<std::u16string> descriptions{LoadResString(kModule, s.description)};
        bool hasRegisters = false;
        uint16_t registers[2] = {};
        if (&s == &kFailed && SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyHasErrorWarningRegisters", hasRegisters)) &&
            hasRegisters && SUCCEEDED(GetUInt16Property(supply, u"PowerSupplyShutdownRegisterContents", registers[0])) &&
            SUCCEEDED(GetUInt16Property(supply, u"PowerSupplyWarningRegisterContents", registers[1]))) {
            for (const RegisterBit& bit : kRegisterBits)
                if (registers[bit.warning] & bit.mask) {
                    operational.push_back(bit.code);
                    descriptions.push_back(LoadResString(kModule, bit.text));
                }
        }

        bool metered = false;
        uint32_t milliwatts = 0;
        if (SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyIsPowerMetered", metered)) &&
            SUCCEEDED(GetUInt32Property(supply, u"PowerSupplyMilliPower", milliwatts)) && metered && milliwatts != 0)
            record.SetWatts(static_cast<int32_t>(milliwatts / 1000));

        record.SetPowerSupplyType(kSwitching);
        record.SetTotalOutputPower(0);
        record.SetStatus(LoadResString(kModule, s.status));
        record.SetOperationalStatus(std::move(operational));
        record.SetStatusDescriptions(std::move(descriptions));
        record.SetHealthState(s.health);
        record.SetPrimaryStatus(s.primary);
        record.SetDescription(kxplat::Format(LoadResString(kModule, kSupplyDescription).c_str(), record.GetCaption(),
                                             record.GetStatusDescriptions()[0]));

        std::u16string computer;
        if (QueryComputerName(computer) != ERROR_SUCCESS) {
            m_valid = false;
            break;
        }
        record.SetObjectPath(MakeAbsolutePath(
            u"root\\ZEL", kxplat::Format(u"KX_WinPowerSupply.CreationClassName=\"KX_WinPowerSupply\",DeviceID=\"%s\","
                                         u"SystemCreationClassName=\"%s\",SystemName=\"%s\"",
                                         record.GetDeviceID(), systemClass, computer)));
        if (record.GetObjectPath().empty()) {
            m_valid = false;
            break;
        }
        m_records.push_back(record);
    }
    if (!m_valid)
        m_records.clear();
    return m_valid;
}

HRESULT CKXPowerSupplyProvDescription::FillInstance(IWbemClassObject* object, const CPowerSupplyRecord& r)
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    GetComputerSystemClassName(systemClass);
    WmiObject instance(object);
    const bool failed =
        FAILED(PutStringProperty(instance, u"SystemName", computer)) ||
        FAILED(PutStringPropertyW(instance, u"CreationClassName", u"KX_WinPowerSupply")) ||
        FAILED(PutStringProperty(instance, u"SystemCreationClassName", systemClass)) ||
        FAILED(PutStringProperty(instance, u"Description", r.GetDescription())) ||
        FAILED(PutStringProperty(instance, u"DeviceID", r.GetDeviceID())) ||
        FAILED(PutStringProperty(instance, u"ElementName", r.GetElementName())) ||
        FAILED(PutStringProperty(instance, u"Name", r.GetName())) ||
        FAILED(PutUInt16Property(instance, u"HealthState", r.GetHealthState())) ||
        FAILED(PutUInt16Property(instance, u"PrimaryStatus", r.GetPrimaryStatus())) ||
        FAILED(PutStringProperty(instance, u"Caption", r.GetCaption())) ||
        FAILED(PutUInt16ArrayProperty(instance, u"OperationalStatus", r.GetOperationalStatus())) ||
        FAILED(PutStringArrayProperty(instance, u"StatusDescriptions", r.GetStatusDescriptions())) ||
        FAILED(PutUInt32Property(instance, u"TotalOutputPower", static_cast<uint32_t>(r.GetTotalOutputPower()))) ||
        FAILED(PutUInt16Property(instance, u"PowerSupplyType", r.GetPowerSupplyType()));
    return failed ? WBEM_E_FAILED : WBEM_S_NO_ERROR;
}

bool CKXPowerSupplyProvDescription::KeyMatches(const std::u16string keys[], const CPowerSupplyRecord& record,
                                               const std::u16string& computer)
{
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    // Keys in kKeys order: CreationClassName, DeviceID, SystemCreationClassName, SystemName.
    return keys[2] == systemClass && keys[3] == computer && keys[1] == record.GetDeviceID() &&
           keys[0] == u"KX_WinPowerSupply";
}
