#include "watchdog_service_associations.h"

#include "kx_values.h"
#include "object_paths.h"
#include "wql_query.h"

namespace {

// The computer system's and the service's paths; false when either is empty, since a row
// with an empty reference could not be followed.
bool SystemAndService(std::u16string& system, std::u16string& service)
{
    if (FAILED(GetComputerSystemPath(system)) || system.empty())
        return false;
    service = BuildWatchdogServicePath();
    return !service.empty();
}

}  // namespace

bool CKXWatchdogServiceAffectsElementList::Collect(IWbemContext*)
{
    m_records.clear();
    if (Source().GetCount() != 0) {
        std::u16string system, service;
        if (!SystemAndService(system, service))
            return Fail();
        CAffectsElementRecord record;
        record.SetAffectedElement(std::move(system));
        record.SetAffectingElement(std::move(service));
        record.SetElementEffects({kEffectManagesElement});
        m_records.push_back(std::move(record));
    }
    m_valid = true;
    return true;
}

bool CKXHostedWatchdogServiceList::Collect(IWbemContext*)
{
    m_records.clear();
    if (Source().GetCount() != 0) {
        std::u16string system, service;
        if (!SystemAndService(system, service))
            return Fail();
        m_records.emplace_back(system, service);
    }
    m_valid = true;
    return true;
}

// The operating system is the one CIM_RunningOS names; none or several name no one, and
// that is no failure.
bool CKXWatchdogServiceAvailableToElementList::Collect(IWbemContext* ctx)
{
    m_records.clear();
    if (Source().GetCount() != 0) {
        std::u16string service = BuildWatchdogServicePath();
        if (service.empty())
            return Fail();
        WmiObjectList running;
        ExecWqlQuery(kZelNamespace, u"SELECT * FROM CIM_RunningOS", running, ctx);
        std::u16string os;
        if (running.size() == 1 && SUCCEEDED(GetStringProperty(running[0], u"Antecedent", os)))
            m_records.emplace_back(service, os);
    }
    m_valid = true;
    return true;
}
