#include "numeric_sensor.h"

#include "kx_values.h"
#include "kxplat/wstr.h"
#include "location_names.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

constexpr uint16_t kSensorSoftwareDefinedCode = 24;
constexpr uint16_t kTemperature = 2;     // SensorType
constexpr uint16_t kDegreesCelsius = 2;  // BaseUnits

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

// What the driver's two action flags make of the sensor's threshold, and of a reading over it.
struct Kind {
    uint16_t supported;                                // SupportedThresholds and EnabledThresholds
    void (CNumericSensorRecord::*setThreshold)(int32_t);  // the one field TempThreshold goes to
    UINT overState;                                    // the second of PossibleStates
    UINT currentOver;                                  // CurrentState over the threshold
    uint16_t statusOver;
    uint16_t healthOver;
    UINT descriptionOver;
};

using R = CNumericSensorRecord;
// The system is powered off at the threshold; it shuts down gracefully; neither: the fans
// run at full speed and the sensor still counts as OK, in a state it does not list.
constexpr Kind kPowerOff = {5, &R::SetUpperThresholdFatal, IDS_SENSOR_CRITICAL, IDS_SENSOR_CRITICAL, kStatusError,
                            kHealthMajorFailure, IDS_SENSOR_POWERED_OFF};
constexpr Kind kGracefulShutdown = {3, &R::SetUpperThresholdCritical, IDS_SENSOR_CRITICAL, IDS_SENSOR_CRITICAL,
                                    kStatusError, kHealthMajorFailure, IDS_SENSOR_SHUTTING_DOWN};
constexpr Kind kFullSpeed = {1, &R::SetUpperThresholdNonCritical, IDS_SENSOR_UPPER_NONCRITICAL, IDS_STATE_OK, kStatusOk,
                             kHealthOk, IDS_SENSOR_FULL_SPEED};

}  // namespace

bool CNumericSensorList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    // The data store's own gate: without data there is nothing to report, and that is an answer.
    if (!IsDataAvailable()) {
        m_valid = true;
        return true;
    }
    m_valid = false;
    WmiObjectList sensors;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM TempSensorInfo", sensors, ctx)))
        return false;

    InstanceContext context;
    GetComputerSystemClassName(context.systemClass);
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
            FAILED(GetSInt32Property(sensor, u"TempLocale", locale)))
            return Fail();
        if (!present)
            continue;

        const MappedLocation location = MapLocaleToLocation(locale, kSensorSoftwareDefinedCode);
        const std::u16string name = kxplat::Format(Text(IDS_SENSOR_NAME).c_str(), number);
        const Kind& kind = powerOff ? kPowerOff : graceful ? kGracefulShutdown : kFullSpeed;
        const std::u16string status = Text(over ? kind.descriptionOver : IDS_SENSOR_WITHIN_RANGE);
        CNumericSensorRecord record;
        record.SetSensorType(kTemperature);
        record.SetDeviceID(name);
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetBaseUnits(kDegreesCelsius);
        record.SetUnitModifier(0);
        record.SetRateUnits(0);
        record.SetHysteresis(0);
        record.SetEnabledThresholds({kind.supported});
        record.SetSupportedThresholds({kind.supported});
        (record.*kind.setThreshold)(threshold);
        record.SetPossibleStates({Text(IDS_STATE_NORMAL), Text(kind.overState)});
        record.SetCurrentState(Text(over ? kind.currentOver : IDS_STATE_NORMAL));
        record.SetOperationalStatus({over ? kind.statusOver : kStatusOk});
        record.SetStatusDescriptions({status});
        record.SetHealthState(over ? kind.healthOver : kHealthOk);
        record.SetNumericSensorType(location.code);
        record.SetCurrentReading(celsius);
        record.SetDescription(
            kxplat::Format(Text(IDS_SENSOR_DESCRIPTION).c_str(), record.GetCaption(), location.name, status));
        // A sensor that could not be fetched by its path is not published: the collection fails.
        if (!SetAbsolutePathOnThisComputer<CKXNumericSensorProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    m_valid = true;
    return true;
}
