#include "system_machine.h"

#include <gtest/gtest.h>

#include "kxplat/libloaderapi.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/utf8.h"
#include "kxplat/winreg.h"

namespace kxtest {

namespace {

constexpr LPCWSTR kCounterKey = u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";

}  // namespace

std::string InstallLibrary()
{
    // As the installer: its key is non-volatile before any volatile counter key below it.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvellan\\WBEM", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return "the installer's key cannot be created";
    RegCloseKey(key);
    HMODULE module = LoadLibraryW(u"KXWmiSensor.dll");
    if (!module)
        return "KXWmiSensor.dll cannot be loaded";
    std::string error;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = registerServer ? registerServer() : E_FAIL;
    if (FAILED(hr))
        error = "DllRegisterServer failed";
    HRSRC found = error.empty() ? FindResourceW(module, MAKEINTRESOURCEW(1), u"MOF") : nullptr;
    if (error.empty() && !found)
        error = "the library carries no MOF";
    if (found) {
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        std::u16string text = kxplat::FromUtf8(std::string_view(bytes, SizeofResource(module, found)));
        if (FAILED(kxplat::CompileMofText(text, "KXWmiSensor.mof", u"root\\ZEL", &error)) && error.empty())
            error = "the library's MOF does not compile";
    }
    FreeLibrary(module);
    return error;
}

SystemMachine::SystemMachine(const kxplat::MachineConfig& config, const std::u16string& hardware)
    : ServedMachine(config, hardware)
{
    std::string error = InstallLibrary();
    EXPECT_EQ(error, "");
}

void SystemMachine::SetCounter(const std::u16string& name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void SystemMachine::DeleteCounter(const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

DWORD SystemMachine::Counter(const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, size = sizeof value;
    RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

}  // namespace kxtest
