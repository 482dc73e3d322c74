// Numeric sensors: the record of one KX_WinNumericSensor instance (a temperature sensor of
// the health driver), the process-wide sensor list, and the provider of KX_WinNumericSensor.
#pragma once

#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CNumericSensorRecord : public CNumericRecordBody {
    KX_FIELD(uint16_t, NumericSensorType, 0);
};

// Every present sensor of the driver's TempSensorInfo, collected anew on every refresh
// while the driver's data store has data (valid and empty while it has none).
class CNumericSensorList : public CRecordList<CNumericSensorList, CNumericSensorRecord, RefreshForm::kEveryTime> {
public:
    CNumericSensorList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CNumericSensorList g_NumericSensorList;

struct CKXNumericSensorProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXNumericSensorProv");
    using List = CNumericSensorList;
    static CNumericSensorList& Shared() { return g_NumericSensorList; }
    using R = CNumericSensorRecord;
    static constexpr auto kProperties =
        std::tuple_cat(NumericSensorProperties<R>(u"KX_WinNumericSensor"),
                       std::tuple{Put(u"NumericSensorType", &R::GetNumericSensorType, PutUInt16Property)});
};

class CKXNumericSensorProv : public CKXProviderFrame<CKXNumericSensorProv, CKXNumericSensorProvDescription> {};
