// kxwmi reg query|add|delete: the registry of the machine, in the manner of the
// platform's own registry tool.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "kxplat/utf8.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"

namespace kxwmi {

namespace {

using kxplat::FromUtf8;
using kxplat::ToUtf8;

struct RootName {
    const char* shortName;
    const char* longName;
    HKEY key;
};

const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

bool SameNoCase(const std::string& a, const char* b)
{
    size_t n = 0;
    for (; b[n]; ++n)
        if (n >= a.size() || toupper(static_cast<unsigned char>(a[n])) != toupper(static_cast<unsigned char>(b[n])))
            return false;
    return n == a.size();
}

// "HKLM\Software\X" -> root and sub-path; the display name uses the long root name.
bool SplitKey(const std::string& text, HKEY& root, std::u16string& path, std::string& display)
{
    size_t slash = text.find('\\');
    std::string head = text.substr(0, slash);
    for (const RootName& r : kRoots) {
        if (SameNoCase(head, r.shortName) || SameNoCase(head, r.longName)) {
            root = r.key;
            path = slash == std::string::npos ? u"" : FromUtf8(text.substr(slash + 1));
            while (!path.empty() && path.back() == u'\\')
                path.pop_back();
            display = std::string(r.longName) + (path.empty() ? "" : "\\" + ToUtf8(path));
            return true;
        }
    }
    return false;
}

const char* TypeName(DWORD type)
{
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    case REG_NONE: return "REG_NONE";
    default: return "REG_UNKNOWN";
    }
}

std::optional<DWORD> TypeFromName(const std::string& name)
{
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, REG_NONE})
        if (SameNoCase(name, TypeName(t)))
            return t;
    return std::nullopt;
}

std::string FormatData(DWORD type, const std::vector<BYTE>& data)
{
    char buf[32];
    auto text = [&](bool multi) {
        std::u16string s(data.size() / 2, u'\0');
        std::copy(data.begin(), data.begin() + static_cast<long>(s.size() * 2), reinterpret_cast<BYTE*>(s.data()));
        while (!s.empty() && s.back() == u'\0')
            s.pop_back();
        std::string out = ToUtf8(s);
        if (multi)
            for (size_t p; (p = out.find('\0')) != std::string::npos;)
                out.replace(p, 1, "\\0");
        return out;
    };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return text(false);
    case REG_MULTI_SZ: return text(true);
    case REG_DWORD:
        if (data.size() == 4) {
            DWORD v;
            memcpy(&v, data.data(), 4);
            snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
            return buf;
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            uint64_t v;
            memcpy(&v, data.data(), 8);
            snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
            return buf;
        }
        break;
    default: break;
    }
    std::string hex;
    for (BYTE b : data) {
        snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    return hex;
}

LSTATUS PrintValue(HKEY key, const std::u16string& name)
{
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<BYTE> data(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS)
        return status;
    data.resize(size);
    std::cout << "    " << (name.empty() ? "(Default)" : Printable(ToUtf8(name))) << "    " << TypeName(type) << "    "
              << Printable(FormatData(type, data)) << "\n";
    return ERROR_SUCCESS;
}

LSTATUS PrintKey(HKEY key, const std::string& display, bool recurse)
{
    std::cout << "\n" << display << "\n";
    std::vector<char16_t> name(16384);
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        if (LSTATUS s = PrintValue(key, std::u16string(name.data(), length)))
            return s;
    }
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        subkeys.emplace_back(name.data(), length);
    }
    for (const std::u16string& sub : subkeys) {
        std::string subDisplay = display + "\\" + Printable(ToUtf8(sub));
        if (!recurse) {
            std::cout << "\n" << subDisplay;
            continue;
        }
        HKEY child = nullptr;
        if (LSTATUS s = RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child))
            return s;
        LSTATUS s = PrintKey(child, subDisplay, true);
        RegCloseKey(child);
        if (s)
            return s;
    }
    if (!recurse && !subkeys.empty())
        std::cout << "\n";
    return ERROR_SUCCESS;
}

bool ParseData(DWORD type, const std::string& text, std::vector<BYTE>& out)
{
    auto putText = [&](std::u16string s) {
        s.push_back(u'\0');
        out.assign(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data() + s.size()));
    };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: putText(FromUtf8(text)); return true;
    case REG_MULTI_SZ: {
        std::u16string s = FromUtf8(text);
        for (size_t p; (p = s.find(u"\\0")) != std::u16string::npos;)
            s.replace(p, 2, 1, u'\0');
        s.push_back(u'\0');
        putText(s);
        return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
        // As the platform's tool reads them: decimal, or hexadecimal after 0x; no sign, and a
        // leading 0 is no octal.
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        std::string digits = hex ? text.substr(2) : text;
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [&](char c) {
                return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
            }))
            return false;
        errno = 0;
        unsigned long long v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
        if (errno || (type == REG_DWORD && v > 0xFFFFFFFFull))
            return false;
        out.resize(type == REG_DWORD ? 4 : 8);
        if (type == REG_DWORD) {
            auto d = static_cast<DWORD>(v);
            memcpy(out.data(), &d, 4);
        } else {
            memcpy(out.data(), &v, 8);
        }
        return true;
    }
    default:
        if (text.size() % 2 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return false;
        out.clear();
        for (size_t i = 0; i < text.size(); i += 2)
            out.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return true;
    }
}

}  // namespace

int RegCommand(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return Usage("usage: reg query|add|delete KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s] [/volatile] [/f]");
    const std::string& verb = args[0];
    HKEY root = nullptr;
    std::u16string path;
    std::string display;
    if (!SplitKey(args[1], root, path, display))
        return Usage("unknown registry root in '" + args[1] + "' (HKLM or HKCR)");

    std::optional<std::u16string> valueName;
    std::string typeName = "REG_SZ", data;
    bool haveData = false, recurse = false, isVolatile = false;
    for (size_t i = 2; i < args.size(); ++i) {
        std::string a = args[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (SameNoCase(a, "/v")) {
            auto v = next();
            if (!v)
                return Usage("/v needs a value name");
            valueName = FromUtf8(*v);
        } else if (SameNoCase(a, "/ve")) {
            valueName = u"";
        } else if (SameNoCase(a, "/t")) {
            auto v = next();
            if (!v)
                return Usage("/t needs a type");
            typeName = *v;
        } else if (SameNoCase(a, "/d")) {
            auto v = next();
            if (!v)
                return Usage("/d needs data");
            data = *v;
            haveData = true;
        } else if (SameNoCase(a, "/s")) {
            recurse = true;
        } else if (SameNoCase(a, "/volatile")) {
            isVolatile = true;
        } else if (SameNoCase(a, "/f")) {
            // Never prompts: accepted for the platform tool's sake.
        } else {
            return Usage("unknown reg option '" + a + "'");
        }
    }

    if (SameNoCase(verb, "query")) {
        HKEY key = nullptr;
        if (LSTATUS s = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key))
            return Fail("reg query", DescribeWin32(static_cast<uint32_t>(s)));
        LSTATUS s;
        if (valueName) {
            std::cout << "\n" << display << "\n";
            s = PrintValue(key, *valueName);
            std::cout << "\n";
        } else {
            s = PrintKey(key, display, recurse);
            std::cout << "\n";
        }
        RegCloseKey(key);
        return s ? Fail("reg query", DescribeWin32(static_cast<uint32_t>(s))) : 0;
    }
    if (SameNoCase(verb, "add")) {
        std::optional<DWORD> type = TypeFromName(typeName);
        if (!type)
            return Usage("unknown value type '" + typeName + "'");
        std::vector<BYTE> bytes;
        if ((valueName || haveData) && !ParseData(*type, data, bytes))
            return Usage("data '" + data + "' does not fit " + typeName);
        HKEY key = nullptr;
        DWORD options = isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
        if (LSTATUS s = RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr))
            return Fail("reg add", DescribeWin32(static_cast<uint32_t>(s)));
        LSTATUS s = ERROR_SUCCESS;
        if (valueName || haveData)
            s = RegSetValueExW(key, valueName ? valueName->c_str() : u"", 0, *type, bytes.data(),
                               static_cast<DWORD>(bytes.size()));
        RegCloseKey(key);
        return s ? Fail("reg add", DescribeWin32(static_cast<uint32_t>(s))) : 0;
    }
    if (SameNoCase(verb, "delete")) {
        LSTATUS s;
        if (valueName) {
            HKEY key = nullptr;
            s = RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key);
            if (s == ERROR_SUCCESS) {
                s = RegDeleteValueW(key, valueName->c_str());
                RegCloseKey(key);
            }
        } else {
            if (path.empty())
                return Usage("reg delete: a root key cannot be deleted");
            s = RegDeleteTreeW(root, path.c_str());  // the key itself goes with its subkeys
        }
        return s ? Fail("reg delete", DescribeWin32(static_cast<uint32_t>(s))) : 0;
    }
    return Usage("unknown reg command '" + verb + "' (query, add or delete)");
}

}  // namespace kxwmi
