// Small helpers for the registry's tests: an owning key handle and value shortcuts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kxplat/winerror.h"
#include "kxplat/winreg.h"

namespace kxtest {

class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    Key(Key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY* Out()
    {
        Close();
        return &handle_;
    }
    operator HKEY() const { return handle_; }
    HKEY Release() { return std::exchange(handle_, nullptr); }
    void Close()
    {
        if (handle_)
            RegCloseKey(std::exchange(handle_, nullptr));
    }

private:
    HKEY handle_ = nullptr;
};

inline LSTATUS Create(HKEY parent, LPCWSTR path, Key* key, DWORD options = REG_OPTION_NON_VOLATILE,
                      REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
{
    return RegCreateKeyExW(parent, path, 0, nullptr, options, access, nullptr, key->Out(), disposition);
}

inline LSTATUS Open(HKEY parent, LPCWSTR path, Key* key, REGSAM access = KEY_READ)
{
    return RegOpenKeyExW(parent, path, 0, access, key->Out());
}

inline LSTATUS SetBytes(HKEY key, LPCWSTR name, DWORD type, const std::vector<BYTE>& data)
{
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

inline LSTATUS SetDword(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

struct Value {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = 0;
    std::vector<BYTE> data;
};

inline Value Query(HKEY key, LPCWSTR name)
{
    Value v;
    DWORD size = 0;
    if ((v.status = RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size)))
        return v;
    v.data.resize(size);
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, v.data.data(), &size);
    v.data.resize(size);
    return v;
}

// The DWORD as the system reads its counters: preset, at most 4 bytes, result ignored.
inline DWORD ReadDword(HKEY key, LPCWSTR name, DWORD preset = 0)
{
    DWORD value = preset, size = sizeof value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

inline std::vector<std::u16string> SubKeys(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return names;
        names.emplace_back(name, size);
    }
}

inline std::vector<std::u16string> ValueNames(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        std::u16string name(16384, u'\0');
        DWORD size = 16384;
        if (RegEnumValueW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return names;
        names.push_back(name.substr(0, size));
    }
}

}  // namespace kxtest
