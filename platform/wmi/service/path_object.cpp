// The object-path parser object (CLSID_WbemDefPath): IWbemPath and its key list over the
// one path parser and formatter of wmi/path. Text goes out under WMI's buffer rules: sizes
// count characters with the terminator; a null buffer asks for the size; a buffer too
// small gives WBEM_E_BUFFER_TOO_SMALL with the size needed.
#include <string>

#include "core/text.h"
#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"
#include "wmi/path/object_path.h"
#include "wmi/service/builtin.h"
#include "wmi/service/guard.h"

namespace kxplat::wmi {
namespace {

HRESULT CopyOut(std::u16string_view text, ULONG* length, LPWSTR buffer)
{
    if (!length)
        return WBEM_E_INVALID_PARAMETER;
    const ULONG needed = static_cast<ULONG>(text.size() + 1);
    if (buffer && *length < needed) {
        *length = needed;
        return WBEM_E_BUFFER_TOO_SMALL;
    }
    *length = needed;
    if (buffer) {
        text.copy(buffer, text.size());
        buffer[text.size()] = u'\0';
    }
    return S_OK;
}

HRESULT KeyToVariant(const PathKey& key, VARIANT* out)
{
    VariantInit(out);
    switch (key.type) {
    case KeyType::SInt32:
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(key.number);
        return S_OK;
    case KeyType::Boolean:
        out->vt = VT_BOOL;
        out->boolVal = key.number ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default:  // strings, and 64-bit numbers as WMI carries them: decimal text
        out->bstrVal = SysAllocStringLen(key.value.data(), static_cast<UINT>(key.value.size()));
        if (!out->bstrVal)
            return WBEM_E_OUT_OF_MEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
}

HRESULT KeyFromVariant(std::u16string name, const VARIANT& value, PathKey* out)
{
    switch (value.vt) {
    case VT_BSTR:
        *out = PathKey::String(std::move(name), value.bstrVal ? std::u16string(value.bstrVal) : std::u16string());
        return S_OK;
    case VT_I2:
        *out = PathKey::Integer(std::move(name), value.iVal);
        return S_OK;
    case VT_I4:
        *out = PathKey::Integer(std::move(name), value.lVal);
        return S_OK;
    case VT_UI1:
        *out = PathKey::Integer(std::move(name), value.bVal);
        return S_OK;
    case VT_BOOL:
        *out = PathKey::Boolean(std::move(name), value.boolVal != VARIANT_FALSE);
        return S_OK;
    default:
        return WBEM_E_INVALID_PARAMETER;
    }
}

class PathObject final : public ComObject<IWbemPath> {
public:
    ObjectPath path;

    HRESULT STDMETHODCALLTYPE SetText(ULONG mode, LPCWSTR text) override
    {
        HRESULT hr;
        if (Faulted("IWbemPath::SetText", &hr))
            return hr;
        if (!text || !(mode & (WBEMPATH_CREATE_ACCEPT_RELATIVE | WBEMPATH_CREATE_ACCEPT_ABSOLUTE |
                                WBEMPATH_CREATE_ACCEPT_ALL)))
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            ObjectPath parsed;
            HRESULT hr = ParseObjectPath(text, &parsed);
            if (hr == WBEM_E_INVALID_OBJECT_PATH)
                return WBEM_E_INVALID_PARAMETER;
            if (FAILED(hr))
                return hr;
            const bool relativeOnly = !(mode & (WBEMPATH_CREATE_ACCEPT_ABSOLUTE | WBEMPATH_CREATE_ACCEPT_ALL));
            if (relativeOnly && !parsed.server.empty())
                return WBEM_E_INVALID_PARAMETER;
            if ((mode & WBEMPATH_TREAT_SINGLE_IDENT_AS_NS) && parsed.server.empty() && parsed.namespaces.empty() &&
                !parsed.className.empty() && !parsed.IsInstance()) {
                parsed.namespaces.push_back(std::move(parsed.className));
                parsed.className.clear();
            }
            path = std::move(parsed);
            original_ = text;
            native_ = true;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetText(LONG flags, ULONG* length, LPWSTR text) override
    {
        return Guarded([&] {
            std::u16string out;
            ObjectPath part = path;
            if (flags & WBEMPATH_GET_ORIGINAL) {
                out = native_ ? original_ : FormatPath(path);
            } else if (flags & WBEMPATH_GET_RELATIVE_ONLY) {
                out = FormatRelative(path);
            } else if (flags & WBEMPATH_GET_NAMESPACE_ONLY) {
                out = FormatNamespace(path);
            } else if (flags & WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY) {
                part.className.clear();
                part.keys.clear();
                part.singleton = false;
                out = FormatPath(part);
            } else {
                if (!(flags & WBEMPATH_GET_SERVER_TOO))
                    part.server.clear();
                out = FormatPath(part);
            }
            return CopyOut(out, length, text);
        });
    }

    HRESULT STDMETHODCALLTYPE GetInfo(ULONG requested, ULONGLONG* response) override
    {
        if (requested != 0 || !response)
            return WBEM_E_INVALID_PARAMETER;
        *response = PathInfo(path) | (native_ ? WBEMPATH_INFO_NATIVE_PATH : 0);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetServer(LPCWSTR name) override
    {
        return Guarded([&] {
            path.server = name ? name : u"";
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetServer(ULONG* length, LPWSTR name) override
    {
        if (path.server.empty())
            return length ? WBEM_E_NOT_AVAILABLE : WBEM_E_INVALID_PARAMETER;
        return CopyOut(path.server, length, name);
    }

    HRESULT STDMETHODCALLTYPE GetNamespaceCount(ULONG* count) override
    {
        if (!count)
            return WBEM_E_INVALID_PARAMETER;
        *count = static_cast<ULONG>(path.namespaces.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetNamespaceAt(ULONG index, LPCWSTR name) override
    {
        if (!name || index > path.namespaces.size())
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            path.namespaces.insert(path.namespaces.begin() + index, name);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetNamespaceAt(ULONG index, ULONG* length, LPWSTR name) override
    {
        if (index >= path.namespaces.size())
            return WBEM_E_INVALID_PARAMETER;
        return CopyOut(path.namespaces[index], length, name);
    }
    HRESULT STDMETHODCALLTYPE RemoveNamespaceAt(ULONG index) override
    {
        if (index >= path.namespaces.size())
            return WBEM_E_INVALID_PARAMETER;
        path.namespaces.erase(path.namespaces.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllNamespaces() override
    {
        path.namespaces.clear();
        return S_OK;
    }

    // WMI paths have no scopes.
    HRESULT STDMETHODCALLTYPE GetScopeCount(ULONG* count) override
    {
        if (!count)
            return WBEM_E_INVALID_PARAMETER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetScope(ULONG, LPWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetScopeFromText(ULONG, LPWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetScope(ULONG, ULONG*, LPWSTR, IWbemPathKeyList**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetScopeAsText(ULONG, ULONG*, LPWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE RemoveScope(ULONG) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE RemoveAllScopes() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetClassName(LPCWSTR name) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            path.className = name;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetClassName(ULONG* length, LPWSTR name) override
    {
        if (path.className.empty())
            return length ? WBEM_E_INVALID_CLASS : WBEM_E_INVALID_PARAMETER;
        return CopyOut(path.className, length, name);
    }

    HRESULT STDMETHODCALLTYPE GetKeyList(IWbemPathKeyList** list) override;

    HRESULT STDMETHODCALLTYPE CreateClassPart(LONG, LPCWSTR name) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            path.className = name;
            path.keys.clear();
            path.singleton = false;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE DeleteClassPart(LONG) override
    {
        path.className.clear();
        path.keys.clear();
        path.singleton = false;
        return S_OK;
    }

    // The four tests answer TRUE or FALSE.
    HRESULT STDMETHODCALLTYPE IsRelative(LPWSTR machine, LPWSTR ns) override
    {
        return IsLocal(machine) && SameNamespace(ns, false) ? TRUE : FALSE;
    }
    HRESULT STDMETHODCALLTYPE IsRelativeOrChild(LPWSTR machine, LPWSTR ns, LONG) override
    {
        return IsLocal(machine) && SameNamespace(ns, true) ? TRUE : FALSE;
    }
    HRESULT STDMETHODCALLTYPE IsLocal(LPCWSTR machine) override
    {
        return path.server.empty() || path.server == u"." || (machine && detail::EqualNoCase(path.server, machine))
                   ? TRUE
                   : FALSE;
    }
    HRESULT STDMETHODCALLTYPE IsSameClassName(LPCWSTR name) override
    {
        return name && detail::EqualNoCase(path.className, name) ? TRUE : FALSE;
    }

private:
    bool SameNamespace(LPCWSTR ns, bool orChild) const
    {
        if (!ns)
            return false;
        try {
            std::u16string mine = FormatNamespace(path);
            std::u16string_view other = ns;
            if (orChild && mine.size() > other.size() && mine[other.size()] == u'\\')
                mine.resize(other.size());
            return detail::EqualNoCase(mine, other);
        } catch (...) {
            return false;
        }
    }

    std::u16string original_;
    bool native_ = false;
};

// The keys of a path object, live: changes show in the path and the other way round.
class KeyList final : public ComObject<IWbemPathKeyList> {
public:
    explicit KeyList(PathObject* owner) : owner_(owner) {}

    HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override
    {
        HRESULT hr;
        if (Faulted("IWbemPathKeyList::GetCount", &hr))
            return hr;
        if (!count)
            return WBEM_E_INVALID_PARAMETER;
        *count = static_cast<ULONG>(Keys().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetKey(LPCWSTR, ULONG, ULONG, LPVOID) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetKey2(LPCWSTR name, ULONG, ULONG, VARIANT* value) override
    {
        if (!value)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            PathKey key;
            if (HRESULT hr = KeyFromVariant(name ? name : u"", *value, &key); FAILED(hr))
                return hr;
            auto& keys = Keys();
            for (PathKey& k : keys)
                if (detail::EqualNoCase(k.name, key.name)) {
                    k = std::move(key);
                    return S_OK;
                }
            keys.push_back(std::move(key));
            owner_->path.singleton = false;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetKey(ULONG, ULONG, ULONG*, LPWSTR, ULONG*, LPVOID, ULONG*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE GetKey2(ULONG index, ULONG, ULONG* nameLength, LPWSTR name, VARIANT* value,
                                      ULONG* cimType) override
    {
        HRESULT hr;
        if (Faulted("IWbemPathKeyList::GetKey2", &hr))
            return hr;
        const auto& keys = Keys();
        if (index >= keys.size() || !nameLength)
            return WBEM_E_INVALID_PARAMETER;
        const PathKey& key = keys[index];
        if (hr = CopyOut(key.name, nameLength, name); FAILED(hr))
            return hr;
        if (value && FAILED(hr = KeyToVariant(key, value)))
            return hr;
        if (cimType)
            *cimType = static_cast<ULONG>(key.type);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RemoveKey(LPCWSTR name, ULONG) override
    {
        auto& keys = Keys();
        std::u16string_view wanted = name ? name : u"";
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (detail::EqualNoCase(it->name, wanted)) {
                keys.erase(it);
                return S_OK;
            }
        return WBEM_E_INVALID_PARAMETER;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllKeys(ULONG) override
    {
        Keys().clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MakeSingleton(BOOLEAN set) override
    {
        owner_->path.singleton = set != 0;
        if (set)
            Keys().clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInfo(ULONG, ULONGLONG* response) override
    {
        if (!response)
            return WBEM_E_INVALID_PARAMETER;
        *response = PathInfo(owner_->path) &
                    (WBEMPATH_INFO_IS_COMPOUND | WBEMPATH_INFO_HAS_IMPLIED_KEY | WBEMPATH_INFO_CONTAINS_SINGLETON |
                     WBEMPATH_INFO_IS_SINGLETON);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetText(LONG, ULONG* length, LPWSTR text) override
    {
        return Guarded([&] { return CopyOut(FormatKeys(owner_->path), length, text); });
    }

private:
    std::vector<PathKey>& Keys() { return owner_->path.keys; }

    ComPtr<PathObject> owner_;
};

HRESULT PathObject::GetKeyList(IWbemPathKeyList** list)
{
    HRESULT hr;
    if (!list)
        return WBEM_E_INVALID_PARAMETER;
    *list = nullptr;
    if (Faulted("IWbemPath::GetKeyList", &hr))
        return hr;
    if (path.className.empty())
        return WBEM_E_NOT_AVAILABLE;
    return Guarded([&] {
        *list = new KeyList(this);
        return S_OK;
    });
}

}  // namespace

HRESULT CreatePathObject(REFIID iid, void** ppv)
{
    return Guarded([&] {
        auto* object = new PathObject;
        HRESULT hr = object->QueryInterface(iid, ppv);
        object->Release();
        return hr;
    });
}

}  // namespace kxplat::wmi
