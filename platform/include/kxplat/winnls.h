// Locales: the thread's locale and the machine's defaults.
#pragma once

#include "types.h"

#define LCID_INSTALLED 0x00000001u
#define LCID_SUPPORTED 0x00000002u
#define LOCALE_NEUTRAL MAKELCID(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), SORT_DEFAULT)
#define LOCALE_INVARIANT 0x007Fu
#define SORTIDFROMLCID(lcid) (static_cast<WORD>((static_cast<DWORD>(lcid) >> 16) & 0xf))

// A thread starts with the machine's system locale. SetThreadLocale fails with
// ERROR_INVALID_PARAMETER for a locale the machine does not know; LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT are replaced by the real identifier they stand for (e.g. 1033).
KXPLAT_API LCID GetThreadLocale();
KXPLAT_API BOOL SetThreadLocale(LCID locale);
KXPLAT_API BOOL IsValidLocale(LCID locale, DWORD flags);
// The machine has one user: its user and system defaults are the same locale.
KXPLAT_API LCID GetSystemDefaultLCID();
KXPLAT_API LCID GetUserDefaultLCID();
KXPLAT_API LANGID GetSystemDefaultLangID();
KXPLAT_API LANGID GetUserDefaultLangID();
KXPLAT_API LANGID GetSystemDefaultUILanguage();
KXPLAT_API LANGID GetUserDefaultUILanguage();
