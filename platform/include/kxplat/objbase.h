// COM activation: the apartment calls and creating objects by class identifier. The
// platform's own classes (the WMI locators, the object-path parser, the WMI context) are
// built in; every other class is found as on the platform, through the module that
// HKCR\CLSID\{clsid}\InprocServer32 names, loaded once and asked through its exported
//     extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, LPVOID*);
//     extern "C" HRESULT DllCanUnloadNow();
#pragma once

#include "com.h"

typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct COSERVERINFO;

// Accepted on every thread: S_OK for a thread's first call, S_FALSE for the ones after it.
// Nothing requires them; every thread may activate objects.
KXPLAT_API HRESULT CoInitialize(LPVOID reserved);
KXPLAT_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
KXPLAT_API void CoUninitialize();

// The class object of `clsid`. Only in-process servers exist: a context without
// CLSCTX_INPROC_SERVER (or _HANDLER) gives REGDB_E_CLASSNOTREG; so do a class that is not
// built in and has no InprocServer32 key. CO_E_DLLNOTFOUND: the module named there cannot
// be loaded; CO_E_ERRORINDLL: it has no DllGetClassObject.
KXPLAT_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID iid,
                                    LPVOID* ppv);
// The class object's CreateInstance: errors as CoGetClassObject, then the factory's own.
KXPLAT_API HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* ppv);
// Asks each loaded module's DllCanUnloadNow and frees the modules that answer S_OK.
KXPLAT_API void CoFreeUnusedLibraries();
KXPLAT_API void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

namespace kxplat {

// Stops the WMI service of the current machine: waits for the requests under way, releases
// every provider object it holds and then frees the modules that can be unloaded
// (CoFreeUnusedLibraries). The next request starts the service again. It also runs at
// process exit, before the loaded modules' static objects are destroyed. A call from
// inside a request of the service (a provider) is ignored.
KXPLAT_API void ShutdownWmiService();

}  // namespace kxplat
