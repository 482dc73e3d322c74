#include "associated_power_meter.h"

#include <algorithm>

bool CKXAssociatedPowerMeterList::Collect(IWbemContext*)
{
    if (!g_PowerSupplyList.Lock())
        return Fail();
    // The supplies' collection failed while the meters kept theirs: matching them against no
    // supply would drop every row. The rows stand, and the counter just read is forgotten so
    // that the next refresh collects again.
    if (!g_PowerSupplyList.IsValid()) {
        g_PowerSupplyList.Unlock();
        m_lastCounter = 0;
        return m_valid;
    }
    m_records.clear();
    const CPowerMeterList& meters = Source();
    for (size_t m = 0; m < meters.GetCount(); ++m) {
        const CPowerMeterRecord& meter = meters.GetAt(m);
        // The first supply of that number is the one; any later one is not looked at.
        for (size_t s = 0; s < g_PowerSupplyList.GetCount(); ++s) {
            const CPowerSupplyRecord& supply = g_PowerSupplyList.GetAt(s);
            if (supply.GetPowerSupplyNumber() == meter.GetPowerSupplyNumber()) {
                // Two meters of one number make the same pair: one instance, not two of one path.
                CPathPair row(meter.GetObjectPath(), supply.GetObjectPath());
                if (std::find(m_records.begin(), m_records.end(), row) == m_records.end())
                    m_records.push_back(std::move(row));
                break;
            }
        }
    }
    g_PowerSupplyList.Unlock();
    m_valid = true;
    return true;
}
