// What a provider hands back, as the tests look at it: sinks that record every call, and a
// property's value as text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"
#include "kxplat/wbemcli.h"

namespace kxtest {

using Objects = std::vector<IWbemClassObject*>;
using Statuses = std::vector<std::pair<LONG, HRESULT>>;
inline const Statuses kNoStatus;
inline const Statuses kCompleted = {{WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR}};
inline const Statuses kFailedStatus = {{WBEM_STATUS_COMPLETE, WBEM_E_FAILED}};

// A VARIANT as text: null, a number, TRUE or FALSE, the string, "{a, b}".
std::string Describe(const VARIANT& v);

// A property's value as Describe writes it; "<no such property>" when Get fails.
std::string Value(IWbemClassObject* object, LPCWSTR name);

// Every call a provider makes on its sink, in order; the indicated objects are held.
class Sink final : public kxplat::ComObject<IWbemObjectSink> {
public:
    static kxplat::ComPtr<Sink> Make() { return kxplat::ComPtr<Sink>::Adopt(new Sink); }

    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override
    {
        indications.emplace_back(objects, objects + count);
        return indicateResult;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) override
    {
        statuses.emplace_back(flags, result);
        return WBEM_S_NO_ERROR;
    }

    // The objects of every Indicate call, in order.
    Objects All() const
    {
        Objects all;
        for (const auto& batch : indications)
            for (const kxplat::ComPtr<IWbemClassObject>& object : batch)
                all.push_back(object.Get());
        return all;
    }

    std::vector<std::vector<kxplat::ComPtr<IWbemClassObject>>> indications;
    Statuses statuses;
    HRESULT indicateResult = WBEM_S_NO_ERROR;
};

class InitSink final : public kxplat::ComObject<IWbemProviderInitSink> {
public:
    HRESULT STDMETHODCALLTYPE SetStatus(LONG status, LONG) override
    {
        statuses.push_back(status);
        return WBEM_S_NO_ERROR;
    }
    std::vector<LONG> statuses;
};

}  // namespace kxtest
