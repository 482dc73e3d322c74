// IWbemContext: named VARIANT values that travel with a request to providers. One
// context may be read by several threads of the service at once, so it locks itself.
#include <mutex>
#include <vector>

#include "core/text.h"
#include "wmi/cim/internal.h"
#include "wmi/cim/model.h"

namespace kxplat::wmi {

namespace {

using internal::Guarded;

// A VARIANT owned by its holder.
struct OwnedVariant {
    VARIANT v;
    OwnedVariant() { VariantInit(&v); }
    OwnedVariant(const OwnedVariant& o) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { VariantClear(&v); }
};

struct NamedValue {
    std::u16string name;
    std::unique_ptr<OwnedVariant> value;
};

class ContextImpl final : public ComObject<IWbemContext> {
public:
    HRESULT STDMETHODCALLTYPE Clone(IWbemContext** copy) override
    {
        if (!copy)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            auto* clone = new ContextImpl();
            std::lock_guard lock(lock_);
            for (const NamedValue& nv : values_) {
                HRESULT hr = clone->Set(nv.name, nv.value->v);
                if (FAILED(hr)) {
                    clone->Release();
                    return hr;
                }
            }
            *copy = clone;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetNames(LONG, SAFEARRAY** names) override
    {
        if (!names)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(lock_);
        SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values_.size()));
        if (!psa)
            return WBEM_E_OUT_OF_MEMORY;
        for (LONG i = 0; i < static_cast<LONG>(values_.size()); ++i) {
            BSTR name = SysAllocStringLen(values_[i].name.data(), static_cast<UINT>(values_[i].name.size()));
            HRESULT hr = name ? SafeArrayPutElement(psa, &i, name) : E_OUTOFMEMORY;
            SysFreeString(name);
            if (FAILED(hr)) {
                SafeArrayDestroy(psa);
                return WBEM_E_OUT_OF_MEMORY;
            }
        }
        *names = psa;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) override
    {
        if (flags != 0)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(lock_);
        enumAt_ = 0;
        enumerating_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR* name, VARIANT* value) override
    {
        std::lock_guard lock(lock_);
        if (!enumerating_)
            return WBEM_E_UNEXPECTED;
        if (enumAt_ >= values_.size())
            return WBEM_S_NO_MORE_DATA;
        const NamedValue& nv = values_[enumAt_];
        BSTR b = nullptr;
        if (name && !(b = SysAllocStringLen(nv.name.data(), static_cast<UINT>(nv.name.size()))))
            return WBEM_E_OUT_OF_MEMORY;
        if (value) {
            VariantInit(value);
            if (FAILED(VariantCopy(value, &nv.value->v))) {
                SysFreeString(b);
                return WBEM_E_OUT_OF_MEMORY;
            }
        }
        if (name)
            *name = b;
        ++enumAt_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EndEnumeration() override
    {
        std::lock_guard lock(lock_);
        enumerating_ = false;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR name, LONG, VARIANT* value) override
    {
        if (!name || !*name || !value)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            std::lock_guard lock(lock_);
            return Set(name, *value);
        });
    }

    HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR name, LONG, VARIANT* value) override
    {
        if (!name || !value)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(lock_);
        const NamedValue* nv = Find(name);
        if (!nv)
            return WBEM_E_NOT_FOUND;
        VariantInit(value);
        return SUCCEEDED(VariantCopy(value, &nv->value->v)) ? S_OK : WBEM_E_OUT_OF_MEMORY;
    }

    HRESULT STDMETHODCALLTYPE DeleteValue(LPCWSTR name, LONG) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(lock_);
        if (const NamedValue* nv = Find(name))
            values_.erase(values_.begin() + (nv - values_.data()));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DeleteAll() override
    {
        std::lock_guard lock(lock_);
        values_.clear();
        return S_OK;
    }

private:
    const NamedValue* Find(std::u16string_view name) const
    {
        for (const NamedValue& nv : values_)
            if (kxplat::detail::EqualNoCase(nv.name, name))
                return &nv;
        return nullptr;
    }

    // Called with the lock held (or on an object no one else sees yet).
    HRESULT Set(std::u16string_view name, const VARIANT& value)
    {
        auto copy = std::make_unique<OwnedVariant>();
        if (HRESULT hr = VariantCopy(&copy->v, &value); FAILED(hr))
            return hr == E_OUTOFMEMORY ? WBEM_E_OUT_OF_MEMORY : WBEM_E_INVALID_PARAMETER;
        if (const NamedValue* nv = Find(name))
            const_cast<NamedValue*>(nv)->value = std::move(copy);
        else
            values_.push_back({std::u16string(name), std::move(copy)});
        return S_OK;
    }

    mutable std::mutex lock_;
    std::vector<NamedValue> values_;  // in the order first set
    size_t enumAt_ = 0;
    bool enumerating_ = false;
};

}  // namespace

ComPtr<IWbemContext> NewContext()
{
    try {
        return ComPtr<IWbemContext>::Adopt(new ContextImpl());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kxplat::wmi
