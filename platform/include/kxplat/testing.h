// Test-only control of the stand-in platform: making chosen calls fail.
// Never included by the system itself.
#pragma once

#include <filesystem>

#include "types.h"

namespace kxplat::testing {

// Makes the next `times` calls of `api` (its platform name, e.g. "RegOpenKeyExW",
// "CreateMutexW", "GetComputerNameExW", "IWbemClassObject::Put") fail with `error`
// (a Win32 error or an HRESULT, as that call reports failures), after letting
// `skip` calls through. times < 0 fails every call until cleared.
KXPLAT_API void FailCall(const char* api, DWORD error, int times = 1, int skip = 0);
KXPLAT_API void ClearFaults();
// How many calls of `api` were failed by injection since the last ClearFaults.
KXPLAT_API int FaultsFired(const char* api);

// How long the registry and repository stores wait for a lock that another process holds before
// they give up with a time-out (for connections opened after the call); 0 restores the default.
KXPLAT_API void SetStoreBusyTimeout(DWORD milliseconds);

// Ends the process with `exitCode` right after its next commit to a registry or repository
// store, before it tells the machine's other processes that the commit is over: a writer that
// dies in the middle of a change.
KXPLAT_API void EndProcessAfterNextCommit(int exitCode);

// The current machine's volatile folder (its kernel-object table, volatile registry), made when
// missing; empty without a machine.
KXPLAT_API std::filesystem::path VolatileFolder();

}  // namespace kxplat::testing
