// A provider module as the service hosts it: a shared object registered in HKCR, loaded
// through DllGetClassObject and unloaded when DllCanUnloadNow allows.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "kxplat/wbemcli.h"
#include "test_provider.h"

using kxplat::ComObject;
using kxplat::ComPtr;

namespace {

TestProbe g_probe;

// Says, when asked, how many objects were still alive when the module's statics went.
struct UnloadReport {
    ~UnloadReport()
    {
        if (std::getenv("KXTEST_REPORT_UNLOAD"))
            std::fprintf(stderr, "KxTestProv unloaded with %d objects alive\n", g_probe.liveObjects.load());
    }
} g_unloadReport;
std::mutex g_nestedLock;                  // Test_Nested's own lock, held across its query of WMI
std::mutex g_addedLock;
std::map<std::u16string, LONG> g_added;  // Test_Dyn instances put by clients

struct Counted {
    Counted() { ++g_probe.liveObjects; }
    ~Counted() { --g_probe.liveObjects; }
};

std::u16string ClassOfPath(const BSTR path)
{
    std::u16string text = path ? path : u"";
    return text.substr(0, text.find_first_of(u".="));
}

// The key Name of a path, read through the path parser as providers do.
std::u16string NameOfPath(const BSTR path)
{
    ComPtr<IWbemPath> parser;
    ComPtr<IWbemPathKeyList> keys;
    ULONG count = 0;
    if (FAILED(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemPath,
                                reinterpret_cast<void**>(&parser))) ||
        FAILED(parser->SetText(WBEMPATH_CREATE_ACCEPT_ALL, path)) || FAILED(parser->GetKeyList(&keys)) ||
        FAILED(keys->GetCount(&count)))
        return {};
    for (ULONG i = 0; i < count; ++i) {
        char16_t name[64];
        ULONG size = 64, type = 0;
        VARIANT value;
        if (SUCCEEDED(keys->GetKey2(i, 0, &size, name, &value, &type))) {
            std::u16string found = value.vt == VT_BSTR ? value.bstrVal : u"";
            VariantClear(&value);
            if (std::u16string(name) == u"Name" && type == CIM_STRING)
                return found;
        }
    }
    return {};
}

class Provider final : public ComObject<IWbemServices, IWbemProviderInit>, Counted {
public:
    Provider(bool queries, bool badInit) : queries_(queries), badInit_(badInit) {}

    HRESULT STDMETHODCALLTYPE Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale, IWbemServices* services,
                                         IWbemContext* ctx, IWbemProviderInitSink* sink) override
    {
        ++g_probe.initializeCalls;
        if (user || locale || flags != 0 || !services || !ctx || !sink || !ns)
            g_probe.initArgumentsAsExpected = false;
        for (size_t i = 0; ns && ns[i] && i < 63; ++i)
            g_probe.initNamespace[i] = ns[i];
        services_ = services;
        return sink->SetStatus(badInit_ ? WBEM_E_FAILED : WBEM_S_INITIALIZED, 0);
    }

    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR cls, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        ++g_probe.enumCalls;
        std::u16string name = cls;
        HRESULT hr = WBEM_S_NO_ERROR;
        if (name == u"Test_Slow") {
            hr = Indicate(sink, name, {{u"x", 1}});
            std::unique_lock lock(g_probe.lock);
            ++g_probe.atGate;
            g_probe.changed.notify_all();
            g_probe.changed.wait(lock, [] { return g_probe.gateOpen; });
            --g_probe.atGate;
            lock.unlock();
            if (SUCCEEDED(hr))
                hr = Indicate(sink, name, {{u"y", 2}});
        } else if (name == u"Test_Partial") {
            for (LONG i = 1; i <= 3 && SUCCEEDED(hr); ++i)
                hr = Indicate(sink, name, {{std::u16string(1, static_cast<char16_t>(u'a' + i - 1)), i}});
            if (SUCCEEDED(hr))
                hr = WBEM_E_FAILED;
        } else if (name == u"Test_Late") {
            // The sink of the request before is still held: calls on it now come late.
            if (lateSink_) {
                Indicate(lateSink_, name, {{u"late", 9}});
                lateSink_->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_FAILED, nullptr, nullptr);
            }
            lateSink_ = sink;
            hr = Indicate(sink, name, {{u"a", 1}});
            sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
            Indicate(sink, name, {{u"after", 2}});  // after its own SetStatus
            return hr;
        } else if (name == u"Test_Nested") {
            std::lock_guard hold(g_nestedLock);  // a provider's lock, kept across its query of WMI
            {
                std::lock_guard lock(g_probe.lock);
                g_probe.nestedThread = std::this_thread::get_id();
            }
            int found = CountDyn();
            {
                std::lock_guard lock(g_probe.lock);
                g_probe.nestedFound = found;
            }
            hr = Indicate(sink, name, {{u"n", found}});
        } else {
            if (name == u"Test_Dyn") {
                std::lock_guard lock(g_probe.lock);
                g_probe.dynThread = std::this_thread::get_id();
            }
            hr = Indicate(sink, name, Rows(name));
        }
        sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        std::u16string cls = ClassOfPath(path), name = NameOfPath(path);
        for (auto& [key, value] : Rows(cls))
            if (key == name) {
                HRESULT hr = Indicate(sink, cls, {{key, value}});
                sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
                return hr;
            }
        return WBEM_E_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG, IWbemContext*,
                                               IWbemObjectSink* sink) override
    {
        VARIANT name, value;
        if (FAILED(instance->Get(u"Name", 0, &name, nullptr, nullptr)) || name.vt != VT_BSTR)
            return WBEM_E_INVALID_PARAMETER;
        if (FAILED(instance->Get(u"Value", 0, &value, nullptr, nullptr)) || value.vt != VT_I4)
            value.lVal = 0;
        {
            std::lock_guard lock(g_addedLock);
            g_added[name.bstrVal] = value.lVal;
        }
        VariantClear(&name);
        sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr);
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        std::lock_guard lock(g_addedLock);
        if (!g_added.erase(NameOfPath(path)))
            return WBEM_E_NOT_FOUND;
        sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr);
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR query, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        ++g_probe.execQueryCalls;
        std::u16string text = query;
        if (!queries_)
            return WBEM_E_NOT_SUPPORTED;
        if (text.find(u"Test_Refuse") != std::u16string::npos)
            return WBEM_E_PROVIDER_NOT_CAPABLE;
        // Every instance, whatever the condition: the service filters.
        HRESULT hr = Indicate(sink, u"Test_Query", Rows(u"Test_Query"));
        sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
        return hr;
    }

    // Not served.
    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*, IWbemClassObject**, IWbemCallResult**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }

private:
    using Rows_ = std::vector<std::pair<std::u16string, LONG>>;

    static Rows_ Rows(const std::u16string& cls)
    {
        Rows_ rows{{u"a", 1}, {u"b", 2}, {u"c", 3}};
        if (cls == u"Test_Dyn") {
            std::lock_guard lock(g_addedLock);
            for (auto& [name, value] : g_added)
                rows.emplace_back(name, value);
        }
        return rows;
    }

    // Instances spawned from the class object the namespace gives, as providers make them.
    HRESULT Indicate(IWbemObjectSink* sink, const std::u16string& cls, const Rows_& rows)
    {
        BSTR name = SysAllocString(cls.c_str());
        ComPtr<IWbemClassObject> classObject;
        HRESULT hr = services_->GetObject(name, 0, nullptr, &classObject, nullptr);
        SysFreeString(name);
        if (FAILED(hr))
            return hr;
        std::vector<ComPtr<IWbemClassObject>> made;
        std::vector<IWbemClassObject*> raw;
        for (auto& [key, number] : rows) {
            ComPtr<IWbemClassObject> instance;
            if (FAILED(hr = classObject->SpawnInstance(0, &instance)))
                return hr;
            VARIANT v;
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(key.c_str());
            instance->Put(u"Name", 0, &v, 0);
            VariantClear(&v);
            v.vt = VT_I4;
            v.lVal = number;
            instance->Put(cls == u"Test_Nested" ? u"Count" : u"Value", 0, &v, 0);
            raw.push_back(instance);
            made.push_back(std::move(instance));
        }
        return raw.empty() ? WBEM_S_NO_ERROR : sink->Indicate(static_cast<LONG>(raw.size()), raw.data());
    }

    // A nested query of the namespace, semi-synchronous as the system makes them.
    int CountDyn()
    {
        BSTR language = SysAllocString(u"WQL"), query = SysAllocString(u"SELECT * FROM Test_Dyn WHERE Value > 1");
        ComPtr<IEnumWbemClassObject> results;
        HRESULT hr = services_->ExecQuery(language, query, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                          nullptr, &results);
        SysFreeString(language);
        SysFreeString(query);
        if (FAILED(hr))
            return -1;
        int found = 0;
        for (;;) {
            IWbemClassObject* objects[10];
            ULONG returned = 0;
            hr = results->Next(static_cast<LONG>(WBEM_INFINITE), 10, objects, &returned);
            for (ULONG i = 0; i < returned; ++i)
                objects[i]->Release();
            found += static_cast<int>(returned);
            if (hr != WBEM_S_NO_ERROR)
                break;
        }
        return found;
    }

    bool queries_, badInit_;
    ComPtr<IWbemServices> services_;
    ComPtr<IWbemObjectSink> lateSink_;
};

std::atomic<int> g_locks{0};

class Factory final : public ComObject<IClassFactory>, Counted {
public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* p = new Provider(clsid_ == kTestQueryProviderClsid, clsid_ == kTestBadInitClsid);
        HRESULT hr = p->QueryInterface(iid, ppv);
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    CLSID clsid_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv)
{
    if (clsid != kTestProviderClsid && clsid != kTestQueryProviderClsid && clsid != kTestBadInitClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory(clsid);
    HRESULT hr = f->QueryInterface(iid, ppv);
    f->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_probe.liveObjects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) TestProbe* KxTestProbe() { return &g_probe; }
