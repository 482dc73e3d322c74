// Locales: each thread's locale, and the machine's system locale as every default.
#include <algorithm>
#include <iterator>

#include "core/fault.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/machine.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"

namespace {

// The languages this machine knows, in order (each with its default sort only).
constexpr LANGID kLanguages[] = {
    0x007F,  // invariant
    0x0401, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040B, 0x040C, 0x040D, 0x040E,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0419, 0x041D, 0x041F,
    0x0804, 0x0807, 0x0809, 0x080A, 0x0816, 0x0C07, 0x0C09, 0x0C0A, 0x0C0C, 0x1009,
};
static_assert(std::is_sorted(std::begin(kLanguages), std::end(kLanguages)));

constexpr LCID kFallbackLocale = 1033;

bool KnownLocale(LCID locale)
{
    return (locale >> 16) == 0 &&
           std::binary_search(std::begin(kLanguages), std::end(kLanguages), LANGIDFROMLCID(locale));
}

LCID SystemLocale()
{
    try {
        LCID locale = kxplat::GetMachineConfig().systemLocale;
        return KnownLocale(locale) ? locale : kFallbackLocale;
    } catch (...) {
        return kFallbackLocale;
    }
}

// 0 until the thread sets its locale: it then follows the machine's system locale.
thread_local LCID t_locale = 0;

}  // namespace

LCID GetThreadLocale()
{
    return t_locale ? t_locale : SystemLocale();
}

BOOL SetThreadLocale(LCID locale)
{
    if (kxplat::detail::InjectedLastError("SetThreadLocale"))
        return FALSE;
    if (locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_USER_DEFAULT)
        locale = SystemLocale();
    if (!KnownLocale(locale)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = locale;
    return TRUE;
}

BOOL IsValidLocale(LCID locale, DWORD flags)
{
    if (flags != LCID_INSTALLED && flags != LCID_SUPPORTED)
        return FALSE;
    return KnownLocale(locale) ? TRUE : FALSE;
}

LCID GetSystemDefaultLCID()
{
    return SystemLocale();
}

LCID GetUserDefaultLCID()
{
    return SystemLocale();
}

LANGID GetSystemDefaultLangID()
{
    return LANGIDFROMLCID(SystemLocale());
}

LANGID GetUserDefaultLangID()
{
    return LANGIDFROMLCID(SystemLocale());
}

LANGID GetSystemDefaultUILanguage()
{
    return LANGIDFROMLCID(SystemLocale());
}

LANGID GetUserDefaultUILanguage()
{
    return LANGIDFROMLCID(SystemLocale());
}
