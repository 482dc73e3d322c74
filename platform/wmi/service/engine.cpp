// The service's life on a machine, and its operations on objects by path and by class.
#include "wmi/service/engine.h"

#include <cstdlib>

#include "core/machine.h"
#include "core/text.h"
#include "kxplat/objbase.h"
#include "wmi/path/object_path.h"
#include "wmi/repo/repository.h"
#include "wmi/service/builtin.h"
#include "wmi/service/guard.h"

namespace kxplat::wmi {
namespace {

void AtExit() { ShutdownAtExit(); }

// Per machine: the service lives as long as its machine, and as long as anyone holds one of
// its services objects; when the machine goes it is closed, which breaks the cycle between
// the service and the providers that hold its services objects.
struct EngineHolder {
    explicit EngineHolder(detail::Machine&)
    {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit(AtExit); });
    }
    ~EngineHolder() { engine->Close(); }
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
};

HRESULT Put(ObjectOut& out, const ComPtr<IWbemClassObject>& object)
{
    IWbemClassObject* raw = object.Get();
    return out.Put(&raw, 1);
}

// An absolute path names a machine and a namespace of its own: the request moves there.
HRESULT Retarget(const ObjectPath& path, Request* request)
{
    if (!path.server.empty() && !IsLocalServer(path.server))
        return WBEM_E_INVALID_OBJECT_PATH;
    if (path.namespaces.empty())
        return S_OK;
    if (!TheRepository().FindNamespace(FormatNamespace(path), &request->scope.ns))
        return WBEM_E_INVALID_NAMESPACE;
    return S_OK;
}

bool IsTextType(CIMTYPE type)
{
    return type == CIM_STRING || type == CIM_DATETIME || type == CIM_REFERENCE;
}

// The instance path of `cls` with the keys given: key names spelled as the class has them
// (an implied key is the class's only key), a key of a string property as a string. Keys in
// alphabetical order, as InstanceData::RelativePath gives them.
HRESULT CanonicalPath(const ClassDef& cls, const ObjectPath& path, std::u16string* out)
{
    ObjectPath canonical;
    canonical.className = cls.name;
    canonical.singleton = path.singleton;
    canonical.keys.reserve(path.keys.size());
    for (const PathKey& key : path.keys) {
        int index = -1;
        if (!key.name.empty()) {
            index = cls.FindProperty(key.name);
        } else if (const std::vector<int> keys = cls.Keys(); keys.size() == 1) {
            index = keys[0];
        }
        if (index < 0 || !cls.properties[static_cast<size_t>(index)].IsKey())
            return WBEM_E_INVALID_OBJECT_PATH;
        const PropertyDef& property = cls.properties[static_cast<size_t>(index)];
        if (IsTextType(property.type) && key.type != KeyType::String)
            canonical.keys.push_back(PathKey::String(property.name, key.value));
        else {
            canonical.keys.push_back(key);
            canonical.keys.back().name = property.name;
        }
    }
    *out = FormatRelative(canonical);
    return S_OK;
}

// One instance of exactly `cls` by its canonical relative path.
HRESULT InstanceByPath(const Request& request, const ClassPtr& cls, const std::u16string& relative, ObjectOut& out)
{
    if (!cls->IsDynamic()) {
        InstanceData data;
        if (HRESULT hr = TheRepository().GetInstance(request.scope.ns, relative, &data); FAILED(hr))
            return hr;
        return Put(out, NewInstanceObject(std::move(data), request.scope));
    }
    ProviderHost::Hosted hosted;
    if (HRESULT hr = request.engine->Providers().Get(request, *cls, &hosted); FAILED(hr))
        return hr;
    IWbemServices* provider = hosted.provider;
    Bstr text(relative);
    LONG delivered = 0;
    HRESULT hr = CallProvider(
        request, out, [&](IWbemObjectSink* sink) { return provider->GetObjectAsync(text, 0, request.context, sink); },
        &delivered);
    return SUCCEEDED(hr) && delivered == 0 ? WBEM_E_NOT_FOUND : hr;
}

bool IsRefusal(HRESULT hr)
{
    return hr == WBEM_E_NOT_SUPPORTED || hr == WBEM_E_PROVIDER_NOT_CAPABLE || hr == WBEM_E_QUERY_NOT_IMPLEMENTED;
}

// The instances of exactly `cls`.
HRESULT InstancesOfClass(const Request& request, const ClassPtr& cls, std::u16string_view query, ObjectOut& out)
{
    if (!cls->IsDynamic()) {
        std::vector<InstanceData> found = TheRepository().Instances(request.scope.ns, cls->name);
        std::vector<ComPtr<IWbemClassObject>> objects;
        objects.reserve(found.size());
        for (InstanceData& data : found)
            objects.push_back(NewInstanceObject(std::move(data), request.scope));
        return objects.empty() ? WBEM_S_NO_ERROR : PutAll(out, objects);
    }
    ProviderHost::Hosted hosted;
    if (HRESULT hr = request.engine->Providers().Get(request, *cls, &hosted); FAILED(hr))
        return hr;
    IWbemServices* provider = hosted.provider;
    if (hosted.querying && !query.empty()) {
        Bstr language(u"WQL"), text(query);
        LONG delivered = 0;
        HRESULT hr = CallProvider(
            request, out,
            [&](IWbemObjectSink* sink) { return provider->ExecQueryAsync(language, text, 0, request.context, sink); },
            &delivered);
        if (!IsRefusal(hr) || delivered)
            return hr;
    }
    Bstr name(cls->name);
    return CallProvider(request, out, [&](IWbemObjectSink* sink) {
        return provider->CreateInstanceEnumAsync(name, 0, request.context, sink);
    });
}

}  // namespace

Bstr::Bstr(std::u16string_view text) : p_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
{
    if (!p_)
        throw std::bad_alloc();
}

std::shared_ptr<Engine> Engine::Current()
{
    auto machine = detail::CurrentMachine();
    return machine ? machine->Service<EngineHolder>().engine : nullptr;
}

void Engine::Shutdown()
{
    if (WorkerPool::OnServiceThread())
        return;
    workers_.Stop();
    for (int n = busy_.load(); n != 0; n = busy_.load())
        busy_.wait(n);
    providers_.TakeAll().clear();
    CoFreeUnusedLibraries();
}

void Engine::Close()
{
    closed_ = true;
    Shutdown();
}

void ShutdownAtExit() { kxplat::ShutdownWmiService(); }

Request MakeRequest(std::shared_ptr<Engine> engine, std::u16string ns, IWbemContext* context)
{
    auto machine = detail::CurrentMachine();
    return Request{std::move(engine), ObjectScope{machine ? machine->Config().netbiosName : u"", std::move(ns)},
                   context};
}

bool IsLocalServer(std::u16string_view server)
{
    using detail::EqualNoCase;
    if (server == u"." || EqualNoCase(server, u"localhost"))
        return true;
    auto machine = detail::CurrentMachine();
    if (!machine)
        return false;
    const MachineConfig config = machine->Config();
    return EqualNoCase(server, config.netbiosName) || EqualNoCase(server, config.dnsHostName) ||
           (!config.dnsDomain.empty() && EqualNoCase(server, config.dnsHostName + u"." + config.dnsDomain));
}

HRESULT GetObjectOp(const Request& original, std::u16string_view text, ObjectOut& out)
{
    ObjectPath path;
    if (HRESULT hr = ParseObjectPath(text, &path); FAILED(hr))
        return hr;
    if (path.className.empty())
        return WBEM_E_INVALID_OBJECT_PATH;
    Request request = original;
    if (HRESULT hr = Retarget(path, &request); FAILED(hr))
        return hr;
    Repository& repository = TheRepository();
    ClassPtr cls = repository.FindClass(request.scope.ns, path.className);
    if (!cls)
        return WBEM_E_NOT_FOUND;
    if (!path.IsInstance())
        return Put(out, NewClassObject(cls, request.scope));
    // A path may name the instance by a superclass that declares the keys: its subclasses are
    // looked for only when the class itself has no such instance.
    auto tryClass = [&](const ClassPtr& candidate) {
        std::u16string relative;
        if (HRESULT hr = CanonicalPath(*candidate, path, &relative); FAILED(hr))
            return hr;
        return InstanceByPath(request, candidate, relative, out);
    };
    if (HRESULT hr = tryClass(cls); hr != WBEM_E_NOT_FOUND)
        return hr;
    for (const ClassPtr& sub : repository.Subclasses(request.scope.ns, cls->name, true))
        if (HRESULT hr = tryClass(sub); hr != WBEM_E_NOT_FOUND)
            return hr;
    return WBEM_E_NOT_FOUND;
}

HRESULT InstancesOf(const Request& request, const ClassPtr& cls, bool deep, std::u16string_view query,
                    ObjectOut& out)
{
    if (HRESULT hr = InstancesOfClass(request, cls, query, out); FAILED(hr) || !deep)
        return hr;
    for (const ClassPtr& sub : TheRepository().Subclasses(request.scope.ns, cls->name, true))
        if (HRESULT hr = InstancesOfClass(request, sub, query, out); FAILED(hr))
            return hr;
    return WBEM_S_NO_ERROR;
}

HRESULT EnumInstancesOp(const Request& request, std::u16string_view className, LONG flags, ObjectOut& out)
{
    ClassPtr cls = TheRepository().FindClass(request.scope.ns, className);
    if (!cls)
        return WBEM_E_INVALID_CLASS;
    return InstancesOf(request, cls, !(flags & WBEM_FLAG_SHALLOW), {}, out);
}

HRESULT EnumClassesOp(const Request& request, std::u16string_view superclass, LONG flags, ObjectOut& out)
{
    Repository& repository = TheRepository();
    const bool deep = !(flags & WBEM_FLAG_SHALLOW);
    if (!superclass.empty() && !repository.FindClass(request.scope.ns, superclass))
        return WBEM_E_INVALID_CLASS;
    std::vector<ComPtr<IWbemClassObject>> objects;
    for (const ClassPtr& cls : repository.Subclasses(request.scope.ns, superclass, deep))
        if (deep || !superclass.empty() || !cls->superclass)
            objects.push_back(NewClassObject(cls, request.scope));
    return objects.empty() ? WBEM_S_NO_ERROR : PutAll(out, objects);
}

HRESULT PutInstanceOp(const Request& request, IWbemClassObject* instance, LONG flags)
{
    const ObjectData* data = DataOf(instance);
    if (!data || data->isClass)
        return WBEM_E_INVALID_PARAMETER;
    Repository& repository = TheRepository();
    ClassPtr cls = repository.FindClass(request.scope.ns, data->cls->name);
    if (!cls)
        return WBEM_E_INVALID_CLASS;
    if (cls->IsDynamic()) {
        ProviderHost::Hosted hosted;
        if (HRESULT hr = request.engine->Providers().Get(request, *cls, &hosted); FAILED(hr))
            return hr;
        IWbemServices* provider = hosted.provider;
        NullOut none;
        return CallProvider(request, none, [&](IWbemObjectSink* sink) {
            return provider->PutInstanceAsync(instance, flags, request.context, sink);
        });
    }
    const std::u16string relative = data->instance.RelativePath();
    if (relative.empty())
        return WBEM_E_ILLEGAL_NULL;
    if (flags & (WBEM_FLAG_CREATE_ONLY | WBEM_FLAG_UPDATE_ONLY)) {
        InstanceData existing;
        const bool exists = SUCCEEDED(repository.GetInstance(request.scope.ns, relative, &existing));
        if ((flags & WBEM_FLAG_CREATE_ONLY) && exists)
            return WBEM_E_ALREADY_EXISTS;
        if ((flags & WBEM_FLAG_UPDATE_ONLY) && !exists)
            return WBEM_E_NOT_FOUND;
    }
    return repository.PutInstance(request.scope.ns, data->instance);
}

HRESULT DeleteInstanceOp(const Request& original, std::u16string_view text)
{
    ObjectPath path;
    if (HRESULT hr = ParseObjectPath(text, &path); FAILED(hr))
        return hr;
    if (!path.IsInstance())
        return WBEM_E_INVALID_PARAMETER;
    Request request = original;
    if (HRESULT hr = Retarget(path, &request); FAILED(hr))
        return hr;
    ClassPtr cls = TheRepository().FindClass(request.scope.ns, path.className);
    if (!cls)
        return WBEM_E_INVALID_CLASS;
    std::u16string relative;
    if (HRESULT hr = CanonicalPath(*cls, path, &relative); FAILED(hr))
        return hr;
    if (!cls->IsDynamic())
        return TheRepository().DeleteInstance(request.scope.ns, relative);
    ProviderHost::Hosted hosted;
    if (HRESULT hr = request.engine->Providers().Get(request, *cls, &hosted); FAILED(hr))
        return hr;
    IWbemServices* provider = hosted.provider;
    Bstr bstr(relative);
    NullOut none;
    return CallProvider(request, none, [&](IWbemObjectSink* sink) {
        return provider->DeleteInstanceAsync(bstr, 0, request.context, sink);
    });
}

}  // namespace kxplat::wmi

void kxplat::ShutdownWmiService()
{
    try {
        if (auto engine = wmi::Engine::Current())
            engine->Shutdown();
        else
            CoFreeUnusedLibraries();
    } catch (...) {
    }
}
