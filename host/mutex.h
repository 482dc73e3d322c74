// CMutex: the lock of every provider object and record list, a Win32 mutex that is
// unnamed (private to its owner) or named "Global\wmi_" + a name (shared by every
// holder of that name in every process). CServerLog reports its failures.
#pragma once

#include <atomic>
#include <array>
#include <string>

#include "kxplat/types.h"
#include "kxplat/wstr.h"

class CServerLog {
public:
    enum Type : int { kInformation = 0, kWarning = 1, kError = 2 };

    CServerLog();
    ~CServerLog();
    CServerLog(const CServerLog&) = delete;
    CServerLog& operator=(const CServerLog&) = delete;

    void SetPrefix(LPCWSTR prefix);
    DWORD Init();
    DWORD Configure(const std::u16string& path, int32_t level, DWORD typeMask);
    DWORD Write(int type, int32_t level, std::u16string_view text);
    DWORD Trim();

    template <class... A>
    DWORD LogInformation(LPCWSTR format, const A&... args)
    {
        const std::array<kxplat::FormatArg, sizeof...(A)> captured{kxplat::MakeFormatArg(args)...};
        return Front(kInformation, 1, format, captured.data(), captured.size());
    }
    template <class... A>
    DWORD LogError(LPCWSTR format, const A&... args)
    {
        const std::array<kxplat::FormatArg, sizeof...(A)> captured{kxplat::MakeFormatArg(args)...};
        return Front(kError, 1, format, captured.data(), captured.size());
    }

    int32_t GetLevel() const { return m_level; }
    DWORD GetTypeMask() const { return m_typeMask; }
    const std::u16string& GetPath() const { return m_path; }

private:
    DWORD Front(int type, int32_t level, LPCWSTR format, const kxplat::FormatArg* args, size_t count);
    HANDLE Open(DWORD disposition) const;

    HANDLE m_semaphore;
    int32_t m_level;
    DWORD m_typeMask;
    std::u16string m_path;
    std::u16string m_prefix;
};

class CMutex {
public:
    CMutex();
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits without time-out. True when the caller holds the mutex (also after taking
    // over an abandoned one); false when it could not be created or waited on, so that
    // the caller does not go on unguarded.
    virtual bool Lock();
    virtual void Unlock();

    // Must be called before the first Lock.
    void SetName(LPCWSTR name);
    bool Create();
    const std::u16string& GetName() const { return m_name; }

private:
    void LogFailure();

    // Threads of one owner may race to the first Lock: the handle is published once.
    std::atomic<HANDLE> m_handle;
    std::u16string m_name;
    CServerLog m_log;
};

// A handle and a name; its destructor closes the handle. One global instance exists
// and is never used.
class CCommonMutex {
public:
    CCommonMutex() : m_handle(nullptr) {}
    ~CCommonMutex();
    CCommonMutex(const CCommonMutex&) = delete;
    CCommonMutex& operator=(const CCommonMutex&) = delete;

private:
    HANDLE m_handle;
    std::u16string m_name;
};
