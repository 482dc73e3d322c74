#include "numeric_sensor.h"

#include "kxplat/wstr.h"
#include "location_names.h"
#include "object_paths.h"
#include "res_string.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kModule = u"KXWmiSensor.dll";
constexpr UINT kSensorName = 115;         // "Temperature Sensor %d"
constexpr UINT kSensorDescription = 222;  // "%s detects for %s. %s."
constexpr UINT kNormal = 102;
constexpr UINT kCritical = 223;
constexpr UINT kUpperNonCritical = 108;
constexpr UINT kOk = 124;
constexpr UINT kWithinRange = 117;
constexpr uint16_t kSensorSoftwareDefinedCode = 24;

constexpr uint16_t kTemperature = 2;
constexpr uint16_t kDegreesCelsius = 2;
constexpr uint16_t kStatusOk = 2;
constexpr uint16_t kStatusError = 6;
constexpr uint16_t kHealthOk = 5;
constexpr uint16_t kHealthMajorFailure = 20;

// What the driver's two action flags make of the one threshold, and of a reading over it.
struct ThresholdKind {
    uint16_t supported;  // SupportedThresholds and EnabledThresholds
    UINT overState;      // PossibleStates' second text
    UINT currentOver;    // CurrentState over the threshold
    uint16_t statusOver;
    uint16_t healthOver;
    UINT descriptionOver;
};

enum Kind { kFatal, kUpperCritical, kNonCritical };

constexpr ThresholdKind kKinds[] = {
    // The system is powered off at the threshold.
    {5, kCritical, kCritical, kStatusError, kHealthMajorFailure, 119},
    // It shuts down gracefully.
    {3, kCritical, kCritical, kStatusError, kHealthMajorFailure, 118},
    // Neither: the fans run at full speed, and the sensor still counts as OK.
    {1, kUpperNonCritical, kOk, kStatusOk, kHealthOk, 120},
};

}  // namespace

bool CNumericSensorList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    if (!IsDataAvailable()) {
        m_valid = true;
        return true;
    }
    m_valid = false;
    WmiObjectList sensors;
    if (FAILED(ExecWqlQuery(u"root\\wmi", u"SELECT * FROM TempSensorInfo", sensors, ctx)))
        return false;

    m_valid = true;
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    for (const WmiObject& sensor : sensors) {
        int32_t number = 0, celsius = 0, threshold = 0, locale = 0;
        bool over = false, powerOff = false, graceful = false, present = false;
        if (FAILED(GetSInt32Property(sensor, u"TempNumber", number)) ||
            FAILED(GetSInt32Property(sensor, u"TempCelsius", celsius)) ||
            FAILED(GetSInt32Property(sensor, u"TempThreshold", threshold)) ||
            FAILED(GetBoolProperty(sensor, u"TempOverThreshold", over)) ||
            FAILED(GetBoolProperty(sensor, u"TempImmediatePowerOff", powerOff)) ||
            FAILED(GetBoolProperty(sensor, u"TempShutdownGracefully", graceful)) ||
            FAILED(GetBoolProperty(sensor, u"TempPresent", present)) ||
            FAILED(GetSInt32Property(sensor, u"TempLocale", locale))) {
            m_valid = false;
            break;
        }
        if (!present)
            continue;

        MappedLocation location = MapLocaleToLocation(locale, kSensorSoftwareDefinedCode);
        CNumericSensorRecord record;
        record.SetSensorType(kTemperature);
        const std::u16string name = kxplat::Format(LoadResString(kModule, kSensorName).c_str(), number);
        record.SetDeviceID(name);
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetBaseUnits(kDegreesCelsius);
        record.SetUnitModifier(0);
        record.SetRateUnits(0);
        record.SetHysteresis(0);

        const Kind kind = powerOff ? kFatal : graceful ? kUpperCritical : kNonCritical;
        const ThresholdKind& k = kKinds[kind];
        record.SetEnabledThresholds({k.supported});
        record.SetSupportedThresholds({k.supported});
        if (kind == kFatal)
            record.SetUpperThresholdFatal(threshold);
        else if (kind == kUpperCritical)
            record.SetUpperThresholdCritical(threshold);
        else
            record.SetUpperThresholdNonCritical(threshold);
        record.SetPossibleStates({LoadResString(kModule, kNormal), LoadResString(kModule, k.overState)});

        const std::u16string status = LoadResString(kModule, over ? k.descriptionOver : kWithinRange);
        record.SetCurrentState(LoadResString(kModule, over ? k.currentOver : kNormal));
        record.SetOperationalStatus({over ? k.statusOver : kStatusOk});
        record.SetStatusDescriptions({status});
        record.SetHealthState(over ? k.healthOver : kHealthOk);

        record.SetNumericSensorType(location.code);
        record.SetCurrentReading(celsius);
        record.SetDescription(kxplat::Format(LoadResString(kModule, kSensorDescription).c_str(), record.GetCaption(),
                                             location.name, status));

        // Without a computer name or a path the instance could not be named: the whole
        // collection fails rather than publish a sensor nobody can fetch.
        std::u16string computer;
        if (QueryComputerName(computer) != ERROR_SUCCESS) {
            m_valid = false;
            break;
        }
        record.SetObjectPath(MakeAbsolutePath(
            u"root\\ZEL", kxplat::Format(u"KX_WinNumericSensor.CreationClassName=\"KX_WinNumericSensor\",DeviceID=\"%s\","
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

HRESULT CKXNumericSensorProvDescription::FillInstance(IWbemClassObject* object, const CNumericSensorRecord& r)
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    GetComputerSystemClassName(systemClass);
    WmiObject instance(object);
    using R = CNumericSensorRecord;
    const bool failed =
        FAILED(PutStringProperty(instance, u"SystemName", computer)) ||
        FAILED(PutStringPropertyW(instance, u"CreationClassName", u"KX_WinNumericSensor")) ||
        FAILED(PutStringProperty(instance, u"SystemCreationClassName", systemClass)) ||
        FAILED(PutUInt16Property(instance, u"SensorType", r.GetSensorType())) ||
        (r.IsSet(R::kBaseUnitsBit) && FAILED(PutUInt32Property(instance, u"BaseUnits", r.GetBaseUnits()))) ||
        (r.IsSet(R::kCurrentReadingBit) && FAILED(PutSInt32Property(instance, u"CurrentReading", r.GetCurrentReading()))) ||
        (r.IsSet(R::kCurrentStateBit) && FAILED(PutStringProperty(instance, u"CurrentState", r.GetCurrentState()))) ||
        FAILED(PutStringProperty(instance, u"Description", r.GetDescription())) ||
        FAILED(PutStringProperty(instance, u"DeviceID", r.GetDeviceID())) ||
        FAILED(PutStringProperty(instance, u"ElementName", r.GetElementName())) ||
        FAILED(PutStringProperty(instance, u"Caption", r.GetCaption())) ||
        FAILED(PutUInt16ArrayProperty(instance, u"SettableThresholds", r.GetSettableThresholds())) ||
        (r.IsSet(R::kLowerThresholdCriticalBit) &&
         FAILED(PutSInt32Property(instance, u"LowerThresholdCritical", r.GetLowerThresholdCritical()))) ||
        (r.IsSet(R::kLowerThresholdFatalBit) &&
         FAILED(PutSInt32Property(instance, u"LowerThresholdFatal", r.GetLowerThresholdFatal()))) ||
        (r.IsSet(R::kLowerThresholdNonCriticalBit) &&
         FAILED(PutSInt32Property(instance, u"LowerThresholdNonCritical", r.GetLowerThresholdNonCritical()))) ||
        FAILED(PutStringProperty(instance, u"Name", r.GetName())) ||
        (r.IsSet(R::kPossibleStatesBit) && FAILED(PutStringArrayProperty(instance, u"PossibleStates", r.GetPossibleStates()))) ||
        (r.IsSet(R::kRateUnitsBit) && FAILED(PutUInt16Property(instance, u"RateUnits", r.GetRateUnits()))) ||
        (r.IsSet(R::kSupportedThresholdsBit) &&
         FAILED(PutUInt16ArrayProperty(instance, u"SupportedThresholds", r.GetSupportedThresholds()))) ||
        (r.IsSet(R::kUnitModifierBit) && FAILED(PutSInt32Property(instance, u"UnitModifier", r.GetUnitModifier()))) ||
        (r.IsSet(R::kUpperThresholdCriticalBit) &&
         FAILED(PutSInt32Property(instance, u"UpperThresholdCritical", r.GetUpperThresholdCritical()))) ||
        (r.IsSet(R::kUpperThresholdFatalBit) &&
         FAILED(PutSInt32Property(instance, u"UpperThresholdFatal", r.GetUpperThresholdFatal()))) ||
        (r.IsSet(R::kUpperThresholdNonCriticalBit) &&
         FAILED(PutSInt32Property(instance, u"UpperThresholdNonCritical", r.GetUpperThresholdNonCritical()))) ||
        FAILED(PutUInt16Property(instance, u"HealthState", r.GetHealthState())) ||
        (r.IsSet(R::kOperationalStatusBit) &&
         FAILED(PutUInt16ArrayProperty(instance, u"OperationalStatus", r.GetOperationalStatus()))) ||
        (r.IsSet(R::kStatusDescriptionsBit) &&
         FAILED(PutStringArrayProperty(instance, u"StatusDescriptions", r.GetStatusDescriptions()))) ||
        FAILED(PutUInt16Property(instance, u"NumericSensorType", r.GetNumericSensorType()));
    return failed ? WBEM_E_FAILED : WBEM_S_NO_ERROR;
}

bool CKXNumericSensorProvDescription::KeyMatches(const std::u16string keys[], const CNumericSensorRecord& record,
                                                 const std::u16string& computer)
{
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    // Keys in kKeys order: CreationClassName, DeviceID, SystemCreationClassName, SystemName.
    return keys[2] == systemClass && keys[3] == computer && keys[1] == record.GetDeviceID() &&
           keys[0] == u"KX_WinNumericSensor";
}
