// KX_WinAssociatedPowerMeter: each power meter (Antecedent) with the power supply that it
// measures (Dependent), matched by the supply's number that the meter carries. The provider
// keeps its list of rows.
#pragma once

#include "path_pair.h"
#include "power_meter.h"
#include "power_supply.h"
#include "provider_frame.h"

// Collected again whenever "KX_PowerSupplyEvent" moves, from g_PowerMeterList (its source)
// and g_PowerSupplyList (read under its lock).
class CKXAssociatedPowerMeterList : public CPathPairList<CKXAssociatedPowerMeterList, RefreshForm::kCounterDriven> {
public:
    static constexpr LPCWSTR kCounter = kPowerSupplyEvent;
    static CPowerMeterList& Source() { return g_PowerMeterList; }

    CKXAssociatedPowerMeterList() : CRecordList(u"CKXAssociatedPowerMeterList") {}
    bool Collect(IWbemContext* ctx);
};

struct CKXAssociatedPowerMeterProvDescription {
    static constexpr ClassRow kRow = ClassRowOf(u"CKXAssociatedPowerMeterProv");
    using List = CKXAssociatedPowerMeterList;
    static constexpr auto kProperties = std::tuple{
        Key(u"Dependent", &CPathPair::GetSecond, PutStringProperty),
        Key(u"Antecedent", &CPathPair::GetFirst, PutStringProperty),
    };
};

class CKXAssociatedPowerMeterProv
    : public CKXProviderFrame<CKXAssociatedPowerMeterProv, CKXAssociatedPowerMeterProvDescription> {};
