// System information: the computer's names, the Windows directories, the clock.
#pragma once

#include "types.h"

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
};

#define MAX_COMPUTERNAME_LENGTH 15

// *size is in characters. On success it becomes the length without the terminator; when the
// buffer is too small the call fails with ERROR_MORE_DATA and *size is the size needed,
// terminator included. The fully qualified name of a computer in no DNS domain is its host name.
KXPLAT_API BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
// The NetBIOS name; a buffer too small fails with ERROR_BUFFER_OVERFLOW and the size needed.
KXPLAT_API BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);

// The length without the terminator, or, when `size` characters are too few, the size needed
// with the terminator (the buffer is then left alone); 0 with the last error on failure.
KXPLAT_API UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
KXPLAT_API UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
KXPLAT_API UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

KXPLAT_API void GetLocalTime(LPSYSTEMTIME time);
KXPLAT_API void GetSystemTime(LPSYSTEMTIME time);
// Milliseconds since the host booted; the 32-bit count wraps after 49.7 days.
KXPLAT_API DWORD GetTickCount();
KXPLAT_API ULONGLONG GetTickCount64();
// Sleep(0) gives up the rest of the time slice; Sleep(INFINITE) never returns.
KXPLAT_API void Sleep(DWORD milliseconds);
