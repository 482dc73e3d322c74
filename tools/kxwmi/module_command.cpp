// kxwmi register|unregister: the library's self-registration, run as an installer runs it.
#include <string>

#include "client.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/simulation.h"
#include "kxplat/utf8.h"
#include "kxplat/winreg.h"

namespace kxwmi {

namespace {

// What an installer does after the library registered itself: compile the MOF it carries
// (its classes and provider registrations) into the repository.
HRESULT CompileModuleMof(HMODULE module, std::string& error)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), u"MOF");
    if (!found)
        return S_OK;
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    if (!bytes)
        return S_OK;
    const std::u16string text = kxplat::FromUtf8(std::string_view(bytes, SizeofResource(module, found)));
    return kxplat::CompileMofText(text, "KXWmiSensor.mof", u"root\\ZEL", &error);
}

// The installer's own key, made non-volatile before anything of the library runs: the
// library's volatile change-counter keys below it would otherwise create it volatile, and a
// non-volatile key (the stored Included flags) could then never be made under it.
DWORD CreateSettingsKey()
{
    HKEY key = nullptr;
    DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvellan\\WBEM", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS)
        RegCloseKey(key);
    return error;
}

}  // namespace

int ModuleCommand(bool doRegister, const std::string& what)
{
    if (doRegister)
        if (DWORD e = CreateSettingsKey())
            return Fail(what + " (creating HKLM\\SOFTWARE\\Orvellan\\WBEM)", DescribeWin32(e));
    // By its platform name: the module the loader finds beside this program.
    HMODULE module = LoadLibraryW(u"KXWmiSensor.dll");
    if (!module)
        return Fail(what + " (loading KXWmiSensor.dll)", DescribeWin32(GetLastError()));
    const char* entry = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    auto run = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
    HRESULT hr = run ? run() : HRESULT_FROM_WIN32(GetLastError());
    std::string error;
    if (SUCCEEDED(hr) && doRegister)
        hr = CompileModuleMof(module, error);

    FreeLibrary(module);
    if (FAILED(hr))
        return Fail(what, DescribeHresult(hr) + (error.empty() ? "" : ": " + error));
    return 0;
}

}  // namespace kxwmi
