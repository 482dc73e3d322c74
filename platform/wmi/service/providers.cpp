// Provider hosting: a dynamic class's Provider qualifier names a __Win32Provider instance of
// its namespace, whose CLSID is activated and initialised as WMI does, once per class.
#include <optional>

#include "core/text.h"
#include "kxplat/objbase.h"
#include "wmi/path/object_path.h"
#include "wmi/repo/repository.h"
#include "wmi/service/engine.h"
#include "wmi/service/guard.h"

namespace kxplat::wmi {
namespace {

class InitSink final : public ComObject<IWbemProviderInitSink> {
public:
    HRESULT STDMETHODCALLTYPE SetStatus(LONG status, LONG) override
    {
        done.Set(status);
        return WBEM_S_NO_ERROR;
    }
    Completion done;
};

std::optional<CimValue> ValueOf(const InstanceData& instance, std::u16string_view name)
{
    int index = instance.cls->FindProperty(name);
    if (index < 0 || instance.IsNull(static_cast<size_t>(index)))
        return std::nullopt;
    return instance.Value(static_cast<size_t>(index));
}

// Whether a registration's Provider reference names the provider `name`.
bool NamesProvider(const std::optional<CimValue>& reference, std::u16string_view name)
{
    ObjectPath path;
    if (!reference || FAILED(ParseObjectPath(reference->text, &path)))
        return false;
    const PathKey* key = FindKey(path, u"Name");
    if (!key && path.keys.size() == 1 && path.keys[0].name.empty())
        key = &path.keys[0];
    return key && detail::EqualNoCase(key->value, name);
}

// The instances of `cls` that may name the provider `name` by their key: a provider by its
// Name, a registration by its Provider reference. An instance's relative path holds its key's
// text with only `"` and `\` escaped, and a reference spells a name other than as itself only
// through the escapes `\\`, `\"` and `\'` or as a negative number ("-07" is -7): any other
// name is in the path of every instance that names it, so only those are read.
std::vector<InstanceData> Candidates(Repository& repository, std::u16string_view ns, std::u16string_view cls,
                                     std::u16string_view name)
{
    if (name.find_first_of(u"\\\"'") != std::u16string_view::npos || name.starts_with(u'-'))
        return repository.Instances(ns, cls);
    return repository.InstancesWithPath(ns, cls, name);
}

HRESULT FindRegistration(std::u16string_view ns, std::u16string_view name, CLSID* clsid, bool* querying)
{
    Repository& repository = TheRepository();
    bool found = false;
    for (const InstanceData& provider : Candidates(repository, ns, u"__Win32Provider", name)) {
        std::optional<CimValue> providerName = ValueOf(provider, u"Name");
        if (!providerName || !detail::EqualNoCase(providerName->text, name))
            continue;
        std::optional<CimValue> id = ValueOf(provider, u"CLSID");
        if (!id || FAILED(CLSIDFromString(id->text.c_str(), clsid)))
            return WBEM_E_INVALID_PROVIDER_REGISTRATION;
        found = true;
        break;
    }
    if (!found)
        return WBEM_E_PROVIDER_NOT_FOUND;
    // A registration that lists query support levels ("WQL:UnarySelect", ...) gets queries.
    *querying = false;
    for (const InstanceData& registration : Candidates(repository, ns, u"__InstanceProviderRegistration", name))
        if (NamesProvider(ValueOf(registration, u"Provider"), name)) {
            std::optional<CimValue> levels = ValueOf(registration, u"QuerySupportLevels");
            *querying = levels && !levels->elements.empty();
        }
    return S_OK;
}

// CoCreateInstance, then IWbemProviderInit::Initialize with an init sink whose
// SetStatus(WBEM_S_INITIALIZED) is waited for, then IWbemServices.
HRESULT Activate(const Request& request, const ClassDef& cls, ProviderHost::Hosted* out)
{
    const std::u16string name = cls.Provider();
    if (name.empty())
        return WBEM_E_PROVIDER_NOT_FOUND;
    CLSID clsid;
    if (HRESULT hr = FindRegistration(request.scope.ns, name, &clsid, &out->querying); FAILED(hr))
        return hr;
    ComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object))))
        return WBEM_E_PROVIDER_LOAD_FAILURE;
    ComPtr<IWbemProviderInit> init;
    if (SUCCEEDED(object.As(init))) {
        auto sink = ComPtr<InitSink>::Adopt(new InitSink);
        ComPtr<IWbemContext> context = request.context ? request.context : NewContext();
        ComPtr<IWbemServices> services = NewServices(request.engine, request.scope.ns);
        std::u16string ns = request.scope.ns;  // Initialize takes a writable string
        HRESULT hr;
        {
            ServiceThreadScope inProvider;
            hr = init->Initialize(nullptr, 0, ns.data(), nullptr, services, context, sink);
        }
        if (FAILED(hr) || FAILED(sink->done.Wait()))
            return WBEM_E_PROVIDER_LOAD_FAILURE;
    }
    return SUCCEEDED(object.As(out->provider)) ? S_OK : WBEM_E_PROVIDER_LOAD_FAILURE;
}

}  // namespace

HRESULT ProviderHost::Get(const Request& request, const ClassDef& cls, Hosted* out)
{
    const std::u16string key = detail::UpperCase(request.scope.ns + u":" + cls.name);
    {
        // The first asker activates the provider outside the lock; the others wait for it.
        std::unique_lock lock(lock_);
        for (;;) {
            Entry& entry = entries_[key];
            if (entry.state == Entry::State::Ready) {
                *out = entry.hosted;
                return S_OK;
            }
            if (entry.state == Entry::State::Empty) {
                entry.state = Entry::State::Loading;
                entry.loader = std::this_thread::get_id();
                break;
            }
            if (entry.loader == std::this_thread::get_id())
                return WBEM_E_PROVIDER_LOAD_FAILURE;  // its own initialisation asks for it
            loaded_.wait(lock);
        }
    }
    Hosted made;
    HRESULT hr = Guarded([&] { return Activate(request, cls, &made); });
    std::lock_guard lock(lock_);
    Entry& entry = entries_[key];  // still there: TakeAll leaves entries being loaded
    if (SUCCEEDED(hr)) {
        entry.state = Entry::State::Ready;
        entry.hosted = made;
        *out = std::move(made);
    } else {
        entry = Entry{};  // the next request tries again
    }
    loaded_.notify_all();
    return hr;
}

std::vector<ComPtr<IWbemServices>> ProviderHost::TakeAll()
{
    std::vector<ComPtr<IWbemServices>> taken;
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.state == Entry::State::Ready) {
            taken.push_back(std::move(it->second.hosted.provider));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace kxplat::wmi
