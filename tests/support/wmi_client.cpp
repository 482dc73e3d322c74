#include "wmi_client.h"

#include <gtest/gtest.h>

#include "kxplat/libloaderapi.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/utf8.h"

namespace kxtest {

namespace {

using kxplat::ComPtr;

ProviderAnswer Answer(HRESULT hr, const kxplat::ComPtr<Sink>& sink)
{
    return {hr, sink->All(), sink};
}

}  // namespace

std::string Values(IWbemClassObject* object, const std::vector<const char16_t*>& names)
{
    std::string text;
    for (const char16_t* name : names)
        text += (text.empty() ? "" : " | ") + Value(object, name);
    return text;
}

Instances ClientEnum(IWbemServices* services, const std::u16string& className, HRESULT* hr)
{
    Instances objects;
    ComPtr<IEnumWbemClassObject> results;
    BSTR name = SysAllocString(className.c_str());
    HRESULT result = services->CreateInstanceEnum(name, WBEM_FLAG_FORWARD_ONLY, nullptr, &results);
    SysFreeString(name);
    while (SUCCEEDED(result) && results) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        result = results->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &returned);
        if (returned == 0)
            break;
        objects.push_back(ComPtr<IWbemClassObject>::Adopt(object));
    }
    *hr = result == WBEM_S_FALSE ? WBEM_S_NO_ERROR : result;
    return objects;
}

kxplat::ComPtr<IWbemClassObject> ClientGet(IWbemServices* services, const std::u16string& path, HRESULT* hr)
{
    ComPtr<IWbemClassObject> object;
    BSTR text = SysAllocString(path.c_str());
    *hr = services->GetObject(text, 0, nullptr, &object, nullptr);
    SysFreeString(text);
    return object;
}

std::u16string ComputerName()
{
    WCHAR name[256];
    DWORD size = 256;
    EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
    return std::u16string(name, size);
}

kxplat::ComPtr<IWbemServices> NewProvider(const CLSID& clsid, IWbemServices* ns)
{
    ComPtr<IWbemServices> provider;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemServices,
                                reinterpret_cast<void**>(&provider)))) {
        ADD_FAILURE() << "no provider object";
        return nullptr;
    }
    ComPtr<IWbemProviderInit> init;
    auto sink = ComPtr<InitSink>::Adopt(new InitSink);
    std::u16string name = u"root\\ZEL";
    if (FAILED(provider.As(init)) || FAILED(init->Initialize(nullptr, 0, name.data(), nullptr, ns, nullptr, sink)) ||
        sink->statuses != std::vector<LONG>{WBEM_S_INITIALIZED}) {
        ADD_FAILURE() << "the provider object was not initialised";
        return nullptr;
    }
    return provider;
}

ProviderAnswer ProviderEnum(IWbemServices* provider, const std::u16string& className)
{
    ComPtr<Sink> sink = Sink::Make();
    BSTR name = SysAllocString(className.c_str());
    HRESULT hr = provider->CreateInstanceEnumAsync(name, 0, nullptr, sink);
    SysFreeString(name);
    return Answer(hr, sink);
}

ProviderAnswer ProviderGet(IWbemServices* provider, const std::u16string& path)
{
    ComPtr<Sink> sink = Sink::Make();
    BSTR text = SysAllocString(path.c_str());
    HRESULT hr = provider->GetObjectAsync(text, 0, nullptr, sink);
    SysFreeString(text);
    return Answer(hr, sink);
}

int CountInstances(IWbemServices* services, const char16_t* className)
{
    BSTR name = SysAllocString(className);
    kxplat::ComPtr<IEnumWbemClassObject> objects;
    HRESULT hr =
        services->CreateInstanceEnum(name, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, &objects);
    SysFreeString(name);
    int count = 0;
    while (hr == S_OK) {
        IWbemClassObject* batch[16] = {};
        ULONG got = 0;
        hr = objects->Next(static_cast<LONG>(WBEM_INFINITE), 16, batch, &got);
        for (ULONG i = 0; i < got; ++i)
            batch[i]->Release();
        count += static_cast<int>(got);
    }
    return hr == WBEM_S_FALSE ? count : -1;
}

int SettledCount(IWbemServices* services, const char16_t* className)
{
    for (int i = 0; i < 2; ++i)
        CountInstances(services, className);
    return CountInstances(services, className);
}

}  // namespace kxtest
