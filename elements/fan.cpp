#include "fan.h"

#include "kx_values.h"
#include "kxplat/wstr.h"
#include "location_names.h"
#include "res_string.h"
#include "string_ids.h"
#include "wql_query.h"

namespace {

constexpr uint16_t kFanSoftwareDefinedCode = 31;

std::u16string Text(UINT id)
{
    return LoadResString(kModuleName, id);
}

}  // namespace

bool CFanList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    m_valid = false;
    WmiObjectList fans;
    if (FAILED(ExecWqlQuery(kWmiNamespace, u"SELECT * FROM FanInfo", fans, ctx)))
        return false;

    InstanceContext context;
    GetComputerSystemClassName(context.systemClass);
    for (const WmiObject& fan : fans) {
        int32_t index = 0;
        bool present = false, failed = false;
        uint16_t locale = 0;
        uint8_t speed = 0;
        if (FAILED(GetSInt32Property(fan, u"FanIndex", index)) || FAILED(GetBoolProperty(fan, u"FanPresent", present)) ||
            FAILED(GetBoolProperty(fan, u"FanPhysicallyFailed", failed)) ||
            FAILED(GetUInt16Property(fan, u"FanLocale", locale)) || FAILED(GetUInt8Property(fan, u"FanSpeed", speed)))
            return Fail();
        if (!present)
            continue;

        const MappedLocation location = MapLocaleToLocation(locale, kFanSoftwareDefinedCode);
        const std::u16string name = kxplat::Format(Text(IDS_FAN_NAME).c_str(), index);
        const std::u16string status = Text(failed ? IDS_FAN_FAILED : IDS_FAN_OK);
        CFanRecord record;
        record.SetFanType(location.code);
        record.SetDeviceID(name);
        record.SetElementName(name);
        record.SetName(name);
        record.SetCaption(name);
        record.SetActiveCooling(true);
        record.SetVariableSpeed(speed != 0);
        record.SetOperationalStatus({failed ? kStatusError : kStatusOk});
        record.SetStatusDescriptions({status});
        record.SetHealthState(failed ? kHealthMajorFailure : kHealthOk);
        record.SetDescription(
            kxplat::Format(Text(IDS_FAN_DESCRIPTION).c_str(), record.GetCaption(), location.name, status));
        if (!SetAbsolutePathOnThisComputer<CKXFanProvDescription>(record, context))
            return Fail();
        m_records.push_back(std::move(record));
    }
    m_valid = true;
    return true;
}
