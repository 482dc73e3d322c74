// The registry calls: handles, access rights and argument rules; the keys themselves live in the
// machine's Store.
#include <memory>
#include <string>

#include "core/boundary.h"
#include "core/fault.h"
#include "core/handles.h"
#include "core/machine.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "store.h"

namespace {

using kxplat::detail::HandleTable;
using kxplat::detail::Machine;
using kxplat::detail::registry::KeyRef;
using kxplat::detail::registry::Path;
using kxplat::detail::registry::Store;

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// An open key: the machine it belongs to (kept alive while the handle is open), the key and
// the access granted when it was opened.
struct RegKey final : kxplat::detail::KernelObject {
    RegKey() = default;
    RegKey(std::shared_ptr<Machine> m, Store* s, KeyRef k, REGSAM a) : machine(std::move(m)), store(s), key(k), access(a)
    {}
    std::shared_ptr<Machine> machine;
    Store* store = nullptr;
    KeyRef key = 0;
    REGSAM access = 0;
};

// Runs the body of the registry call `api`: a fault a test armed for it fails the call, and what the
// standard library throws becomes the call's error.
template <class F>
LSTATUS Call(const char* api, F&& body) noexcept
{
    DWORD e;
    if (kxplat::detail::InjectedFault(api, &e))
        return static_cast<LSTATUS>(e);
    return kxplat::detail::ErrorBoundary<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, ERROR_REGISTRY_IO_FAILED, body);
}

bool Allows(REGSAM granted, REGSAM needed)
{
    return (granted & needed) == needed;
}

// Generic rights map to the key's specific ones; the 32/64-bit view flags choose nothing here.
REGSAM GrantedAccess(REGSAM desired)
{
    REGSAM access = desired & ~(KEY_WOW64_RES | 0xF0000000u | 0x02000000u);
    if (desired & 0x80000000u)  // GENERIC_READ
        access |= KEY_READ;
    if (desired & 0x40000000u)  // GENERIC_WRITE
        access |= KEY_WRITE;
    if (desired & 0x20000000u)  // GENERIC_EXECUTE
        access |= KEY_EXECUTE;
    if (desired & (0x10000000u | 0x02000000u))  // GENERIC_ALL, MAXIMUM_ALLOWED
        access |= KEY_ALL_ACCESS;
    return access;
}

// The key a handle names, with the access it grants. Predefined keys name the roots of the
// current machine and grant everything.
LSTATUS Resolve(HKEY handle, RegKey* out)
{
    bool machineRoot = handle == HKEY_LOCAL_MACHINE, userRoot = handle == HKEY_CURRENT_USER;
    if (machineRoot || userRoot || handle == HKEY_CLASSES_ROOT) {
        out->machine = kxplat::detail::CurrentMachine();
        if (!out->machine)
            return ERROR_NOT_READY;
        out->store = &out->machine->Service<Store>();
        out->access = KEY_ALL_ACCESS;
        if (machineRoot || userRoot) {
            out->key = machineRoot ? kxplat::detail::registry::kMachineRoot : kxplat::detail::registry::kUserRoot;
            return ERROR_SUCCESS;
        }
        return out->store->ClassesRoot(&out->key);
    }
    auto key = HandleTable::Get<RegKey>(handle);
    if (!key)
        return ERROR_INVALID_HANDLE;
    *out = *key;
    return ERROR_SUCCESS;
}

// The key a handle names when the handle grants `needed`.
LSTATUS ResolveFor(HKEY handle, REGSAM needed, RegKey* out)
{
    if (LSTATUS s = Resolve(handle, out))
        return s;
    return Allows(out->access, needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

HKEY NewHandle(const RegKey& at, KeyRef key, REGSAM desired)
{
    return static_cast<HKEY>(HandleTable::Insert(std::make_shared<RegKey>(at.machine, at.store, key, GrantedAccess(desired))));
}

// Names of a subkey path. The platform refuses a leading backslash and empty names, and ignores
// one trailing backslash.
LSTATUS SplitPath(LPCWSTR text, Path* path)
{
    path->clear();
    std::u16string_view rest = text ? std::u16string_view(text) : std::u16string_view();
    if (rest.empty())
        return ERROR_SUCCESS;
    if (rest.front() == u'\\')
        return ERROR_BAD_PATHNAME;
    if (rest.back() == u'\\')
        rest.remove_suffix(1);
    for (;;) {
        size_t end = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, end);
        if (name.empty() || name.size() > kMaxKeyName)
            return ERROR_INVALID_PARAMETER;
        path->push_back(name);
        if (end == std::u16string_view::npos)
            return ERROR_SUCCESS;
        rest.remove_prefix(end + 1);
    }
}

// Keys carry no class: an empty one is reported wherever the calls ask for it.
LSTATUS EmptyClass(LPWSTR lpClass, LPDWORD lpcchClass)
{
    if (!lpcchClass)
        return ERROR_SUCCESS;
    if (lpClass) {
        if (*lpcchClass == 0)
            return ERROR_MORE_DATA;
        lpClass[0] = u'\0';
    }
    *lpcchClass = 0;
    return ERROR_SUCCESS;
}

void ToFileTime(int64_t value, PFILETIME out)
{
    if (!out)
        return;
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value));
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

std::u16string_view ValueName(LPCWSTR name)
{
    return name ? std::u16string_view(name) : std::u16string_view();  // null is the default value, as ""
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (phkResult)
        *phkResult = nullptr;
    return Call("RegCreateKeyExW", [&]() -> LSTATUS {
        LSTATUS s;
        if (!phkResult)
            return ERROR_INVALID_PARAMETER;
        Path path;
        RegKey at;
        if ((s = SplitPath(lpSubKey, &path)) || (s = Resolve(hKey, &at)))
            return s;
        // Creating a subkey is checked against the key's security, not the handle's access.
        KeyRef key;
        bool created;
        if ((s = at.store->Create(at.key, path, (dwOptions & REG_OPTION_VOLATILE) != 0, &key, &created)))
            return s;
        *phkResult = NewHandle(at, key, samDesired);
        if (lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult)
        *phkResult = nullptr;
    return Call("RegOpenKeyExW", [&]() -> LSTATUS {
        LSTATUS s;
        if (!phkResult)
            return ERROR_INVALID_PARAMETER;
        Path path;
        RegKey at;
        if ((s = SplitPath(lpSubKey, &path)) || (s = Resolve(hKey, &at)))
            return s;
        KeyRef key;
        if ((s = at.store->Open(at.key, path, &key)))
            return s;
        *phkResult = NewHandle(at, key, samDesired);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY hKey)
{
    return Call("RegCloseKey", [&]() -> LSTATUS {
        if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_CLASSES_ROOT)
            return ERROR_SUCCESS;
        // Only a key's handle is closed here, never another kernel object's.
        if (!HandleTable::Get<RegKey>(hKey))
            return ERROR_INVALID_HANDLE;
        HandleTable::Remove(hKey);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    return Call("RegQueryValueExW", [&]() -> LSTATUS {
        if (lpReserved || (lpData && !lpcbData))
            return ERROR_INVALID_PARAMETER;
        RegKey at;
        if (LSTATUS s = ResolveFor(hKey, KEY_QUERY_VALUE, &at))
            return s;
        return at.store->QueryValue(at.key, ValueName(lpValueName), lpType, lpData, lpcbData);
    });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return Call("RegSetValueExW", [&]() -> LSTATUS {
        if (!lpData && cbData)
            return ERROR_NOACCESS;
        std::u16string_view name = ValueName(lpValueName);
        if (name.size() > kMaxValueName)
            return ERROR_INVALID_PARAMETER;
        RegKey at;
        if (LSTATUS s = ResolveFor(hKey, KEY_SET_VALUE, &at))
            return s;
        return at.store->SetValue(at.key, name, dwType, lpData, cbData);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return Call("RegDeleteValueW", [&]() -> LSTATUS {
        RegKey at;
        if (LSTATUS s = ResolveFor(hKey, KEY_SET_VALUE, &at))
            return s;
        return at.store->DeleteValue(at.key, ValueName(lpValueName));
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return Call("RegDeleteKeyW", [&]() -> LSTATUS {
        LSTATUS s;
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        Path path;
        RegKey at;
        if ((s = SplitPath(lpSubKey, &path)) || (s = Resolve(hKey, &at)))
            return s;
        // The subkey is opened for deletion by the call itself: the parent handle's access is not used.
        return at.store->DeleteKey(at.key, path);
    });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return Call("RegDeleteTreeW", [&]() -> LSTATUS {
        LSTATUS s;
        Path path;
        RegKey at;
        if ((s = SplitPath(lpSubKey, &path)) || (s = Resolve(hKey, &at)))
            return s;
        // Without a subkey the handle's own key is emptied, through the handle's access.
        bool keepTop = lpSubKey == nullptr;
        if (keepTop && !Allows(at.access, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        return at.store->DeleteTree(at.key, path, keepTop, !keepTop || Allows(at.access, KEY_SET_VALUE));
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return Call("RegEnumKeyExW", [&]() -> LSTATUS {
        LSTATUS s;
        if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
            return ERROR_INVALID_PARAMETER;
        RegKey at;
        if ((s = ResolveFor(hKey, KEY_ENUMERATE_SUB_KEYS, &at)))
            return s;
        std::u16string name;
        int64_t written = 0;
        if ((s = at.store->EnumKey(at.key, dwIndex, &name, &written)))
            return s;
        if (name.size() + 1 > *lpcchName)
            return ERROR_MORE_DATA;
        if ((s = EmptyClass(lpClass, lpcchClass)))
            return s;
        name.copy(lpName, name.size());
        lpName[name.size()] = u'\0';
        *lpcchName = static_cast<DWORD>(name.size());
        ToFileTime(written, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return Call("RegEnumValueW", [&]() -> LSTATUS {
        if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
            return ERROR_INVALID_PARAMETER;
        RegKey at;
        if (LSTATUS s = ResolveFor(hKey, KEY_QUERY_VALUE, &at))
            return s;
        return at.store->EnumValue(at.key, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
    });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
    return Call("RegQueryInfoKeyW", [&]() -> LSTATUS {
        LSTATUS s;
        if (lpReserved || (lpClass && !lpcchClass))
            return ERROR_INVALID_PARAMETER;
        RegKey at;
        if ((s = ResolveFor(hKey, KEY_QUERY_VALUE, &at)))
            return s;
        kxplat::detail::registry::KeyInfo info;
        if ((s = at.store->QueryInfo(at.key, &info)) || (s = EmptyClass(lpClass, lpcchClass)))
            return s;
        for (auto [out, value] : {std::pair{lpcSubKeys, info.subKeys}, std::pair{lpcbMaxSubKeyLen, info.maxSubKeyLen},
                                  std::pair{lpcbMaxClassLen, DWORD{0}}, std::pair{lpcValues, info.values},
                                  std::pair{lpcbMaxValueNameLen, info.maxValueNameLen},
                                  std::pair{lpcbMaxValueLen, info.maxValueLen},
                                  std::pair{lpcbSecurityDescriptor, DWORD{0}}})
            if (out)
                *out = value;
        ToFileTime(info.lastWrite, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}
