#include "power_meter.h"

#include "kx_values.h"
#include "kxplat/wstr.h"
#include "res_string.h"
#include "string_ids.h"

namespace {

constexpr uint16_t kPowerConsumption = 13;  // SensorType
constexpr uint16_t kWatts = 7;              // BaseUnits

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

}  // namespace

bool CPowerMeterList::Collect(IWbemContext*)
{
    m_records.clear();
    InstanceContext context;
    GetComputerSystemClassName(context.systemClass);
    const CPowerSupplyList& supplies = Source();
    for (size_t i = 0; i < supplies.GetCount(); ++i) {
        const CPowerSupplyRecord& supply = supplies.GetAt(i);
        if (supply.GetWatts() <= 0)
            continue;
        const std::u16string name = kxplat::Format(Text(IDS_METER_NAME).c_str(), supply.GetPowerSupplyNumber());
        const std::u16string normal = Text(IDS_STATE_NORMAL);
        CPowerMeterRecord record;
        record.SetPowerSupplyNumber(supply.GetPowerSupplyNumber());
        record.SetSensorType(kPowerConsumption);
        record.SetDeviceID(name);
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetBaseUnits(kWatts);
        record.SetUnitModifier(0);
        record.SetRateUnits(0);
        record.SetHysteresis(0);
        record.SetPossibleStates({normal});
        record.SetEnabledThresholds({});
        record.SetSupportedThresholds({});
        // A meter reports what it measures, not the supply's health.
        record.SetCurrentState(normal);
        record.SetOperationalStatus({kStatusOk});
        record.SetStatusDescriptions({Text(IDS_METER_WITHIN_RANGE)});
        record.SetHealthState(kHealthOk);
        record.SetCurrentReading(supply.GetWatts());
        record.SetDescription(
            kxplat::Format(Text(IDS_METER_DESCRIPTION).c_str(), record.GetCaption(), supply.GetCaption()));
        // As with the sensors: a meter that could not be fetched by its path fails the collection.
        if (!SetAbsolutePathOnThisComputer<CKXPowerMeterProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    m_valid = true;
    return true;
}
