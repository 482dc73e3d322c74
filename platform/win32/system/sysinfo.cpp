// Computer names, Windows directories, the clock and standard error.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "core/fault.h"
#include "core/utf.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/machine.h"
#include "kxplat/stderr.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/testing_clock.h"
#include "kxplat/winerror.h"
#include "win32/kernel/boundary.h"

namespace kxplat::detail {
namespace {

// Copies `text` with its terminator when `*size` characters hold it; otherwise fails with
// `tooSmall` and the size needed. On success *size is the length without the terminator.
BOOL CopyOut(std::u16string_view text, LPWSTR buffer, LPDWORD size, DWORD tooSmall)
{
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(tooSmall);
        return FALSE;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    *size = needed - 1;
    return TRUE;
}

std::u16string ComputerName(COMPUTER_NAME_FORMAT format, const MachineConfig& c)
{
    switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
        return c.netbiosName;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
        return c.dnsHostName;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
        return c.dnsDomain;
    default:
        return c.dnsDomain.empty() ? c.dnsHostName : c.dnsHostName + u"." + c.dnsDomain;
    }
}

// The buffer rule of the directory calls: the size needed with the terminator when it does not fit.
UINT CopyDirectory(const char* api, const char16_t* below, LPWSTR buffer, UINT size)
{
    if (InjectedLastError(api))
        return 0;
    return Boundary<UINT>(0, [&] {
        std::u16string dir = GetMachineConfig().windowsDirectory;
        dir += below;
        if (!buffer || size <= dir.size())
            return static_cast<UINT>(dir.size() + 1);
        dir.copy(buffer, dir.size());
        buffer[dir.size()] = u'\0';
        return static_cast<UINT>(dir.size());
    });
}

std::atomic<bool> g_clockFixed{false};
std::mutex g_clockLock;
SYSTEMTIME g_fixedTime;

bool FixedTime(SYSTEMTIME* time)
{
    if (!g_clockFixed.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(g_clockLock);
    if (!g_clockFixed.load(std::memory_order_relaxed))
        return false;
    *time = g_fixedTime;
    return true;
}

void ReadClock(SYSTEMTIME* time, struct tm* (*split)(const time_t*, struct tm*))
{
    if (!time || FixedTime(time))
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts{};
    split(&now.tv_sec, &parts);
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    time->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);  // no leap second
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

}  // namespace
}  // namespace kxplat::detail

using namespace kxplat::detail;

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size)
{
    if (InjectedLastError("GetComputerNameExW"))
        return FALSE;
    if (!size || format < ComputerNameNetBIOS || format >= ComputerNameMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Boundary<BOOL>(FALSE, [&] {
        return CopyOut(ComputerName(format, kxplat::GetMachineConfig()), buffer, size, ERROR_MORE_DATA);
    });
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size)
{
    if (InjectedLastError("GetComputerNameW"))
        return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Boundary<BOOL>(FALSE, [&] {
        return CopyOut(kxplat::GetMachineConfig().netbiosName, buffer, size, ERROR_BUFFER_OVERFLOW);
    });
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    return CopyDirectory("GetWindowsDirectoryW", u"", buffer, size);
}

UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    return CopyDirectory("GetSystemWindowsDirectoryW", u"", buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    return CopyDirectory("GetSystemDirectoryW", u"\\system32", buffer, size);
}

void GetLocalTime(LPSYSTEMTIME time)
{
    ReadClock(time, localtime_r);
}

void GetSystemTime(LPSYSTEMTIME time)
{
    ReadClock(time, gmtime_r);
}

ULONGLONG GetTickCount64()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

BOOL WriteStdErrW(LPCWSTR text)
{
    if (InjectedLastError("WriteStdErrW"))
        return FALSE;
    if (!text)
        return TRUE;
    return Boundary<BOOL>(FALSE, [&] {
        const std::string bytes = kxplat::ToUtf8(text);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                SetLastError(n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
                return FALSE;
            }
            done += static_cast<size_t>(n);
        }
        return TRUE;
    });
}

namespace kxplat::testing {

void SetFixedLocalTime(const SYSTEMTIME* time)
{
    std::lock_guard lock(g_clockLock);
    if (time)
        g_fixedTime = *time;
    g_clockFixed.store(time != nullptr, std::memory_order_release);
}

}  // namespace kxplat::testing
