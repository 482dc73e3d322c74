// Reading what registration left in the registry, as text the tests compare.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kxplat/utf8.h"
#include "kxplat/winreg.h"

namespace kxatltest {

inline bool KeyExists(const std::u16string& path, HKEY root = HKEY_CLASSES_ROOT)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key))
        return false;
    RegCloseKey(key);
    return true;
}

// A string value of the key (its default value when name is null), as UTF-8.
inline std::optional<std::string> StringValue(const std::u16string& path, const char16_t* name = nullptr,
                                              HKEY root = HKEY_CLASSES_ROOT)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key))
        return std::nullopt;
    char16_t text[1024] = {};
    DWORD type = 0, size = sizeof text - sizeof(char16_t);
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (s || type != REG_SZ)
        return std::nullopt;
    return kxplat::ToUtf8(text);
}

// Every key below root\path and its values, one line each, sorted: `Key\Sub` and
// `Key\Sub [name] s:text` (name empty for the default value; d:decimal, m:a|b, b:hex).
inline void DumpInto(HKEY key, const std::string& at, std::vector<std::string>& out)
{
    out.push_back(at);
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        BYTE data[1024];
        DWORD nameLength = 256, type = 0, size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size))
            break;
        std::string line = at + " [" + kxplat::ToUtf8(std::u16string(name, nameLength)) + "] ";
        const auto* chars = reinterpret_cast<const char16_t*>(data);
        if (type == REG_SZ) {
            line += "s:" + kxplat::ToUtf8(std::u16string(chars, size / 2 ? size / 2 - 1 : 0));
        } else if (type == REG_DWORD) {
            line += "d:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24);
        } else if (type == REG_MULTI_SZ) {
            line += "m:";
            for (size_t at16 = 0; at16 + 1 < size / 2 && chars[at16];) {
                std::u16string part(chars + at16);
                line += (at16 ? "|" : "") + kxplat::ToUtf8(part);
                at16 += part.size() + 1;
            }
        } else {
            line += "b:";
            for (DWORD b = 0; b < size; ++b) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", data[b]);
                line += hex;
            }
        }
        out.push_back(line);
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr))
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub))
            continue;
        DumpInto(sub, at + "\\" + kxplat::ToUtf8(std::u16string(name, length)), out);
        RegCloseKey(sub);
    }
}

inline std::vector<std::string> Dump(const std::u16string& path, HKEY root = HKEY_CLASSES_ROOT)
{
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key))
        return out;
    DumpInto(key, kxplat::ToUtf8(path), out);
    RegCloseKey(key);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kxatltest
