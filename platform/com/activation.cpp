// COM activation: built-in classes first, then the in-process server that the registry
// names. A module is loaded once and kept until CoFreeUnusedLibraries finds that its
// DllCanUnloadNow answers S_OK.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "core/fault.h"
#include "core/text.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/objbase.h"
#include "kxplat/wbemcli.h"
#include "kxplat/winreg.h"
#include "wmi/service/builtin.h"

namespace kxplat::detail {
namespace {

using CreateProc = HRESULT (*)(REFIID, void**);
using GetClassObjectProc = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowProc = HRESULT (*)();

struct Builtin {
    const CLSID& clsid;
    CreateProc create;
};
const Builtin kBuiltins[] = {
    {CLSID_WbemDefPath, wmi::CreatePathObject},
    {CLSID_WbemLocator, wmi::CreateLocatorObject},
    {CLSID_WbemAdministrativeLocator, wmi::CreateLocatorObject},
    {CLSID_WbemContext, wmi::CreateContextObject},
};

CreateProc BuiltinCreator(REFCLSID clsid)
{
    for (const Builtin& b : kBuiltins)
        if (b.clsid == clsid)
            return b.create;
    return nullptr;
}

class BuiltinFactory final : public ComObject<IClassFactory> {
public:
    explicit BuiltinFactory(CreateProc create) : create_(create) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : create_(iid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    CreateProc create_;
};

struct LoadedModule {
    std::u16string file;  // as the registry names it
    HMODULE module;
    GetClassObjectProc getClassObject;
    CanUnloadNowProc canUnloadNow;  // null: the module stays
};

// Recursive: a module's code run under it (DllGetClassObject, a factory's CreateInstance,
// DllCanUnloadNow, static destructors at unload) may activate further classes.
struct Modules {
    std::recursive_mutex lock;
    std::vector<LoadedModule> loaded;
};

Modules& TheModules()
{
    static Modules* modules = new Modules;  // never destroyed: it outlives every module's statics
    return *modules;
}

void AtExit() { wmi::ShutdownAtExit(); }

thread_local int t_comInitialized = 0;

// The default value of HKCR\CLSID\{clsid}\InprocServer32.
HRESULT InprocServerOf(REFCLSID clsid, std::u16string* file)
{
    OLECHAR text[40];
    StringFromGUID2(clsid, text, 40);
    std::u16string keyName = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        file->assign(size / sizeof(char16_t), u'\0');
        status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(file->data()), &size);
        file->resize(std::min<size_t>(file->size(), size / sizeof(char16_t)));
        while (!file->empty() && file->back() == u'\0')
            file->pop_back();
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS && !file->empty() ? S_OK : REGDB_E_CLASSNOTREG;
}

// The module serving a registered class, loaded on first use. Called under the modules' lock.
HRESULT ModuleOf(REFCLSID clsid, LoadedModule** out)
{
    std::u16string file;
    if (HRESULT hr = InprocServerOf(clsid, &file); FAILED(hr))
        return hr;
    Modules& modules = TheModules();
    for (LoadedModule& m : modules.loaded)
        if (EqualNoCase(m.file, file)) {
            *out = &m;
            return S_OK;
        }
    HMODULE module = LoadLibraryW(file.c_str());
    if (!module)
        return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<GetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    if (!get) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<CanUnloadNowProc>(GetProcAddress(module, "DllCanUnloadNow"));
    modules.loaded.push_back({std::move(file), module, get, canUnload});
    // Registered after the module's own static objects, so it runs before they are destroyed.
    std::atexit(AtExit);
    *out = &modules.loaded.back();
    return S_OK;
}

bool InprocContext(DWORD clsContext) { return (clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) != 0; }

HRESULT GetClassObject(REFCLSID clsid, DWORD clsContext, REFIID iid, LPVOID* ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!InprocContext(clsContext))
        return REGDB_E_CLASSNOTREG;
    if (CreateProc create = BuiltinCreator(clsid)) {
        auto* factory = new BuiltinFactory(create);
        HRESULT hr = factory->QueryInterface(iid, ppv);
        factory->Release();
        return hr;
    }
    std::lock_guard lock(TheModules().lock);
    LoadedModule* module = nullptr;
    if (HRESULT hr = ModuleOf(clsid, &module); FAILED(hr))
        return hr;
    return module->getClassObject(clsid, iid, ppv);
}

HRESULT CreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!InprocContext(clsContext))
        return REGDB_E_CLASSNOTREG;
    if (CreateProc create = BuiltinCreator(clsid))
        return outer ? CLASS_E_NOAGGREGATION : create(iid, ppv);
    // The lock is held until the factory is released, so that the module cannot be freed
    // between handing out its factory and building the object.
    std::lock_guard lock(TheModules().lock);
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(clsid, clsContext, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, ppv);
    factory->Release();
    return hr;
}

}  // namespace
}  // namespace kxplat::detail

using namespace kxplat::detail;

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return t_comInitialized++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_comInitialized > 0)
        --t_comInitialized;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO*, REFIID iid, LPVOID* ppv)
{
    DWORD e;
    if (InjectedFault("CoGetClassObject", &e)) {
        if (ppv)
            *ppv = nullptr;
        return static_cast<HRESULT>(e);
    }
    return ComBoundary([&] { return GetClassObject(clsid, clsContext, iid, ppv); });
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* ppv)
{
    DWORD e;
    if (InjectedFault("CoCreateInstance", &e)) {
        if (ppv)
            *ppv = nullptr;
        return static_cast<HRESULT>(e);
    }
    return ComBoundary([&] { return CreateInstance(clsid, outer, clsContext, iid, ppv); });
}

void CoFreeUnusedLibraries()
{
    Modules& modules = TheModules();
    std::lock_guard lock(modules.lock);
    for (size_t i = 0; i < modules.loaded.size();) {
        LoadedModule& m = modules.loaded[i];
        if (!m.canUnloadNow || m.canUnloadNow() != S_OK) {
            ++i;
            continue;
        }
        HMODULE module = m.module;
        modules.loaded.erase(modules.loaded.begin() + static_cast<std::ptrdiff_t>(i));
        FreeLibrary(module);
    }
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }
