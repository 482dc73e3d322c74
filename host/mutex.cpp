#include "mutex.h"

#include "kxplat/errhandlingapi.h"
#include "kxplat/fileapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/synchapi.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"

namespace {

constexpr LPCWSTR kConfigKey = u"Software\\Orvellan\\WBEM\\ServerLOGGING";
constexpr DWORD kSemaphoreWaitMs = 1000;
constexpr LONGLONG kTrimThreshold = 200000;
constexpr DWORD kTrimKeep = 100000;
constexpr const char16_t* kTypeNames[] = {u"Information", u"Warning", u"Error"};

std::u16string DefaultPath()
{
    WCHAR windows[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::u16string path(n > 0 && n < MAX_PATH ? windows : u"");
    path += u"\\system32\\wbem\\logs\\kxwbems.log";
    return path;
}

void AppendTwoDigits(std::string& out, unsigned v)
{
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

CServerLog::CServerLog() : m_semaphore(nullptr), m_level(1), m_typeMask(7) {}

CServerLog::~CServerLog()
{
    if (m_semaphore)
        CloseHandle(m_semaphore);
}

void CServerLog::SetPrefix(LPCWSTR prefix)
{
    m_prefix = prefix ? prefix : u"";
}

DWORD CServerLog::Init()
{
    std::u16string path = DefaultPath();
    DWORD level = 1, typeMask = 7;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, u"LOGFILENAME", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
            DWORD got = static_cast<DWORD>(value.size() * sizeof(WCHAR));
            if (RegQueryValueExW(key, u"LOGFILENAME", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
                    ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                value.resize(got / sizeof(WCHAR));
                if (size_t end = value.find(u'\0'); end != std::u16string::npos)
                    value.resize(end);
                path = std::move(value);

                DWORD data = 0, dataSize = sizeof(data);
                if (RegQueryValueExW(key, u"LEVEL", nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD && dataSize == sizeof(DWORD))
                    level = data;
                dataSize = sizeof(data);
                if (RegQueryValueExW(key, u"TYPE", nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD && dataSize == sizeof(DWORD))
                    typeMask = data;
            }
        }
        RegCloseKey(key);
    }
    return Configure(path, static_cast<int32_t>(level), typeMask);
}

DWORD CServerLog::Configure(const std::u16string& path, int32_t level, DWORD typeMask)
{
    if (path.empty())
        return ERROR_INVALID_PARAMETER;
    m_path = path;
    m_level = level;
    m_typeMask = typeMask;

    // Local namespace: every process of the machine that writes this file shares it.
    std::u16string name;
    for (char16_t c : path)
        if (c != u'\\')
            name += c;
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));

    if (m_semaphore) {
        CloseHandle(m_semaphore);
        m_semaphore = nullptr;
    }
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
    if (!semaphore)
        return GetLastError();
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        ReleaseSemaphore(semaphore, 1, nullptr);
    m_semaphore = semaphore;
    return ERROR_SUCCESS;
}

HANDLE CServerLog::Open(DWORD disposition) const
{
    return CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
}

DWORD CServerLog::Front(int type, int32_t level, LPCWSTR format, const kxplat::FormatArg* args, size_t count)
{
    if (level > m_level || type < 0 || type > 2 || !(m_typeMask & (1u << type)))
        return ERROR_SUCCESS;
    std::u16string text;
    kxplat::VFormatAppend(text, format ? format : u"", args, count);
    return Write(type, level, text);
}

DWORD CServerLog::Write(int type, int32_t level, std::u16string_view text)
{
    if (level > m_level || type < 0 || type > 2 || !(m_typeMask & (1u << type)))
        return ERROR_SUCCESS;
    HANDLE file = Open(OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD wait = WaitForSingleObject(m_semaphore, kSemaphoreWaitMs);
    if (wait != WAIT_OBJECT_0) {
        DWORD error = wait == WAIT_TIMEOUT ? static_cast<DWORD>(WAIT_TIMEOUT) : GetLastError();
        CloseHandle(file);
        return error;
    }
    Trim();

    SYSTEMTIME now;
    GetLocalTime(&now);
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) {
        DWORD error = GetLastError();
        ReleaseSemaphore(m_semaphore, 1, nullptr);
        CloseHandle(file);
        return error;
    }

    std::u16string body = m_prefix;
    body += text;
    std::string line = " [";
    AppendTwoDigits(line, now.wMonth);
    line += '/';
    AppendTwoDigits(line, now.wDay);
    line += '/';
    line += std::to_string(now.wYear);
    line += ' ';
    AppendTwoDigits(line, now.wHour);
    line += ':';
    AppendTwoDigits(line, now.wMinute);
    line += ':';
    AppendTwoDigits(line, now.wSecond);
    line += ':';
    line += static_cast<char>('0' + now.wMilliseconds / 100 % 10);
    AppendTwoDigits(line, now.wMilliseconds % 100);
    line += "] [";
    for (const char16_t* t = kTypeNames[type]; *t; ++t)
        line += static_cast<char>(*t);
    line += "] - ";
    // The 8-bit text of the C run time's default conversion: characters up to U+00FF
    // stand as themselves, others cannot be represented.
    for (char16_t c : body)
        line += c <= 0xFF ? static_cast<char>(c) : '?';
    line += "\r\n";

    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        error = GetLastError();
    ReleaseSemaphore(m_semaphore, 1, nullptr);
    CloseHandle(file);
    return error;
}

DWORD CServerLog::Trim()
{
    HANDLE file = Open(OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    if (size.QuadPart < kTrimThreshold) {
        CloseHandle(file);
        return ERROR_SUCCESS;
    }

    std::string buffer;
    buffer.resize(kTrimKeep, '\0');
    LARGE_INTEGER offset{};
    offset.QuadPart = -static_cast<LONGLONG>(kTrimKeep);
    DWORD read = 0;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_END) ||
        !ReadFile(file, buffer.data(), kTrimKeep, &read, nullptr)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    CloseHandle(file);
    buffer.resize(read);

    // Start the kept text at the beginning of a whole line.
    size_t keepFrom = buffer.empty() ? 0 : buffer.size() - 1;
    size_t cr = buffer.empty() ? std::string::npos : buffer.find('\r');
    if (cr != std::string::npos && cr + 1 < buffer.size()) {
        keepFrom = cr + 1;
        if (buffer[keepFrom] == '\n')
            ++keepFrom;
    }

    file = Open(CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(file, buffer.data() + keepFrom, static_cast<DWORD>(buffer.size() - keepFrom), &written, nullptr))
        error = GetLastError();
    CloseHandle(file);
    return error;
}

CMutex::CMutex() : m_handle(nullptr)
{
    m_log.SetPrefix(u"Mutex::");
    m_log.Init();
}

CMutex::~CMutex()
{
    HANDLE handle = m_handle.load();
    if (handle && !CloseHandle(handle))
        LogFailure();
}

void CMutex::SetName(LPCWSTR name)
{
    m_name = u"Global\\wmi_";
    m_name += name ? name : u"";
}

bool CMutex::Create()
{
    if (m_handle.load(std::memory_order_acquire))
        return true;
    HANDLE created = CreateMutexW(nullptr, FALSE, m_name.empty() ? nullptr : m_name.c_str());
    if (!created) {
        LogFailure();
        return false;
    }
    // Two threads creating at once must end up on one mutex (an unnamed one would
    // otherwise give each its own): the first to publish wins, the other lets go.
    HANDLE expected = nullptr;
    if (!m_handle.compare_exchange_strong(expected, created, std::memory_order_acq_rel))
        CloseHandle(created);
    return true;
}

bool CMutex::Lock()
{
    if (!Create())
        return false;
    DWORD wait = WaitForSingleObject(m_handle.load(std::memory_order_acquire), INFINITE);
    if (wait == WAIT_OBJECT_0)
        return true;
    LogFailure();
    return wait == WAIT_ABANDONED;  // ownership passed to us
}

void CMutex::Unlock()
{
    HANDLE handle = m_handle.load(std::memory_order_acquire);
    if (handle && !ReleaseMutex(handle))
        LogFailure();
}

void CMutex::LogFailure()
{
    m_log.LogError(u"CreateSemaphore(Mutex) failed.  Last error:  %d", GetLastError());
}
