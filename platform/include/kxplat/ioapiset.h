// Device control: requests to a device opened with CreateFileW("\\.\NAME").
#pragma once

#include "fileapi.h"

#define CTL_CODE(deviceType, function, method, access) \
    ((static_cast<DWORD>(deviceType) << 16) | (static_cast<DWORD>(access) << 14) | (static_cast<DWORD>(function) << 2) | (method))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// FALSE with the last error when the device refuses the request; ERROR_INVALID_FUNCTION on a
// handle that names a file rather than a device. *bytesReturned is set in both outcomes.
KXPLAT_API BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                LPOVERLAPPED overlapped);
