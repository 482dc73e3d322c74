#include "power_meter.h"

#include "kxplat/wstr.h"
#include "object_paths.h"
#include "res_string.h"
#include "wmi_props.h"

namespace {

constexpr LPCWSTR kModule = u"KXWmiSensor.dll";
constexpr UINT kMeterName = 231;         // "Power Meter %d"
constexpr UINT kNormal = 102;
constexpr UINT kWithinRange = 232;
constexpr UINT kMeterDescription = 233;  // "%s provides power monitoring for %s"

constexpr uint16_t kPowerConsumption = 13;
constexpr uint16_t kWatts = 7;
constexpr uint16_t kStatusOk = 2;
constexpr uint16_t kHealthOk = 5;

}  // namespace

bool CPowerMeterList::Collect(IWbemContext*)
{
    m_records.clear();
    m_valid = true;
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    const CPowerSupplyList& supplies = Source();
    for (size_t i = 0; i < supplies.GetCount(); ++i) {
        const CPowerSupplyRecord& supply = supplies.GetAt(i);
        if (supply.GetWatts() <= 0)
            continue;
        CPowerMeterRecord record;
        record.SetPowerSupplyNumber(supply.GetPowerSupplyNumber());
        record.SetSensorType(kPowerConsumption);
        const std::u16string name =
            kxplat::Format(LoadResString(kModule, kMeterName).c_str(), supply.GetPowerSupplyNumber());
        record.SetDeviceID(name);
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetBaseUnits(kWatts);
        record.SetUnitModifier(0);
        record.SetRateUnits(0);
        record.SetHysteresis(0);
        const std::u16string normal = LoadResString(kModule, kNormal);
        record.SetPossibleStates({normal});
        record.SetEnabledThresholds({});
        record.SetSupportedThresholds({});
        // A meter reports what it measures, not the supply's health.
        record.SetCurrentState(normal);
        record.SetOperationalStatus({kStatusOk});
        record.SetStatusDescriptions({LoadResString(kModule, kWithinRange)});
        record.SetHealthState(kHealthOk);
        record.SetCurrentReading(supply.GetWatts());
        record.SetDescription(
            kxplat::Format(LoadResString(kModule, kMeterDescription).c_str(), record.GetCaption(), supply.GetCaption()));

        // As the sensors: no meter is published that could not be fetched by its path.
        std::u16string computer;
        if (QueryComputerName(computer) != ERROR_SUCCESS) {
            m_valid = false;
            break;
        }
        record.SetObjectPath(MakeAbsolutePath(
            u"root\\ZEL", kxplat::Format(u"KX_WinPowerMeter.CreationClassName=\"KX_WinPowerMeter\",DeviceID=\"%s\","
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

HRESULT CKXPowerMeterProvDescription::FillInstance(IWbemClassObject* object, const CPowerMeterRecord& r)
{
    std::u16string computer, systemClass;
    if (QueryComputerName(computer) != ERROR_SUCCESS)
        return WBEM_E_FAILED;
    GetComputerSystemClassName(systemClass);
    WmiObject instance(object);
    using R = CPowerMeterRecord;
    const bool failed =
        FAILED(PutStringProperty(instance, u"SystemName", computer)) ||
        FAILED(PutStringPropertyW(instance, u"CreationClassName", u"KX_WinPowerMeter")) ||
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
         FAILED(PutStringArrayProperty(instance, u"StatusDescriptions", r.GetStatusDescriptions())));
    return failed ? WBEM_E_FAILED : WBEM_S_NO_ERROR;
}

bool CKXPowerMeterProvDescription::KeyMatches(const std::u16string keys[], const CPowerMeterRecord& record,
                                              const std::u16string& computer)
{
    std::u16string systemClass;
    GetComputerSystemClassName(systemClass);
    // Keys in kKeys order: CreationClassName, DeviceID, SystemCreationClassName, SystemName.
    return keys[2] == systemClass && keys[3] == computer && keys[1] == record.GetDeviceID() &&
           keys[0] == u"KX_WinPowerMeter";
}
