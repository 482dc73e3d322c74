#include "kxplat/wstr.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/text.h"

namespace {

using kxplat::detail::UpperChar;

std::u16string_view View(LPCWSTR s)
{
    return s ? std::u16string_view(s) : std::u16string_view();
}

bool IsLowerLetter(char16_t c)
{
    return UpperChar(c) != c;
}

constexpr char16_t AsciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
}

constexpr char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

}  // namespace

int lstrlenW(LPCWSTR s)
{
    return static_cast<int>(View(s).size());
}

int lstrcmpW(LPCWSTR a, LPCWSTR b)
{
    std::u16string_view x = View(a), y = View(b);
    int primary = kxplat::detail::CompareNoCase(x, y);
    if (primary != 0)
        return primary;
    // Same letters: the first difference in case decides, lower case first.
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i])
            return IsLowerLetter(x[i]) ? -1 : 1;
    return 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b)
{
    return kxplat::detail::CompareNoCase(View(a), View(b));
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max)
{
    if (!dst || !src)
        return nullptr;
    if (max <= 0)
        return dst;
    int i = 0;
    for (; i < max - 1 && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src)
{
    if (!dst || !src)
        return nullptr;
    size_t i = 0;
    for (; src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src)
{
    if (!dst || !src)
        return nullptr;
    lstrcpyW(dst + kxplat::WcsLen(dst), src);
    return dst;
}

LPWSTR CharUpperW(LPWSTR s)
{
    auto bits = reinterpret_cast<uintptr_t>(s);
    if ((bits >> 16) == 0)
        return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(UpperChar(static_cast<char16_t>(bits))));
    for (char16_t* p = s; *p != 0; ++p)
        *p = UpperChar(*p);
    return s;
}

DWORD CharUpperBuffW(LPWSTR s, DWORD length)
{
    if (!s)
        return 0;
    for (DWORD i = 0; i < length; ++i)
        s[i] = UpperChar(s[i]);
    return length;
}

namespace kxplat {

size_t WcsLen(const char16_t* s)
{
    return std::char_traits<char16_t>::length(s);
}

size_t WcsNLen(const char16_t* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

namespace {

template <class Fold>
int CompareUnits(const char16_t* a, const char16_t* b, size_t n, Fold fold)
{
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
constexpr auto kSame = [](char16_t c) { return c; };
constexpr auto kLower = [](char16_t c) { return AsciiLower(c); };

}  // namespace

int WcsCmp(const char16_t* a, const char16_t* b)
{
    return CompareUnits(a, b, kUnbounded, kSame);
}

int WcsNCmp(const char16_t* a, const char16_t* b, size_t n)
{
    return CompareUnits(a, b, n, kSame);
}

// The run time folds to lower case, so '_' sorts before letters.
int WcsICmp(const char16_t* a, const char16_t* b)
{
    return CompareUnits(a, b, kUnbounded, kLower);
}

int WcsNICmp(const char16_t* a, const char16_t* b, size_t n)
{
    return CompareUnits(a, b, n, kLower);
}

int WcsCpy(char16_t* dst, size_t dstSize, const char16_t* src)
{
    if (!dst || dstSize == 0)
        return EINVAL;
    if (!src) {
        dst[0] = 0;
        return EINVAL;
    }
    size_t n = WcsNLen(src, dstSize);
    if (n == dstSize) {
        dst[0] = 0;
        return ERANGE;
    }
    std::char_traits<char16_t>::copy(dst, src, n + 1);
    return 0;
}

int WcsCat(char16_t* dst, size_t dstSize, const char16_t* src)
{
    if (!dst || dstSize == 0)
        return EINVAL;
    size_t used = WcsNLen(dst, dstSize);
    if (!src || used == dstSize) {
        dst[0] = 0;
        return EINVAL;
    }
    int e = WcsCpy(dst + used, dstSize - used, src);
    if (e != 0)
        dst[0] = 0;
    return e;
}

const char16_t* WcsChr(const char16_t* s, char16_t c)
{
    for (;; ++s) {
        if (*s == c)
            return s;
        if (*s == 0)
            return nullptr;
    }
}

const char16_t* WcsRChr(const char16_t* s, char16_t c)
{
    const char16_t* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (*s == 0)
            return found;
    }
}

const char16_t* WcsStr(const char16_t* haystack, const char16_t* needle)
{
    std::u16string_view h(haystack), n(needle);
    size_t at = h.find(n);
    return at == std::u16string_view::npos ? nullptr : haystack + at;
}

char16_t* WcsUpr(char16_t* s)
{
    for (char16_t* p = s; *p != 0; ++p)
        *p = AsciiUpper(*p);
    return s;
}

char16_t* WcsLwr(char16_t* s)
{
    for (char16_t* p = s; *p != 0; ++p)
        *p = AsciiLower(*p);
    return s;
}

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

// The one parser behind the wcstol family: the magnitude saturates at `limit`, and the
// caller applies its own sign and range rules.
struct Parsed {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
};

Parsed ParseInteger(const char16_t* s, const char16_t** end, int base, uint64_t limit)
{
    Parsed r;
    const char16_t* p = s;
    if (end)
        *end = s;
    if (!s || base < 0 || base == 1 || base > 36)
        return r;
    while (IsBlank(*p))
        ++p;
    if (*p == u'+' || *p == u'-')
        r.negative = *p++ == u'-';
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const char16_t* digits = p;
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        if (r.magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            r.overflow = true;
        else
            r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (p == digits)
        return Parsed{};
    if (end)
        *end = p;
    return r;
}

template <class T>
T ToSigned(const char16_t* s, const char16_t** end, int base)
{
    using U = std::make_unsigned_t<T>;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
    Parsed r = ParseInteger(s, end, base, static_cast<uint64_t>(std::numeric_limits<U>::max()));
    if (!r.negative && (r.overflow || r.magnitude > kMax)) {
        errno = ERANGE;
        return std::numeric_limits<T>::max();
    }
    if (r.negative && (r.overflow || r.magnitude > kMax + 1)) {
        errno = ERANGE;
        return std::numeric_limits<T>::min();
    }
    return r.negative ? static_cast<T>(U{0} - static_cast<U>(r.magnitude)) : static_cast<T>(r.magnitude);
}

template <class T>
T ToUnsigned(const char16_t* s, const char16_t** end, int base)
{
    Parsed r = ParseInteger(s, end, base, std::numeric_limits<T>::max());
    if (r.overflow) {
        errno = ERANGE;
        return std::numeric_limits<T>::max();
    }
    T value = static_cast<T>(r.magnitude);
    return r.negative ? static_cast<T>(T{0} - value) : value;
}

}  // namespace

LONG WcsToL(const char16_t* s, const char16_t** end, int base)
{
    return ToSigned<LONG>(s, end, base);
}

ULONG WcsToUL(const char16_t* s, const char16_t** end, int base)
{
    return ToUnsigned<ULONG>(s, end, base);
}

LONGLONG WcsToI64(const char16_t* s, const char16_t** end, int base)
{
    return ToSigned<LONGLONG>(s, end, base);
}

ULONGLONG WcsToUI64(const char16_t* s, const char16_t** end, int base)
{
    return ToUnsigned<ULONGLONG>(s, end, base);
}

int WToI(const char16_t* s)
{
    return s ? ToSigned<int>(s, nullptr, 10) : 0;
}

}  // namespace kxplat
