// Modules and their resources. A module is a shared object; its handle is the address it is
// mapped at. It is known by its name: the file name with a leading "lib" and a ".so" suffix
// replaced by ".dll" ("libKXWmiSensor.so" and "KXWmiSensor.so" are both "KXWmiSensor.dll").
#pragma once

#include "types.h"

// Returns nothing, so that a cast to the export's real type is warning-free (-Wcast-function-type).
typedef void (*FARPROC)();

// Reasons for a module's exported `extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)`.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// LoadLibraryExW flags: accepted, and every load is a full load.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100u
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200u
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Resource types by number; other types are named ("REGISTRY", "TYPELIB").
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

// `fileName` is a host path, a Windows path on the current machine's drives, or a bare name
// ("X.dll", "X"): a module of that name already loaded, else "X.so" or "libX.so" beside the
// program, else wherever the host's loader finds them. The first load runs the module's static
// constructors and then DllMain(DLL_PROCESS_ATTACH); a FALSE answer is followed by
// DllMain(DLL_PROCESS_DETACH), the module is unloaded and the call fails with ERROR_DLL_INIT_FAILED.
KXPLAT_API HMODULE LoadLibraryW(LPCWSTR fileName);
KXPLAT_API HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// The last reference calls DllMain(DLL_PROCESS_DETACH) and unloads the module, running its
// static destructors. Modules the program was linked with are never unloaded.
KXPLAT_API BOOL FreeLibrary(HMODULE module);
// Names match without regard to case, with or without ".dll"; a name with a "/" is a host path.
// Null gives the main program. No reference is added.
KXPLAT_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
KXPLAT_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The module's host path. When it does not fit, it is cut to size - 1 characters and terminated,
// the call returns `size` and the last error is ERROR_INSUFFICIENT_BUFFER.
KXPLAT_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Only the module's own exports; ordinals are not supported (ERROR_PROC_NOT_FOUND).
KXPLAT_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Resources. A type or name is a number (MAKEINTRESOURCEW, or "#123") or a name compared
// without regard to case. FindResourceW, and FindResourceExW with language 0, try the neutral
// language, the thread's language, the user's UI language, 1033 and then any; FindResourceExW
// with a language finds exactly that language. A null module is the main program.
KXPLAT_API HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
KXPLAT_API HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
KXPLAT_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
KXPLAT_API LPVOID LockResource(HGLOBAL data);
KXPLAT_API DWORD SizeofResource(HMODULE module, HRSRC resource);
// String `id` is entry id % 16 of the string-table block id / 16 + 1, found as FindResourceW
// does. Copies at most size - 1 characters and terminates; returns the count copied (0 for a
// missing or empty string). With size 0, *(LPCWSTR*)buffer receives the text in place
// (not terminated) and the result is its length.
KXPLAT_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
