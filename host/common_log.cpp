#include "common_log.h"

#include <bit>

#include "kxplat/errhandlingapi.h"
#include "kxplat/fileapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/sddl.h"
#include "kxplat/stderr.h"
#include "kxplat/synchapi.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/winbase.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"
#include "kxplat/winreg.h"
#include "res_string.h"

static_assert(std::endian::native == std::endian::little, "log lines are written as the in-memory UTF-16LE code units");

namespace {

constexpr LPCWSTR kConfigKey = u"Software\\Orvellan\\WBEM";
constexpr LPCWSTR kLogsSubfolder = u"\\system32\\wbem\\logs\\";
constexpr LPCWSTR kFileMutexSddl = u"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)";
constexpr int32_t kDefaultLevel = kLevelInformation;
constexpr int32_t kDefaultMaxSize = 0x200000;
constexpr DWORD kMinMaxSize = 0x80000;
constexpr DWORD kMaxMaxSize = 0x2000000;

constexpr const char16_t* kLevelNames[] = {u"N/A", u"Debug", u"Verbose", u"Information", u"Warning", u"Error"};

const char16_t* LevelName(int32_t level)
{
    return level >= 0 && level < 6 ? kLevelNames[level] : u"N/A";
}

std::u16string DefaultFolder()
{
    WCHAR windows[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::u16string folder(n > 0 && n < MAX_PATH ? windows : u"");
    folder += kLogsSubfolder;
    return folder;
}

// A REG_DWORD value, or false when it is missing or of another type or size.
bool ReadDword(HKEY key, const std::u16string& name, DWORD& value)
{
    DWORD type = 0, size = sizeof(value);
    DWORD data = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof(DWORD))
        return false;
    value = data;
    return true;
}

// A REG_SZ or REG_EXPAND_SZ value (not expanded); stored text need not be terminated.
bool ReadString(HKEY key, LPCWSTR name, std::u16string& value)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    std::u16string buffer(size / sizeof(WCHAR) + 1, u'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    buffer.resize(got / sizeof(WCHAR));
    size_t end = buffer.find(u'\0');
    if (end != std::u16string::npos)
        buffer.resize(end);
    value = std::move(buffer);
    return true;
}

// "LogLevel (KXWBEMSERVER)" and "LogLevel (KXWBEMSERVER:KXWMISENSOR.DLL)".
std::u16string OverrideName(LPCWSTR general, const std::u16string& upperLog, const std::u16string* upperModule)
{
    std::u16string name(general);
    name += u" (";
    name += upperLog;
    if (upperModule) {
        name += u':';
        name += *upperModule;
    }
    name += u')';
    return name;
}

std::u16string Upper(const std::u16string& text)
{
    std::u16string out(text);
    if (!out.empty())
        CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

void AppendTwoDigits(std::u16string& out, unsigned v)
{
    out += static_cast<char16_t>(u'0' + (v / 10) % 10);
    out += static_cast<char16_t>(u'0' + v % 10);
}

void AppendDecimal(std::u16string& out, unsigned v)
{
    char16_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        out += digits[--n];
}

}  // namespace

CCommonLog::CCommonLog()
    : Level(kLevelSilent), MaxSize(kDefaultMaxSize), FileMutex(nullptr), ObjectMutex(nullptr)
{
}

CCommonLog::~CCommonLog()
{
    if (ObjectMutex)
        CloseHandle(ObjectMutex);
    if (FileMutex)
        CloseHandle(FileMutex);
}

DWORD CCommonLog::ReadConfig(const std::u16string& logName, const std::u16string& moduleName, std::u16string& folder,
                             int32_t& level, int32_t& maxSize, bool readFolder)
{
    folder = DefaultFolder();
    level = kDefaultLevel;
    maxSize = kDefaultMaxSize;
    const std::u16string upperLog = Upper(logName);
    const std::u16string upperModule = Upper(moduleName);

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;

    DWORD result = ERROR_SUCCESS;
    if (readFolder) {
        std::u16string value;
        if (!ReadString(key, u"LogFolder", value)) {
            result = ERROR_INVALID_PARAMETER;
        } else {
            folder = std::move(value);
            // An empty value stays empty: the caller refuses an empty folder.
            if (!folder.empty() && folder.back() != u'\\')
                folder += u'\\';
        }
    }

    DWORD value = 0;
    if (!ReadDword(key, u"LogLevel", value) || value < 1 || value > 5) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        level = static_cast<int32_t>(value);
        if (ReadDword(key, OverrideName(u"LogLevel", upperLog, nullptr), value) && value >= 1 && value <= 5) {
            level = static_cast<int32_t>(value);
            if (ReadDword(key, OverrideName(u"LogLevel", upperLog, &upperModule), value) && value >= 1 && value <= 5)
                level = static_cast<int32_t>(value);
        }
    }

    if (!ReadDword(key, u"LogMaxSize", value) || value < kMinMaxSize || value > kMaxMaxSize) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        maxSize = static_cast<int32_t>(value);
        if (ReadDword(key, OverrideName(u"LogMaxSize", upperLog, nullptr), value) && value >= kMinMaxSize &&
            value <= kMaxMaxSize)
            maxSize = static_cast<int32_t>(value);
    }

    RegCloseKey(key);
    return result;
}

HANDLE CCommonLog::OpenLogFile(const std::u16string& path, DWORD flags) const
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, flags, nullptr);
}

// The machine-wide mutex of one log file: "Global\" + the upper-cased folder and log
// name without backslashes, so every writer of that file in any process shares it.
DWORD CCommonLog::CreateFileMutex(const std::u16string& folderAndName, HANDLE& mutex) const
{
    std::u16string name = u"Global\\";
    for (char16_t c : folderAndName)
        if (c != u'\\')
            name += c;
    CharUpperBuffW(name.data() + 7, static_cast<DWORD>(name.size() - 7));

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFileMutexSddl, SDDL_REVISION_1, &descriptor, nullptr))
        return GetLastError();
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    DWORD error = mutex ? ERROR_SUCCESS : GetLastError();
    LocalFree(descriptor);
    return error;
}

DWORD CCommonLog::LogInit(LPCWSTR logName, LPCWSTR moduleName)
{
    const std::u16string log(logName ? logName : u"");
    ModuleName = moduleName ? moduleName : u"";

    std::u16string folder;
    int32_t level = kDefaultLevel, maxSize = kDefaultMaxSize;
    ReadConfig(log, ModuleName, folder, level, maxSize, true);

    // Created before any failure exit, so the callers' lock always has a handle.
    if (!ObjectMutex)
        ObjectMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (FileMutex) {
        CloseHandle(FileMutex);
        FileMutex = nullptr;
    }
    if (folder.empty())
        return ERROR_INVALID_PARAMETER;

    HANDLE probe = OpenLogFile(folder + log + u".log", FILE_ATTRIBUTE_NORMAL);
    if (probe == INVALID_HANDLE_VALUE) {
        folder = DefaultFolder();
        probe = OpenLogFile(folder + log + u".log", FILE_ATTRIBUTE_NORMAL);
        if (probe == INVALID_HANDLE_VALUE)
            return GetLastError();
    }
    CloseHandle(probe);

    if (DWORD error = CreateFileMutex(folder + log, FileMutex)) {
        FileMutex = nullptr;
        LogPath = u"KXCommonLog_MutexError";
        MaxSize = 1024;
        return error;
    }

    LogName = log;
    LogPath = folder + log;
    MaxSize = maxSize;
    Level.store(level, std::memory_order_relaxed);
    if (level > kLevelVerbose)
        return ERROR_SUCCESS;
    std::u16string text;
    kxplat::FormatTo(text, u"A logging interface is initialized (Module=\"%s\", Level=%s, size=%ld)", ModuleName,
                     LevelName(level), MaxSize);
    return WriteLine(ModuleName + u"!CCommonLog::LogInit", kLevelVerbose, text);
}

DWORD CCommonLog::LogReset()
{
    if (LogName.empty() && ModuleName.empty())
        return ERROR_INVALID_ACCESS;  // nothing was ever initialised

    const std::u16string log = LogName, module = ModuleName;
    std::u16string folder;
    int32_t level = kDefaultLevel, maxSize = kDefaultMaxSize;
    if (DWORD error = ReadConfig(log, module, folder, level, maxSize, true))
        return error;
    if (folder.empty())
        return ERROR_INVALID_PARAMETER;

    bool changed = false;
    DWORD result = ERROR_SUCCESS;
    Lock();
    if (level != Level.load(std::memory_order_relaxed)) {
        Level.store(level, std::memory_order_relaxed);
        changed = true;
    }
    if (maxSize != MaxSize) {
        MaxSize = maxSize;
        changed = true;
    }
    if (folder + log != LogPath) {
        HANDLE mutex = nullptr;
        result = CreateFileMutex(folder + log, mutex);
        if (result == ERROR_SUCCESS) {
            WaitForSingleObject(mutex, INFINITE);
            HANDLE probe = OpenLogFile(folder + log + u".log", FILE_ATTRIBUTE_NORMAL);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                if (FileMutex)
                    CloseHandle(FileMutex);
                FileMutex = mutex;
                LogPath = folder + log;
                changed = true;
            } else {
                result = GetLastError();
            }
            ReleaseMutex(mutex);
            if (FileMutex != mutex)
                CloseHandle(mutex);
        }
    }
    Unlock();

    if (!changed || Level.load(std::memory_order_relaxed) > kLevelInformation)
        return ERROR_SUCCESS;
    std::u16string text;
    kxplat::FormatTo(text, u"A logging interface is updated (Module=\"%s\", Level=%s, size=%ld)", ModuleName,
                     LevelName(Level.load(std::memory_order_relaxed)), MaxSize);
    return WriteLine(ModuleName + u"!CCommonLog::LogReset", kLevelInformation, text);
}

void CCommonLog::SetModuleName(LPCWSTR name)
{
    ModuleName = name ? name : u"";
}

void CCommonLog::SetFunctionName(LPCWSTR source)
{
    if (!source) {
        FunctionName.clear();
    } else if (IS_INTRESOURCE(source)) {
        FunctionName.clear();
        LoadResStringInLanguage(FunctionName, GetModuleHandleW(ModuleName.c_str()),
                                static_cast<UINT>(reinterpret_cast<ULONG_PTR>(source)),
                                LANGIDFROMLCID(GetThreadLocale()));
    } else {
        FunctionName = source;
    }
}

DWORD CCommonLog::Front(int32_t level, LPCWSTR format, const kxplat::FormatArg* args, size_t count)
{
    if (Level.load(std::memory_order_relaxed) > level)
        return ERROR_SUCCESS;
    std::u16string resource;
    if (format && IS_INTRESOURCE(format)) {
        LoadResStringInLanguage(resource, GetModuleHandleW(ModuleName.c_str()),
                                static_cast<UINT>(reinterpret_cast<ULONG_PTR>(format)), LANGIDFROMLCID(GetThreadLocale()));
        format = resource.c_str();
    }
    m_text.clear();
    kxplat::VFormatAppend(m_text, format ? format : u"", args, count);
    m_source.assign(ModuleName);
    m_source += u'!';
    m_source += FunctionName;
    return WriteLine(m_source, level, m_text);
}

DWORD CCommonLog::WriteLine(std::u16string_view source, int32_t level, std::u16string_view text)
{
    LockFile();
    const std::u16string file = LogPath + u".log";
    HANDLE handle = OpenLogFile(file, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        UnlockFile();
        return error;
    }
    RollOver(handle);
    if (!handle) {
        handle = OpenLogFile(file, FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            UnlockFile();
            return error;
        }
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        UnlockFile();
        return error;
    }

    m_body.clear();
    if (!source.empty()) {
        m_body += source;
        m_body += u"| ";
    }
    m_body += text;

    SYSTEMTIME now;
    GetLocalTime(&now);
    m_line.clear();
    // "%02d/%02d/%d %02d:%02d:%02d.%03d"
    const struct {
        unsigned value;
        bool twoDigits;
        char16_t after;
    } fields[] = {{now.wMonth, true, u'/'},  {now.wDay, true, u'/'},    {now.wYear, false, u' '},
                  {now.wHour, true, u':'},   {now.wMinute, true, u':'}, {now.wSecond, true, u'.'}};
    for (const auto& field : fields) {
        if (field.twoDigits)
            AppendTwoDigits(m_line, field.value);
        else
            AppendDecimal(m_line, field.value);
        m_line += field.after;
    }
    m_line += static_cast<char16_t>(u'0' + now.wMilliseconds / 100 % 10);
    AppendTwoDigits(m_line, now.wMilliseconds % 100);
    m_line += u" [";
    m_line += LevelName(level);
    m_line += u"] ";
    m_line += m_body;
    m_line += u"\r\n";

    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(handle, m_line.data(), static_cast<DWORD>(m_line.size() * sizeof(char16_t)), &written, nullptr))
        error = GetLastError();
    CloseHandle(handle);
    UnlockFile();
    return error;
}

DWORD CCommonLog::RollOver(HANDLE& file)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size))
        return GetLastError();
    if (size.QuadPart < MaxSize)
        return ERROR_SUCCESS;

    CloseHandle(file);
    file = nullptr;
    const std::u16string current = LogPath + u".log";
    const std::u16string backup = LogPath + u".lo_";
    DeleteFileW(backup.c_str());
    if (MoveFileW(current.c_str(), backup.c_str())) {
        HANDLE fresh = OpenLogFile(current, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS);
        if (fresh == INVALID_HANDLE_VALUE)
            return GetLastError();
        file = fresh;
        return ERROR_SUCCESS;
    }
    std::u16string message = u"logging: Failed to replace old log file: ";
    message += current;
    message += u"\n";
    WriteStdErrW(message.c_str());
    return ERROR_PATH_NOT_FOUND;
}

void CCommonLog::Lock()
{
    WaitForSingleObject(ObjectMutex, INFINITE);
}

void CCommonLog::Unlock()
{
    ReleaseMutex(ObjectMutex);
}

void CCommonLog::LockFile()
{
    WaitForSingleObject(FileMutex, INFINITE);
}

void CCommonLog::UnlockFile()
{
    ReleaseMutex(FileMutex);
}
