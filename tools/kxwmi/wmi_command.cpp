// kxwmi enum|get|query|put: WMI through its public COM interfaces, as any client would.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "kxplat/objbase.h"
#include "kxplat/utf8.h"

namespace kxwmi {

namespace {

using kxplat::ComPtr;
using nlohmann::ordered_json;

class Bstr {
public:
    explicit Bstr(const std::string& utf8) : s_(SysAllocString(kxplat::FromUtf8(utf8).c_str())) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return s_; }

private:
    BSTR s_;
};

constexpr LONG kEnumFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;

// Prints what an enumerator yields: in the list format each object as it arrives, in
// JSON one array once the enumeration has ended well.
int PrintAll(IEnumWbemClassObject* objects, Format format, const std::string& what)
{
    ordered_json all = ordered_json::array();
    bool first = true;
    HRESULT hr;
    do {
        IWbemClassObject* batch[10] = {};
        ULONG got = 0;
        hr = objects->Next(static_cast<LONG>(WBEM_INFINITE), 10, batch, &got);
        for (ULONG i = 0; i < got; ++i) {
            ordered_json object;
            HRESULT made = ObjectToJson(batch[i], object);
            batch[i]->Release();
            if (FAILED(made)) {
                hr = made;
                continue;
            }
            if (format == Format::kJson) {
                all.push_back(std::move(object));
            } else {
                std::cout << (first ? "" : "\n");
                PrintList(object, std::cout);
                first = false;
            }
        }
    } while (hr == S_OK);
    if (FAILED(hr)) {
        std::cout << std::flush;
        return Fail(what, DescribeHresult(hr));
    }
    if (format == Format::kJson)
        std::cout << JsonText(all);
    std::cout << std::flush;
    return 0;
}

// The VARIANT type that text must become for a property of CIM type `type` whose Put
// does not take text; VT_EMPTY where there is none.
VARTYPE TextTarget(CIMTYPE type)
{
    switch (type) {
    case CIM_SINT8: case CIM_SINT16: case CIM_SINT32: return VT_I4;
    case CIM_UINT8: case CIM_UINT16: case CIM_UINT32: case CIM_CHAR16: return VT_UI4;
    case CIM_REAL32: case CIM_REAL64: return VT_R8;
    case CIM_BOOLEAN: return VT_BOOL;
    default: return VT_EMPTY;
    }
}

// Sets one property from its text: a VT_BSTR (VT_NULL for empty text) that Put converts
// to the property's type; where Put refuses text for a number or a boolean, the text is
// changed to that type first.
HRESULT PutText(IWbemClassObject* object, const std::u16string& name, const std::string& value)
{
    VARIANT v;
    VariantInit(&v);
    if (!value.empty()) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(kxplat::FromUtf8(value).c_str());
        if (!v.bstrVal)
            return WBEM_E_OUT_OF_MEMORY;
    } else {
        v.vt = VT_NULL;
    }
    HRESULT hr = object->Put(name.c_str(), 0, &v, 0);
    if (hr == WBEM_E_TYPE_MISMATCH) {
        CIMTYPE type = CIM_EMPTY;
        object->Get(name.c_str(), 0, nullptr, &type, nullptr);
        VARTYPE target = TextTarget(type);
        if (target != VT_EMPTY && SUCCEEDED(VariantChangeType(&v, &v, 0, target)))
            hr = object->Put(name.c_str(), 0, &v, 0);
    }
    VariantClear(&v);
    return hr;
}

// Prints what the enumerator that `start` opens on the namespace's services yields.
template <class Start>
int PrintEnumerator(Wmi& wmi, const std::string& ns, Format format, const std::string& what, Start start)
{
    IWbemServices* services = nullptr;
    if (HRESULT hr = wmi.Services(ns, &services); FAILED(hr))
        return Fail("connecting to " + ns, DescribeHresult(hr));
    ComPtr<IEnumWbemClassObject> objects;
    if (HRESULT hr = start(services, &objects); FAILED(hr))
        return Fail(what, DescribeHresult(hr));
    return PrintAll(objects, format, what);
}

}  // namespace

Wmi::~Wmi() { Shutdown(); }

HRESULT Wmi::Services(const std::string& ns, IWbemServices** out)
{
    if (!services_ || ns != ns_) {
        services_.Reset();
        if (!comStarted_) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            comStarted_ = true;
        }
        ComPtr<IWbemLocator> locator;
        HRESULT hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&locator));
        if (FAILED(hr))
            return hr;
        used_ = true;
        Bstr name(ns);
        hr = locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_);
        if (FAILED(hr))
            return hr;
        ns_ = ns;
    }
    *out = services_.Get();
    return S_OK;
}

void Wmi::Shutdown()
{
    services_.Reset();
    if (used_)
        kxplat::ShutdownWmiService();
    used_ = false;
    if (comStarted_)
        CoUninitialize();
    comStarted_ = false;
}

int EnumCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& className)
{
    auto start = [&](IWbemServices* services, IEnumWbemClassObject** objects) {
        return services->CreateInstanceEnum(Bstr(className), kEnumFlags, nullptr, objects);
    };
    return PrintEnumerator(wmi, ns, format, "enum " + className, start);
}

int QueryCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& wql)
{
    auto start = [&](IWbemServices* services, IEnumWbemClassObject** objects) {
        return services->ExecQuery(Bstr("WQL"), Bstr(wql), kEnumFlags, nullptr, objects);
    };
    return PrintEnumerator(wmi, ns, format, "query " + wql, start);
}

int GetCommand(Wmi& wmi, const std::string& ns, Format format, const std::string& path)
{
    const std::string what = "get " + path;
    IWbemServices* services = nullptr;
    if (HRESULT hr = wmi.Services(ns, &services); FAILED(hr))
        return Fail("connecting to " + ns, DescribeHresult(hr));
    ComPtr<IWbemClassObject> object;
    if (HRESULT hr = services->GetObject(Bstr(path), 0, nullptr, &object, nullptr); FAILED(hr))
        return Fail(what, DescribeHresult(hr));
    ordered_json json;
    if (HRESULT hr = ObjectToJson(object, json); FAILED(hr))
        return Fail(what, DescribeHresult(hr));
    if (format == Format::kJson)
        std::cout << JsonText(json);
    else
        PrintList(json, std::cout);
    std::cout << std::flush;
    return 0;
}

int PutCommand(Wmi& wmi, const std::string& ns, const std::string& path, const std::vector<std::string>& assignments)
{
    std::vector<std::pair<std::u16string, std::string>> values;
    for (const std::string& a : assignments) {
        size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            return Usage("put: '" + a + "' is not NAME=VALUE");
        values.emplace_back(kxplat::FromUtf8(a.substr(0, eq)), a.substr(eq + 1));
    }
    const std::string what = "put " + path;
    IWbemServices* services = nullptr;
    if (HRESULT hr = wmi.Services(ns, &services); FAILED(hr))
        return Fail("connecting to " + ns, DescribeHresult(hr));
    ComPtr<IWbemClassObject> object;
    if (HRESULT hr = services->GetObject(Bstr(path), 0, nullptr, &object, nullptr); FAILED(hr))
        return Fail(what, DescribeHresult(hr));

    // A class path makes a new instance of the class; an instance path changes that one.
    VARIANT genus;
    VariantInit(&genus);
    if (HRESULT hr = object->Get(u"__GENUS", 0, &genus, nullptr, nullptr); FAILED(hr))
        return Fail(what, DescribeHresult(hr));
    LONG flags = WBEM_FLAG_UPDATE_ONLY;
    if (genus.vt == VT_I4 && genus.lVal == WBEM_GENUS_CLASS) {
        ComPtr<IWbemClassObject> instance;
        if (HRESULT hr = object->SpawnInstance(0, &instance); FAILED(hr))
            return Fail(what, DescribeHresult(hr));
        object = instance;
        flags = WBEM_FLAG_CREATE_OR_UPDATE;
    }
    VariantClear(&genus);

    for (const auto& [name, value] : values)
        if (HRESULT hr = PutText(object, name, value); FAILED(hr))
            return Fail("put " + kxplat::ToUtf8(name), DescribeHresult(hr));
    if (HRESULT hr = services->PutInstance(object, flags, nullptr, nullptr); FAILED(hr))
        return Fail(what, DescribeHresult(hr));
    return 0;
}

}  // namespace kxwmi
