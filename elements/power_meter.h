// Power meters: one KX_WinPowerMeter for every supply that measures an output above 0 W.
// The meters have no driver class of their own: their list is derived from the supplies'.
#pragma once

#include "power_supply.h"
#include "provider_frame.h"
#include "record_fields.h"
#include "record_list.h"

class CPowerMeterRecord : public CNumericRecordBody {
    KX_FIELD(int32_t, PowerSupplyNumber, 0);  // of the supply it measures
};

// Rebuilt from g_PowerSupplyList, refreshed under that list's lock, whenever
// "KX_PowerSupplyEvent" moves; it keeps its own last counter.
class CPowerMeterList : public CRecordList<CPowerMeterList, CPowerMeterRecord, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerSupplyList& Source() { return g_PowerSupplyList; }

    CPowerMeterList() = default;
    bool Collect(IWbemContext* ctx);
};

extern CPowerMeterList g_PowerMeterList;

struct CKXPowerMeterProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXPowerMeterProv");
    using List = CPowerMeterList;
    static CPowerMeterList& Shared() { return g_PowerMeterList; }
    using R = CPowerMeterRecord;
    static constexpr auto kProperties = NumericSensorProperties<R>(u"KX_WinPowerMeter");
};

class CKXPowerMeterProv : public CKXProviderFrame<CKXPowerMeterProv, CKXPowerMeterProvDescription> {};
