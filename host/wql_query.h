// One WQL query in one namespace into a vector of objects, with the health driver's
// data-store gate: a query in root\wmi that names one of the driver's data classes is
// not run while the data store reports no data.
#pragma once

#include <string>
#include <vector>

#include "wmi_props.h"

using WmiObjectList = std::vector<WmiObject>;

constexpr DWORD kWqlStepTimeoutMs = 30000;

// S_OK (also for a closed gate and for every failure, with the objects received so far)
// or WBEM_S_TIMEDOUT when a step timed out; an empty vector means nothing to report.
HRESULT ExecWqlQuery(LPCWSTR ns, LPCWSTR query, WmiObjectList& result, void* context = nullptr);
HRESULT ExecWqlQuery(const std::u16string& ns, const std::u16string& query, WmiObjectList& result,
                     void* context = nullptr);
// `service` may be null (a connection of its own is made); a time-out of 0 waits forever.
HRESULT ExecWqlQueryEx(LPCWSTR ns, LPCWSTR query, WmiObjectList& result, void* context, IWbemServices* service,
                       DWORD timeoutMs);

// Asks DataStoreStatus; when it reports no data, moves the five change counters.
bool IsDataAvailable();
bool IsDataAvailableEx(void* context, DWORD timeoutMs);

HRESULT GetWmiObject(LPCWSTR ns, LPCWSTR path, WmiObject& object);
