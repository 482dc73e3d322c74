// What a WMI client sees of the library's classes, as text that a test compares:
// enumerations and retrievals through a client connection, and provider objects of the
// loaded library called as the service calls them.
#pragma once

#include <string>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"
#include "wmi_sinks.h"

namespace kxtest {

using Instances = std::vector<kxplat::ComPtr<IWbemClassObject>>;

// The values of `names` as Value writes them, joined by " | ".
std::string Values(IWbemClassObject* object, const std::vector<const char16_t*>& names);

// Every instance of a class through the client connection; `hr` takes the result
// (WBEM_S_NO_ERROR when the enumeration completed).
Instances ClientEnum(IWbemServices* services, const std::u16string& className, HRESULT* hr);

// How many instances of a class an enumeration through the client connection gives, each
// released as it comes (what a benchmark measures); -1 when the enumeration fails.
int CountInstances(IWbemServices* services, const char16_t* className);

// The count once the class's list has settled: its first collection comes before it reads
// its counter, so the second collects again even when the counter stands; from the third
// on an unchanged counter keeps the list.
int SettledCount(IWbemServices* services, const char16_t* className);

kxplat::ComPtr<IWbemClassObject> ClientGet(IWbemServices* services, const std::u16string& path, HRESULT* hr);

// The computer's DNS name, as the library names it in its paths.
std::u16string ComputerName();

// A provider object of the library's class, made by its class object and initialised with
// the namespace `ns`, as the service does; null (and a test failure) when that fails. The
// library stays loaded while the object lives.
kxplat::ComPtr<IWbemServices> NewProvider(const CLSID& clsid, IWbemServices* ns);

// One enumeration or retrieval on a provider object: the result and the instances
// indicated.
struct ProviderAnswer {
    HRESULT hr = E_UNEXPECTED;
    Objects objects;  // held by `sink`
    kxplat::ComPtr<Sink> sink;
};
ProviderAnswer ProviderEnum(IWbemServices* provider, const std::u16string& className);
ProviderAnswer ProviderGet(IWbemServices* provider, const std::u16string& path);

}  // namespace kxtest
