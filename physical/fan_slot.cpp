#include "fan_slot.h"

#include "kxplat/wstr.h"
#include "wql_query.h"

bool CFanSlotList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList fans;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM FanInfo", fans, ctx)))
        return false;
    m_valid = true;

    InstanceContext context;
    for (const WmiObject& fan : fans) {
        CFanReading reading;
        if (!reading.Read(fan))
            return Fail();
        const auto& [index, hotPlug, present, failed, locale, speed] = reading;

        const std::u16string name = kxplat::Format(PhysicalText(IDS_FAN_SLOT_NAME).c_str(), index);
        CSlotRecord record;
        record.SetNumber(static_cast<uint16_t>(index));
        record.SetTag(name);
        record.SetName(name);
        record.SetCaption(name);
        record.SetElementName(name);
        record.SetDescription(name);
        record.SetConnectorType({kConnectorProprietary});
        record.SetVendorCompatibilityStrings({PhysicalText(IDS_FAN_COMPATIBILITY)});
        // An empty slot is healthy, whatever the driver says of the fan that is not there.
        const bool broken = present && failed;
        record.SetOperationalStatus({broken ? kStatusError : kStatusOk});
        record.SetStatusDescriptions({PhysicalText(!present ? IDS_FAN_SLOT_EMPTY : failed ? IDS_FAN_FAILED : IDS_FAN_OK)});
        record.SetHealthState(broken ? kHealthMajorFailure : kHealthOk);
        record.SetAvailability(3);
        record.SetSupportsHotPlug(hotPlug);
        record.SetConnectorLayout(kLayoutSlot);
        record.SetConnectorPinout(PhysicalText(IDS_FAN_PINOUT));
        if (!SetAbsolutePathOnThisComputer<CKXFanSlotProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    return m_valid;
}

bool CPowerSupplySlotList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList supplies;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM PowerSupplyInfo", supplies, ctx)))
        return false;
    m_valid = true;

    InstanceContext context;
    for (const WmiObject& supply : supplies) {
        CSlotRecord record;
        record.SetOperationalStatus({kStatusUnknown});
        record.SetStatusDescriptions({PhysicalText(IDS_SUPPLY_STATUS_UNKNOWN)});
        record.SetHealthState(kHealthUnknown);
        record.SetConnectorType({kConnectorProprietary});
        record.SetVendorCompatibilityStrings({PhysicalText(IDS_SUPPLY_COMPATIBILITY)});

        int32_t number = 0;
        if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number)))
            return Fail();
        const std::u16string name = kxplat::Format(PhysicalText(IDS_SUPPLY_SLOT_NAME).c_str(), number);
        record.SetNumber(static_cast<uint16_t>(number));
        record.SetCaption(name);
        record.SetName(name);
        record.SetElementName(name);
        record.SetTag(name);
        record.SetDescription(name);
        if (bool hotPlug = false; SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyIsHotPlug", hotPlug)))
            record.SetSupportsHotPlug(hotPlug);
        // Unlike its module, a bay whose presence cannot be read is not published.
        bool present = false, failed = false;
        if (FAILED(GetBoolProperty(supply, u"PowerSupplyPresent", present)))
            return Fail();
        // An empty bay's state is unknown.
        if (SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyFailed", failed)) && present) {
            record.SetOperationalStatus({failed ? kStatusError : kStatusOk});
            record.SetStatusDescriptions({PhysicalText(failed ? IDS_SUPPLY_FAILED : IDS_SUPPLY_OK)});
            record.SetHealthState(failed ? kHealthMajorFailure : kHealthOk);
        }
        record.SetAvailability(2);
        record.SetConnectorLayout(kLayoutSlot);
        record.SetConnectorPinout(PhysicalText(IDS_SUPPLY_PINOUT));
        if (!SetAbsolutePathOnThisComputer<CKXPowerSupplySlotProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    return m_valid;
}
