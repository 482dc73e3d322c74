#include "fan.h"

#include "common_log.h"
#include "kxplat/wstr.h"
#include "location_names.h"
#include "object_paths.h"
#include "res_string.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kModule = u"KXWmiSensor.dll";
constexpr UINT kFanName = 110;          // "Fan %d"
constexpr UINT kFanDescription = 112;   // "%s provides cooling for %s.  %s."
constexpr UINT kFanOk = 113;            // "Fan is operating properly"
constexpr UINT kFanFailed = 114;        // "Fan has failed"
constexpr uint16_t kFanSoftwareDefinedCode = 31;

constexpr uint16_t kStatusOk = 2;
constexpr uint16_t kStatusError = 6;
constexpr uint16_t kHealthOk = 5;
constexpr uint16_t kHealthMajorFailure = 20;

}  // namespace

bool CFanList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList fans;
    if (FAILED(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM FanInfo", fans, ctx)))
        return false;

    m_valid = true;
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    for (const WmiObject& fan : fans) {
        int32_t index = 0;
        bool present = false, failed = false;
        uint16_t locale = 0;
        uint8_t speed = 0;
        if (FAILED(GetSInt32Property(fan, u"FanIndex", index)) || FAILED(GetBoolProperty(fan, u"FanPresent", present)) ||
            FAILED(GetBoolProperty(fan, u"FanPhysicallyFailed", failed)) ||
            FAILED(GetUInt16Property(fan, u"FanLocale", locale)) || FAILED(GetUInt8Property(fan, u"FanSpeed", speed))) {
            m_valid = false;
            m_records.clear();
            break;
        }
        if (!present)
            continue;

        MappedLocation location = MapLocaleToLocation(locale, kFanSoftwareDefinedCode);
        CFanRecord record;
        record.SetFanType(location.code);
        const std::u16string name = kxplat::Format(LoadResString(kModule, kFanName).c_str(), index);
        record.SetDeviceID(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetCaption(name);
        record.SetActiveCooling(true);
        record.SetVariableSpeed(speed != 0);
        const std::u16string status = LoadResString(kModule, failed ? kFanFailed : kFanOk);
        record.SetOperationalStatus({failed ? kStatusError : kStatusOk});
        record.SetStatusDescriptions({status});
        record.SetHealthState(failed ? kHealthMajorFailure : kHealthOk);
        record.SetDescription(
            kxplat::Format(LoadResString(kModule, kFanDescription).c_str(), record.GetCaption(), location.name, status));

        std::u16string computer;
        if (QueryComputerName(computer) != ERROR_SUCCESS) {
            m_valid = false;
            m_records.clear();
            break;
        }
        const std::u16string relative = kxplat::Format(
            u"KX_WinFan.CreationClassName=\"KX_WinFan\",DeviceID=\"%s\",SystemCreationClassName=\"%s\",SystemName=\"%s\"",
            record.GetDeviceID(), systemClass, computer);
        record.SetObjectPath(MakeAbsolutePath(u"root\\ZEL", relative));
        if (record.GetObjectPath().empty()) {
            m_valid = false;
            m_records.clear();
            break;
        }
        m_records.push_back(record);
    }
    return m_valid;
}

HRESULT CKXFanProvDescription::FillInstance(IWbemClassObject* object, const CFanRecord& record)
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    GetComputerSystemClassName(systemClass);
    WmiObject instance(object);
    if (FAILED(PutStringProperty(instance, u"SystemName", computer)) ||
        FAILED(PutUInt16Property(instance, u"FanType", record.GetFanType())) ||
        FAILED(PutStringPropertyW(instance, u"CreationClassName", u"KX_WinFan")) ||
        FAILED(PutStringProperty(instance, u"SystemCreationClassName", systemClass)) ||
        FAILED(PutStringProperty(instance, u"Description", record.GetDescription())) ||
        FAILED(PutStringProperty(instance, u"DeviceID", record.GetDeviceID())) ||
        FAILED(PutStringProperty(instance, u"ElementName", record.GetElementName())) ||
        FAILED(PutStringProperty(instance, u"Name", record.GetName())) ||
        FAILED(PutUInt16Property(instance, u"HealthState", record.GetHealthState())) ||
        FAILED(PutStringProperty(instance, u"Caption", record.GetCaption())) ||
        FAILED(PutBoolProperty(instance, u"ActiveCooling", record.GetActiveCooling())) ||
        FAILED(PutBoolProperty(instance, u"VariableSpeed", record.GetVariableSpeed())))
        return WBEM_E_FAILED;
    if (record.IsSet(CFanRecord::kOperationalStatusBit) &&
        FAILED(PutUInt16ArrayProperty(instance, u"OperationalStatus", record.GetOperationalStatus())))
        return WBEM_E_FAILED;
    if (record.IsSet(CFanRecord::kStatusDescriptionsBit) &&
        FAILED(PutStringArrayProperty(instance, u"StatusDescriptions", record.GetStatusDescriptions())))
        return WBEM_E_FAILED;
    return WBEM_S_NO_ERROR;
}

bool CKXFanProvDescription::KeyMatches(const std::u16string keys[], const CFanRecord& record,
                                       const std::u16string& computer)
{
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    // Keys in kKeys order: CreationClassName, DeviceID, SystemCreationClassName, SystemName;
    // compared exactly, letter case included.
    return keys[2] == systemClass && keys[3] == computer && keys[1] == record.GetDeviceID() &&
           keys[0] == u"KX_WinFan";
}
