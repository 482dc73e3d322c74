#include "wql_query.h"

#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/winreg.h"
#include "kxplat/wstr.h"

namespace {

// The health driver's data classes, upper case, as searched in the upper-cased query.
constexpr const char16_t* kGatedClasses[] = {
    u"QELINFO",       u"MEMORYBOARDINFO", u"MEMORYDIMMINFO", u"POWERMETERINFO",
    u"POWERSUPPLYINFO", u"RESMEMINFO",    u"TEMPSENSORINFO", u"BKNLIGHTINFO",
    u"WLKINFO",       u"BMCDEVICEINFO",   u"BMCLANPARAMETERINFO", u"FANINFO",
};

struct ChangeCounter {
    const char16_t* key;
    const char16_t* value;
};

// Moved, in this order, whenever the data store reports no data.
constexpr ChangeCounter kGateCounters[] = {
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication", u"KX_FanEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication", u"KX_PowerSupplyEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication", u"KX_TempSensorFailureEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_MemoryIndication", u"KX_MemoryEvent"},
    {u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SystemHardwareIndication", u"KX_WLKStateChangeEvent"},
};

// A BSTR freed on every way out.
struct Bstr {
    BSTR b;
    explicit Bstr(LPCWSTR text) : b(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

// The administrative locator's connection to `ns`, or null.
ATL::CComPtr<IWbemServices> Connect(LPCWSTR ns)
{
    ATL::CComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator))) ||
        !locator)
        return nullptr;
    Bstr name(ns);
    ATL::CComPtr<IWbemServices> services;
    if (!name.b || FAILED(locator->ConnectServer(name.b, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)))
        return nullptr;
    return services;
}

ATL::CComPtr<IEnumWbemClassObject> Query(IWbemServices* services, LPCWSTR query)
{
    Bstr language(u"WQL"), text(query);
    ATL::CComPtr<IEnumWbemClassObject> results;
    if (!language.b || !text.b ||
        FAILED(services->ExecQuery(language.b, text.b, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                   &results)))
        return nullptr;
    return results;
}

LONG StepTimeout(DWORD timeoutMs)
{
    return static_cast<LONG>(timeoutMs == 0 ? WBEM_INFINITE : timeoutMs);
}

bool IsGated(LPCWSTR ns, const std::u16string& upperQuery)
{
    if (lstrcmpiW(ns, u"root\\wmi") != 0)
        return false;
    for (const char16_t* name : kGatedClasses)
        if (kxplat::WcsStr(upperQuery.c_str(), name))
            return true;
    return false;
}

void MoveGateCounters()
{
    for (const ChangeCounter& counter : kGateCounters) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, counter.key, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            continue;
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(key, counter.value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof value)
            value = 0;
        ++value;  // wraps at 2^32
        RegSetValueExW(key, counter.value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}

}  // namespace

HRESULT ExecWqlQuery(LPCWSTR ns, LPCWSTR query, WmiObjectList& result, void* context)
{
    return ExecWqlQueryEx(ns, query, result, context, nullptr, kWqlStepTimeoutMs);
}

HRESULT ExecWqlQuery(const std::u16string& ns, const std::u16string& query, WmiObjectList& result, void* context)
{
    return ExecWqlQuery(ns.c_str(), query.c_str(), result, context);
}

HRESULT ExecWqlQueryEx(LPCWSTR ns, LPCWSTR query, WmiObjectList& result, void* context, IWbemServices* service,
                       DWORD timeoutMs)
{
    result.clear();
    if (!ns || !query)
        return S_OK;
    // WQL keywords and class names ignore case: the upper-case text is examined and sent.
    std::u16string upper(query);
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));

    if (IsGated(ns, upper) && !IsDataAvailableEx(context, timeoutMs))
        return S_OK;

    ATL::CComPtr<IWbemServices> services = service;
    if (!services)
        services = Connect(ns);
    if (!services)
        return S_OK;
    ATL::CComPtr<IEnumWbemClassObject> results = Query(services, upper.c_str());
    if (!results)
        return S_OK;

    for (;;) {
        IWbemClassObject* batch[10] = {};
        ULONG returned = 0;
        HRESULT hr = results->Next(StepTimeout(timeoutMs), 10, batch, &returned);
        if (FAILED(hr))
            return S_OK;
        for (ULONG i = 0; i < returned && i < 10; ++i)
            result.emplace_back().Attach(batch[i]);
        if (hr == WBEM_S_FALSE)
            return S_OK;
        if (hr == WBEM_S_TIMEDOUT)
            return WBEM_S_TIMEDOUT;
    }
}

bool IsDataAvailable()
{
    return IsDataAvailableEx(nullptr, kWqlStepTimeoutMs);
}

bool IsDataAvailableEx(void* /*context*/, DWORD timeoutMs)
{
    bool available = true;
    if (ATL::CComPtr<IWbemServices> services = Connect(u"root\\wmi")) {
        if (ATL::CComPtr<IEnumWbemClassObject> results = Query(services, u"SELECT * FROM DataStoreStatus")) {
            for (;;) {
                IWbemClassObject* object = nullptr;
                ULONG returned = 0;
                HRESULT hr = results->Next(StepTimeout(timeoutMs), 1, &object, &returned);
                WmiObject held;
                if (returned == 1)
                    held.Attach(object);
                if (hr != WBEM_S_NO_ERROR || !held)
                    break;
                bool value = true;
                if (FAILED(GetBoolProperty(held, u"DataAvailable", value)))
                    break;  // the value read so far stands
                available = value;
            }
        }
    }
    if (!available)
        MoveGateCounters();
    return available;
}

HRESULT GetWmiObject(LPCWSTR ns, LPCWSTR path, WmiObject& object)
{
    ATL::CComPtr<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(&locator));
    if (FAILED(hr))
        return hr;
    Bstr name(ns), text(path);
    ATL::CComPtr<IWbemServices> services;
    hr = locator->ConnectServer(name.b, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    if (FAILED(hr))
        return hr;
    IWbemClassObject* found = nullptr;
    hr = services->GetObject(text.b, 0, nullptr, &found, nullptr);
    if (SUCCEEDED(hr))
        object.Attach(found);
    return hr;
}
