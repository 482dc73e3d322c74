// Wide strings of the platform (16-bit WCHAR): the Win32 string functions, the
// C-runtime-style helpers, and the printf-style formatter with the platform's
// meaning of its specifiers.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "types.h"

// Win32 string functions. Null pointers are treated as empty strings, as the platform does.
KXPLAT_API int lstrlenW(LPCWSTR s);
// Locale-1033 comparisons: letters compare alphabetically regardless of case, and lstrcmpW
// then puts lower case before upper case ("a" < "A" < "b"). Result -1, 0 or 1.
KXPLAT_API int lstrcmpW(LPCWSTR a, LPCWSTR b);
KXPLAT_API int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Copies at most max - 1 characters and always terminates (when max > 0).
KXPLAT_API LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max);
KXPLAT_API LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
KXPLAT_API LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src);
// Upper-cases in place. A "pointer" whose high bits are zero is one character: its
// upper-case form comes back in the low word.
KXPLAT_API LPWSTR CharUpperW(LPWSTR s);
KXPLAT_API DWORD CharUpperBuffW(LPWSTR s, DWORD length);

namespace kxplat {

// C-runtime-style helpers ("C" locale, as the run time starts): case folding is ASCII only.
KXPLAT_API size_t WcsLen(const char16_t* s);
KXPLAT_API size_t WcsNLen(const char16_t* s, size_t max);
KXPLAT_API int WcsCmp(const char16_t* a, const char16_t* b);
KXPLAT_API int WcsNCmp(const char16_t* a, const char16_t* b, size_t n);
KXPLAT_API int WcsICmp(const char16_t* a, const char16_t* b);
KXPLAT_API int WcsNICmp(const char16_t* a, const char16_t* b, size_t n);
// Bounded copy and concatenation with the secure run time's rules: 0 on success; EINVAL for a
// null argument, ERANGE when the result does not fit (dst then holds the empty string).
KXPLAT_API int WcsCpy(char16_t* dst, size_t dstSize, const char16_t* src);
KXPLAT_API int WcsCat(char16_t* dst, size_t dstSize, const char16_t* src);
KXPLAT_API const char16_t* WcsChr(const char16_t* s, char16_t c);
KXPLAT_API const char16_t* WcsRChr(const char16_t* s, char16_t c);
KXPLAT_API const char16_t* WcsStr(const char16_t* haystack, const char16_t* needle);
KXPLAT_API char16_t* WcsUpr(char16_t* s);
KXPLAT_API char16_t* WcsLwr(char16_t* s);
// Number parsing as wcstol and its siblings: leading blanks, a sign, "0x" for base 16 (or 0,
// which also takes a leading 0 as octal); `end` gets the first unused character. Out of range
// saturates (the unsigned forms negate, as the C library does).
KXPLAT_API LONG WcsToL(const char16_t* s, const char16_t** end, int base);
KXPLAT_API ULONG WcsToUL(const char16_t* s, const char16_t** end, int base);
KXPLAT_API LONGLONG WcsToI64(const char16_t* s, const char16_t** end, int base);
KXPLAT_API ULONGLONG WcsToUI64(const char16_t* s, const char16_t** end, int base);
KXPLAT_API int WToI(const char16_t* s);

// One argument of the formatter, captured with its kind so that a specifier can never
// read what was not passed.
struct FormatArg {
    enum class Kind : uint8_t { Integer, Real, WideText, NarrowText, Pointer };
    static constexpr size_t kTerminated = static_cast<size_t>(-1);

    Kind kind;
    union {
        uint64_t bits;  // integers: sign- or zero-extended from their own type
        double real;
        const char16_t* wide;
        const char* narrow;
        const void* pointer;
    };
    size_t length = kTerminated;  // texts: number of units, or kTerminated
};

namespace detail {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class C, size_t N>
constexpr size_t BoundedLength(const C (&text)[N])
{
    size_t n = 0;
    while (n < N && text[n] != 0)
        ++n;
    return n;
}

}  // namespace detail

template <class T>
FormatArg MakeFormatArg(const T& value)
{
    using D = std::remove_cvref_t<T>;
    FormatArg a{};
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = FormatArg::Kind::Integer;
        a.bits = value ? 1 : 0;
    } else if constexpr (std::is_enum_v<D>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = FormatArg::Kind::Integer;
        if constexpr (std::is_signed_v<D>)
            a.bits = static_cast<uint64_t>(static_cast<int64_t>(value));
        else
            a.bits = static_cast<uint64_t>(value);
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Real;
        a.real = static_cast<double>(value);
    } else if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char16_t>) {
        a.kind = FormatArg::Kind::WideText;
        a.wide = value;
        a.length = detail::BoundedLength(value);
    } else if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>) {
        a.kind = FormatArg::Kind::NarrowText;
        a.narrow = value;
        a.length = detail::BoundedLength(value);
    } else if constexpr (std::is_convertible_v<const D&, const char16_t*>) {
        a.kind = FormatArg::Kind::WideText;
        a.wide = static_cast<const char16_t*>(value);
    } else if constexpr (std::is_convertible_v<const D&, std::u16string_view>) {
        std::u16string_view v = value;
        a.kind = FormatArg::Kind::WideText;
        a.wide = v.data();
        a.length = v.size();
    } else if constexpr (std::is_convertible_v<const D&, const char*>) {
        a.kind = FormatArg::Kind::NarrowText;
        a.narrow = static_cast<const char*>(value);
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
        std::string_view v = value;
        a.kind = FormatArg::Kind::NarrowText;
        a.narrow = v.data();
        a.length = v.size();
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
        a.pointer = reinterpret_cast<const void*>(value);
    } else {
        static_assert(detail::kAlwaysFalse<D>, "this type cannot be passed to the formatter");
    }
    return a;
}

// The formatter. Specifiers as on the platform: %s and %c take wide text and characters, %S and
// %C narrow ones (also %hs/%hc, %ls/%lc, %ws/%wc); %d %i %u %x %X %o read 32 bits ("%hd" 16,
// "%hhd" 8, "%I64d" / "%lld" / "%Id" / "%zd" 64, "%ld" 32); %p prints 16 upper-case hex digits;
// %e %E %f %F %g %G; flags - + 0 space #; width and precision, both also as '*'.
// A specifier whose argument is missing or of another kind, and a malformed specifier, give
// the placeholder "<?>"; a null %s prints "(null)".
inline constexpr std::u16string_view kFormatPlaceholder = u"<?>";

// Appends to `out`. False when fmt is null or memory ran out (out keeps what was appended).
KXPLAT_API bool VFormatAppend(std::u16string& out, const char16_t* fmt, const FormatArg* args, size_t count);
// Writes at most `count` units including the terminator: the number of characters written, or
// -1 (buf holds the empty string) when they do not fit or an argument is null.
KXPLAT_API int VFormatBuffer(char16_t* buf, size_t count, const char16_t* fmt, const FormatArg* args, size_t n);

template <class... A>
bool AppendFormat(std::u16string& out, const char16_t* fmt, const A&... args)
{
    const std::array<FormatArg, sizeof...(A)> captured{MakeFormatArg(args)...};
    return VFormatAppend(out, fmt, captured.data(), captured.size());
}

template <class... A>
bool FormatTo(std::u16string& out, const char16_t* fmt, const A&... args)
{
    out.clear();
    return AppendFormat(out, fmt, args...);
}

template <class... A>
std::u16string Format(const char16_t* fmt, const A&... args)
{
    std::u16string out;
    AppendFormat(out, fmt, args...);
    return out;
}

}  // namespace kxplat

// The secure run time's bounded form: the count of characters written, or -1 with buf emptied.
template <class... A>
int swprintf_s(WCHAR* buf, size_t count, const WCHAR* fmt, const A&... args)
{
    const std::array<kxplat::FormatArg, sizeof...(A)> captured{kxplat::MakeFormatArg(args)...};
    return kxplat::VFormatBuffer(buf, count, fmt, captured.data(), captured.size());
}

// The array form takes the count from the array (an integer second argument is the count of the form above).
template <size_t N, class F, class... A>
    requires(!std::is_integral_v<F> && std::is_convertible_v<const F&, const WCHAR*>)
int swprintf_s(WCHAR (&buf)[N], const F& fmt, const A&... args)
{
    return swprintf_s(static_cast<WCHAR*>(buf), N, static_cast<const WCHAR*>(fmt), args...);
}
