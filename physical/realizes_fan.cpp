#include "realizes_fan.h"

#include "fan.h"
#include "kx_values.h"
#include "power_supply.h"

namespace {

// One row per module, in the module list's order; the device's keys are those its own
// provider declares, under the class name `deviceClass`. False, with no rows, when the
// computer name cannot be had: a device path without its SystemName names nothing.
template <class DeviceDescription, class DeviceRecord, class ModuleList>
bool CollectRealizesRows(std::vector<CPathPair>& rows, bool& valid, const ModuleList& modules, LPCWSTR deviceClass)
{
    rows.clear();
    valid = false;
    InstanceContext context;
    if (QueryComputerName(context.computer) != ERROR_SUCCESS || context.computer.empty())
        return false;
    GetComputerSystemClassName(context.systemClass);
    for (size_t i = 0; i < modules.GetCount(); ++i) {
        DeviceRecord device;
        device.SetDeviceID(modules.GetAt(i).GetTag());
        rows.emplace_back(modules.GetAt(i).GetObjectPath(),
                          MakeAbsolutePath(kZelNamespace, PropertySet<DeviceDescription::kProperties>::RelativePath(
                                                              deviceClass, device, context)));
    }
    // Without rows the list stays invalid and is built again at its next refresh.
    valid = !rows.empty();
    return true;
}

}  // namespace

bool CRealizesFanList::Collect(IWbemContext*)
{
    return CollectRealizesRows<CKXFanProvDescription, CFanRecord>(m_records, m_valid, Source(), u"KX_Fan");
}

bool CRealizesPowerSupplyList::Collect(IWbemContext*)
{
    return CollectRealizesRows<CKXPowerSupplyProvDescription, CPowerSupplyRecord>(m_records, m_valid, Source(),
                                                                                  u"KX_PowerSupply");
}
