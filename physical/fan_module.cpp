#include "fan_module.h"

#include "kxplat/wstr.h"
#include "location_names.h"
#include "smbios_table.h"
#include "wql_query.h"

namespace {

constexpr uint16_t kFanSoftwareDefinedCode = 31;  // FanType of a software-defined fan; the code is not used here
constexpr BYTE kSystemPowerSupply = 39;           // SMBIOS structure type
constexpr BYTE kPowerSupplyStructureLength = 22;  // as much of it as is read
constexpr BYTE kModelPartNumber = 10;             // offset of its string number

// The first non-empty model part number of a system power supply structure, in table order.
// The table is loaded at the first collection that finds it unloaded, so a failed load is
// tried again next time.
bool FindPowerSupplyPartNumber(std::u16string& partNumber)
{
    if (!g_SmbiosTable.IsLoaded())
        g_SmbiosTable.Load();
    if (!g_SmbiosTable.IsLoaded())
        return false;
    for (DWORD n = 0;; ++n) {
        BYTE buffer[kPowerSupplyStructureLength] = {};
        BYTE length = kPowerSupplyStructureLength;
        std::vector<std::u16string> strings;
        if (!g_SmbiosTable.GetStructure(kSystemPowerSupply, n, buffer, length, strings))
            return false;
        // A formatted area that ends before the string number has none.
        if (length <= kModelPartNumber || buffer[1] <= kModelPartNumber || buffer[kModelPartNumber] == 0)
            continue;
        std::u16string text = CSmbiosTable::GetString(strings, buffer[kModelPartNumber]);
        if (!text.empty()) {
            partNumber = std::move(text);
            return true;
        }
    }
}

}  // namespace

bool CFanModuleList::Collect(IWbemContext* ctx)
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
        // An absent fan has no module; its slot says it is empty.
        if (!present)
            continue;

        const std::u16string location = MapLocaleToLocation(locale, kFanSoftwareDefinedCode).name;
        const std::u16string name = kxplat::Format(PhysicalText(IDS_FAN_NAME).c_str(), index);
        const std::u16string status = PhysicalText(failed ? IDS_FAN_FAILED : IDS_FAN_OK);
        CFanModuleRecord record;
        record.SetTag(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetCaption(name);
        record.SetOperationalStatus({failed ? kStatusError : kStatusOk});
        record.SetStatusDescriptions({status});
        record.SetHealthState(failed ? kHealthMajorFailure : kHealthOk);
        record.SetAvailability(3);
        record.SetRemovalConditions(hotPlug ? kHotSwappable : kRemovableWhenOff);
        record.SetPackageType(kPackageFan);
        record.SetDescription(
            kxplat::Format(PhysicalText(IDS_FAN_DESCRIPTION).c_str(), record.GetCaption(), location, status));
        if (!SetAbsolutePathOnThisComputer<CKXFanModuleProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    return m_valid;
}

bool CPowerSupplyModuleList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList supplies;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM PowerSupplyInfo", supplies, ctx)))
        return false;
    m_valid = true;

    std::u16string partNumber;
    const bool hasPartNumber = FindPowerSupplyPartNumber(partNumber);
    InstanceContext context;
    for (const WmiObject& supply : supplies) {
        CPowerSupplyModuleRecord record;
        record.SetOperationalStatus({kStatusUnknown});
        record.SetStatusDescriptions({PhysicalText(IDS_SUPPLY_STATUS_UNKNOWN)});
        record.SetHealthState(kHealthUnknown);

        int32_t number = 0;
        bool hotPlug = false;
        if (FAILED(GetSInt32Property(supply, u"PowerSupplyNumber", number)))
            return Fail();
        const std::u16string name = kxplat::Format(PhysicalText(IDS_SUPPLY_NAME).c_str(), number);
        record.SetCaption(name);
        record.SetName(name);
        record.SetElementName(name);
        record.SetTag(name);
        if (FAILED(GetBoolProperty(supply, u"PowerSupplyIsHotPlug", hotPlug)))
            return Fail();
        // A supply whose presence cannot be read is kept, with its state unknown.
        bool present = false, failed = false;
        const bool presentRead = SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyPresent", present));
        if (presentRead && !present)
            continue;
        if (SUCCEEDED(GetBoolProperty(supply, u"PowerSupplyFailed", failed)) && presentRead) {
            record.SetOperationalStatus({failed ? kStatusError : kStatusOk});
            record.SetStatusDescriptions({PhysicalText(failed ? IDS_SUPPLY_FAILED : IDS_SUPPLY_OK)});
            record.SetHealthState(failed ? kHealthMajorFailure : kHealthOk);
        }
        record.SetAvailability(2);
        record.SetDescription(kxplat::Format(PhysicalText(IDS_SUPPLY_DESCRIPTION).c_str(), record.GetCaption(),
                                             record.GetStatusDescriptions().front()));
        record.SetRemovalConditions(hotPlug ? kHotSwappable : kRemovableWhenOff);
        if (hasPartNumber)
            record.SetPartNumber(partNumber);
        record.SetPackageType(kPackagePowerSupply);
        if (!SetAbsolutePathOnThisComputer<CKXPowerSupplyModuleProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    return m_valid;
}
