// kxwmi log [--server]: the machine's log files as UTF-8 text.
#include <iostream>
#include <string>

#include "client.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/fileapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/utf8.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"

namespace kxwmi {

namespace {

std::u16string RegistryString(LPCWSTR keyPath, LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::u16string value(2048, u'\0');
    DWORD type = 0, size = static_cast<DWORD>(value.size() * sizeof(char16_t));
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (s != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value.resize(size / sizeof(char16_t));
    value.resize(value.find(u'\0') == std::u16string::npos ? value.size() : value.find(u'\0'));
    return value;
}

std::u16string LogsFolder()
{
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::u16string(windows) + u"\\system32\\wbem\\logs\\";
}

bool ReadAll(const std::u16string& path, std::string& bytes, DWORD& error)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    // A log never grows past its LogMaxSize; a file that does is no log (a device, say).
    constexpr size_t kMaxLog = 64u << 20;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (bytes.size() + got > kMaxLog) {
            CloseHandle(file);
            error = ERROR_FILE_TOO_LARGE;
            return false;
        }
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return true;
}

}  // namespace

int LogCommand(bool server)
{
    std::u16string path;
    if (server) {
        path = RegistryString(u"Software\\Orvellan\\WBEM\\ServerLOGGING", u"LOGFILENAME");
        if (path.empty())
            path = LogsFolder() + u"kxwbems.log";
    } else {
        std::u16string folder = RegistryString(u"Software\\Orvellan\\WBEM", u"LogFolder");
        if (folder.empty())
            folder = LogsFolder();
        else if (folder.back() != u'\\')
            folder += u'\\';
        path = folder + u"KXWBEMServer.log";
    }
    std::string bytes;
    DWORD error = 0;
    bool read = ReadAll(path, bytes, error);
    // The library writes to the default folder when it cannot open its file in the configured
    // one (a folder or drive that is not there): show the file it writes.
    const std::u16string fallback = LogsFolder() + u"KXWBEMServer.log";
    if (!read && !server && error != ERROR_FILE_NOT_FOUND && error != ERROR_FILE_TOO_LARGE && path != fallback) {
        path = fallback;
        bytes.clear();
        read = ReadAll(path, bytes, error);
    }
    if (!read)
        return Fail("log " + kxplat::ToUtf8(path), DescribeWin32(error));

    std::u16string text;
    if (server) {
        for (unsigned char c : bytes)  // 8-bit text, one character a byte
            text += static_cast<char16_t>(c);
    } else {
        text.resize(bytes.size() / 2);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    const std::string utf8 = kxplat::ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
        if (utf8[i] != '\r' || i + 1 >= utf8.size() || utf8[i + 1] != '\n')
            out += utf8[i];
    std::cout << out;
    return 0;
}

}  // namespace kxwmi
