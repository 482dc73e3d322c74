// CCommonLog: the library's diagnostic file log (UTF-16LE lines, one open-write-close
// per line, one backup generation). One process-wide instance, g_CommonLog.
#pragma once

#include <atomic>
#include <array>
#include <string>
#include <string_view>

#include "kxplat/types.h"
#include "kxplat/wstr.h"

enum CommonLogLevel : int32_t {
    kLevelNA = 0,
    kLevelDebug = 1,
    kLevelVerbose = 2,
    kLevelInformation = 3,
    kLevelWarning = 4,
    kLevelError = 5,
    kLevelSilent = 6,  // nothing is written (before a successful LogInit)
};

class CCommonLog {
public:
    CCommonLog();
    ~CCommonLog();
    CCommonLog(const CCommonLog&) = delete;
    CCommonLog& operator=(const CCommonLog&) = delete;

    DWORD LogInit(LPCWSTR logName, LPCWSTR moduleName);
    DWORD LogReset();
    DWORD ReadConfig(const std::u16string& logName, const std::u16string& moduleName, std::u16string& folder,
                     int32_t& level, int32_t& maxSize, bool readFolder);

    void SetModuleName(LPCWSTR name);
    // A wide string, a string-resource id (MAKEINTRESOURCEW) of the module, or null.
    void SetFunctionName(LPCWSTR source);

    // printf-style front-ends at Verbose, Information and Error. The format is a wide
    // string or a string-resource id; a suppressed level returns 0 before any formatting.
    template <class... A>
    DWORD LogVerbose(LPCWSTR format, const A&... args)
    {
        return LogAt(kLevelVerbose, format, args...);
    }
    template <class... A>
    DWORD LogInformation(LPCWSTR format, const A&... args)
    {
        return LogAt(kLevelInformation, format, args...);
    }
    template <class... A>
    DWORD LogError(LPCWSTR format, const A&... args)
    {
        return LogAt(kLevelError, format, args...);
    }
    template <class... A>
    DWORD LogAt(int32_t level, LPCWSTR format, const A&... args)
    {
        const std::array<kxplat::FormatArg, sizeof...(A)> captured{kxplat::MakeFormatArg(args)...};
        return Front(level, format, captured.data(), captured.size());
    }

    DWORD WriteLine(std::u16string_view source, int32_t level, std::u16string_view text);
    DWORD RollOver(HANDLE& file);

    void Lock();
    void Unlock();
    void LockFile();
    void UnlockFile();

    // True when a line of this level would be written; callers test it before taking the
    // object lock, so a suppressed statement costs one load.
    bool Enabled(int32_t level) const { return Level.load(std::memory_order_relaxed) <= level; }

    int32_t GetLevel() const { return Level.load(std::memory_order_relaxed); }
    int32_t GetMaxSize() const { return MaxSize; }
    const std::u16string& GetLogPath() const { return LogPath; }

private:
    DWORD Front(int32_t level, LPCWSTR format, const kxplat::FormatArg* args, size_t count);
    HANDLE OpenLogFile(const std::u16string& path, DWORD flags) const;
    DWORD CreateFileMutex(const std::u16string& folderAndName, HANDLE& mutex) const;

    std::atomic<int32_t> Level;
    int32_t MaxSize;
    std::u16string LogName;
    std::u16string LogPath;
    std::u16string ModuleName;
    std::u16string FunctionName;
    HANDLE FileMutex;
    HANDLE ObjectMutex;

    // Working strings reused by every line; touched only under FileMutex.
    std::u16string m_body;
    std::u16string m_line;
    // The formatted message and its source; touched only under ObjectMutex.
    std::u16string m_text;
    std::u16string m_source;
};

extern CCommonLog g_CommonLog;

// One log statement as every caller makes it: the object lock spans the setting of the
// shared function name and the front-end call that reads it.
template <class... A>
inline void KxLogAt(int32_t level, LPCWSTR source, LPCWSTR format, const A&... args)
{
    if (!g_CommonLog.Enabled(level))
        return;
    g_CommonLog.Lock();
    g_CommonLog.SetFunctionName(source);
    g_CommonLog.LogAt(level, format, args...);
    g_CommonLog.Unlock();
}

template <class... A>
inline void KxLogVerbose(LPCWSTR source, LPCWSTR format, const A&... args)
{
    KxLogAt(kLevelVerbose, source, format, args...);
}

template <class... A>
inline void KxLogInformation(LPCWSTR source, LPCWSTR format, const A&... args)
{
    KxLogAt(kLevelInformation, source, format, args...);
}

template <class... A>
inline void KxLogError(LPCWSTR source, LPCWSTR format, const A&... args)
{
    KxLogAt(kLevelError, source, format, args...);
}
