// The locator (CLSID_WbemLocator, CLSID_WbemAdministrativeLocator): ConnectServer gives the
// services object of a namespace of this machine's service; and the context class.
#include <string>

#include "wmi/repo/repository.h"
#include "wmi/service/builtin.h"
#include "wmi/service/engine.h"
#include "wmi/service/guard.h"

namespace kxplat::wmi {
namespace {

class Locator final : public ComObject<IWbemLocator> {
public:
    // "root\ZEL", "\\.\root\ZEL", "\\SERVER\root\ZEL" or with forward slashes; the namespace's
    // name ignores case.
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG,
                                            const BSTR, IWbemContext*, IWbemServices** services) override
    {
        if (services)
            *services = nullptr;
        HRESULT hr;
        if (Faulted("IWbemLocator::ConnectServer", &hr))
            return hr;
        if (!services)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            std::u16string name = resource ? std::u16string(resource, SysStringLen(resource)) : u"";
            if (name.find(u'\0') != std::u16string::npos)
                return WBEM_E_INVALID_NAMESPACE;  // no namespace has a NUL in its name
            for (char16_t& c : name)
                if (c == u'/')
                    c = u'\\';
            if (name.starts_with(u"\\\\")) {
                size_t end = name.find(u'\\', 2);
                if (end == std::u16string::npos)
                    return WBEM_E_INVALID_NAMESPACE;
                if (!IsLocalServer(std::u16string_view(name).substr(2, end - 2)))
                    return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
                name.erase(0, end + 1);
            }
            std::shared_ptr<Engine> engine = Engine::Current();
            if (!engine)
                return WBEM_E_TRANSPORT_FAILURE;  // no machine, so no service to reach
            if (engine->Closed())
                return WBEM_E_SHUTTING_DOWN;
            std::u16string spelled;
            if (name.empty())
                return WBEM_E_INVALID_NAMESPACE;
            if (HRESULT found = TheRepository().LookupNamespace(name, &spelled); FAILED(found))
                return found;  // no such namespace, or a store that cannot be read now
            *services = NewServices(std::move(engine), std::move(spelled)).Detach();
            return WBEM_S_NO_ERROR;
        });
    }
};

template <class T>
HRESULT Hand(ComPtr<T> object, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return object ? object->QueryInterface(iid, ppv) : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CreateLocatorObject(REFIID iid, void** ppv)
{
    return Guarded([&] { return Hand(ComPtr<IWbemLocator>::Adopt(new Locator), iid, ppv); });
}

HRESULT CreateContextObject(REFIID iid, void** ppv)
{
    return Guarded([&] { return Hand(NewContext(), iid, ppv); });
}

}  // namespace kxplat::wmi
