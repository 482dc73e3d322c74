// The module object's life and the library's five exports.
#include "module.h"

#include "common_log.h"

CKXWmiSensorModule::CKXWmiSensorModule() noexcept
{
    // The library loads without its log: lines that cannot be written are lost.
    g_CommonLog.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL");
    KxLogInformation(u"CKXWmiSensorModule::CKXWmiSensorModule", u"DLL is loaded.");
}

CKXWmiSensorModule::~CKXWmiSensorModule()
{
    KxLogInformation(u"CKXWmiSensorModule::~CKXWmiSensorModule", u"DLL is unloaded.");
}

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

KX_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    return _AtlModule.DllMain(reason, reserved);
}

KX_EXPORT HRESULT DllCanUnloadNow()
{
    return _AtlModule.DllCanUnloadNow();
}

KX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

KX_EXPORT HRESULT DllRegisterServer()
{
    return _AtlModule.DllRegisterServer();
}

KX_EXPORT HRESULT DllUnregisterServer()
{
    return _AtlModule.DllUnregisterServer();
}
