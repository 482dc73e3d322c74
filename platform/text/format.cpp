// The printf-style formatter over char16_t. One engine writes into either a growing string or
// a caller's fixed buffer; every argument is read through its captured kind, never by position
// alone, so a wrong format shows a placeholder instead of reading what was not passed.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kxplat/wstr.h"

namespace kxplat {
namespace {

using Kind = FormatArg::Kind;

class StringSink {
public:
    explicit StringSink(std::u16string& out) : out_(out) {}
    void Put(const char16_t* p, size_t n) { out_.append(p, n); }
    void Fill(char16_t c, size_t n)
    {
        if (n != 0)
            out_.append(n, c);
    }

private:
    std::u16string& out_;
};

// Counts what does not fit and stops writing, so an overflowing call costs no more than a fitting one.
class BufferSink {
public:
    BufferSink(char16_t* buf, size_t capacity) : buf_(buf), capacity_(capacity) {}
    void Put(const char16_t* p, size_t n)
    {
        if (n != 0 && Reserve(n))
            std::memcpy(buf_ + used_ - n, p, n * sizeof(char16_t));
    }
    void Fill(char16_t c, size_t n)
    {
        if (Reserve(n))
            std::fill_n(buf_ + used_ - n, n, c);
    }
    bool Overflowed() const { return overflow_; }
    size_t Used() const { return used_; }

private:
    bool Reserve(size_t n)
    {
        if (overflow_ || n > capacity_ - used_) {
            overflow_ = true;
            return false;
        }
        used_ += n;
        return true;
    }
    char16_t* buf_;
    size_t capacity_;
    size_t used_ = 0;
    bool overflow_ = false;
};

struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    int intBits = 32;
    bool narrowChar = false;  // %C, %hc
    char16_t conversion = 0;
};

// A body written as: prefix (sign, "0x"), zeros, head, zeros, tail, padded to the width.
struct Body {
    const char16_t* prefix = u"";
    size_t prefixLen = 0;
    size_t leadZeros = 0;
    const char16_t* head = u"";
    size_t headLen = 0;
    size_t midZeros = 0;
    const char16_t* tail = u"";
    size_t tailLen = 0;
};

template <class Sink>
void Emit(Sink& sink, const Directive& d, Body b, bool zeroPadAllowed)
{
    size_t len = b.prefixLen + b.leadZeros + b.headLen + b.midZeros + b.tailLen;
    size_t pad = static_cast<size_t>(d.width) > len ? static_cast<size_t>(d.width) - len : 0;
    if (!d.left && d.zero && zeroPadAllowed) {
        b.leadZeros += pad;
        pad = 0;
    }
    if (!d.left)
        sink.Fill(u' ', pad);
    sink.Put(b.prefix, b.prefixLen);
    sink.Fill(u'0', b.leadZeros);
    sink.Put(b.head, b.headLen);
    sink.Fill(u'0', b.midZeros);
    sink.Put(b.tail, b.tailLen);
    if (d.left)
        sink.Fill(u' ', pad);
}

template <class Sink>
void Placeholder(Sink& sink)
{
    sink.Put(kFormatPlaceholder.data(), kFormatPlaceholder.size());
}

// Constant bases let the compiler replace the divisions.
template <unsigned kBase>
char16_t* Digits(uint64_t m, const char16_t* digitSet, char16_t* end)
{
    for (; m != 0; m /= kBase)
        *--end = digitSet[m % kBase];
    return end;
}

template <class Sink>
void PutInteger(Sink& sink, const Directive& d, uint64_t bits)
{
    const char16_t c = d.conversion;
    const bool isSigned = c == u'd' || c == u'i';
    const int shift = 64 - d.intBits;
    bool negative = false;
    uint64_t magnitude = d.intBits == 64 ? bits : bits & ((uint64_t{1} << d.intBits) - 1);
    if (isSigned) {
        auto value = static_cast<int64_t>(bits << shift) >> shift;  // sign-extend from intBits
        negative = value < 0;
        magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    }
    const unsigned base = (c == u'x' || c == u'X' || c == u'p') ? 16 : c == u'o' ? 8 : 10;
    const char16_t* digitSet = (c == u'X' || c == u'p') ? u"0123456789ABCDEF" : u"0123456789abcdef";

    char16_t digits[24];
    char16_t* end = digits + std::size(digits);
    char16_t* first = base == 10 ? Digits<10>(magnitude, digitSet, end)
                      : base == 16 ? Digits<16>(magnitude, digitSet, end)
                                   : Digits<8>(magnitude, digitSet, end);
    size_t count = static_cast<size_t>(end - first);
    size_t minDigits = d.precision >= 0 ? static_cast<size_t>(d.precision) : 1;
    if (c == u'p')
        minDigits = 16;

    Body b;
    char16_t prefix[2];
    if (negative)
        prefix[b.prefixLen++] = u'-';
    else if (isSigned && d.plus)
        prefix[b.prefixLen++] = u'+';
    else if (isSigned && d.space)
        prefix[b.prefixLen++] = u' ';
    if (d.alt && base == 16 && c != u'p' && magnitude != 0) {
        prefix[b.prefixLen++] = u'0';
        prefix[b.prefixLen++] = c;
    }
    if (d.alt && base == 8 && count >= minDigits)
        minDigits = count + 1;  // octal '#' guarantees a leading zero
    b.prefix = prefix;
    b.leadZeros = minDigits > count ? minDigits - count : 0;
    b.head = first;
    b.headLen = count;
    Emit(sink, d, b, d.precision < 0);
}

template <class Sink>
void PutReal(Sink& sink, const Directive& d, double value)
{
    // Beyond this many decimals a double has only zeros left; they are written as padding.
    constexpr int kMaxPrecision = 1100;
    const char16_t c = d.conversion;
    const bool upper = c == u'E' || c == u'F' || c == u'G';
    const char lower = static_cast<char>(c | 0x20);
    int precision = d.precision < 0 ? 6 : d.precision;
    if (lower == 'g' && precision == 0)
        precision = 1;
    const int used = std::min(precision, kMaxPrecision);
    std::chars_format format = lower == 'f' ? std::chars_format::fixed
                               : lower == 'e' ? std::chars_format::scientific
                                              : std::chars_format::general;

    char text[kMaxPrecision + 340];
    auto [end, ec] = std::to_chars(text, text + sizeof(text) - 2, value, format, used);
    if (ec != std::errc())
        return Placeholder(sink);
    const char* first = text;
    bool negative = *first == '-';
    if (negative)
        ++first;
    const bool finite = *first >= '0' && *first <= '9';

    char16_t wide[sizeof(text)];
    size_t n = 0, split = std::string::npos;
    for (const char* p = first; p != end; ++p) {
        char ch = *p;
        if (ch == 'e' && split == std::string::npos)
            split = n;
        wide[n++] = static_cast<char16_t>(upper && ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch);
    }
    if (split == std::string::npos)
        split = n;
    bool addPoint = d.alt && finite && lower != 'g' && precision == 0;
    if (addPoint) {
        std::memmove(wide + split + 1, wide + split, (n - split) * sizeof(char16_t));
        wide[split++] = u'.';
        ++n;
    }

    char16_t sign[1];
    Body b;
    if (negative)
        sign[b.prefixLen++] = u'-';
    else if (d.plus)
        sign[b.prefixLen++] = u'+';
    else if (d.space)
        sign[b.prefixLen++] = u' ';
    b.prefix = sign;
    b.head = wide;
    b.headLen = split;
    b.midZeros = (finite && lower != 'g' && precision > used) ? static_cast<size_t>(precision - used) : 0;
    b.tail = wide + split;
    b.tailLen = n - split;
    Emit(sink, d, b, finite);
}

const void* Address(const FormatArg& a)
{
    switch (a.kind) {
    case Kind::WideText:
        return a.wide;
    case Kind::NarrowText:
        return a.narrow;
    case Kind::Pointer:
        return a.pointer;
    default:
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(a.bits));
    }
}

template <class Sink>
void PutText(Sink& sink, const Directive& d, const FormatArg& a)
{
    const size_t limit = d.precision >= 0 ? static_cast<size_t>(d.precision) : SIZE_MAX;
    if (Address(a) == nullptr) {
        static constexpr char16_t kNull[] = u"(null)";
        Body b;
        b.head = kNull;
        b.headLen = std::min<size_t>(6, limit);
        return Emit(sink, d, b, true);
    }
    if (a.kind == Kind::WideText) {
        size_t n = a.length == FormatArg::kTerminated ? WcsNLen(a.wide, limit) : std::min(a.length, limit);
        Body b;
        b.head = a.wide;
        b.headLen = n;
        return Emit(sink, d, b, true);
    }
    size_t n = 0;
    if (a.length == FormatArg::kTerminated)
        while (n < limit && a.narrow[n] != 0)
            ++n;
    else
        n = std::min(a.length, limit);
    // Narrow text is widened byte by byte (the "C" locale's mapping).
    size_t pad = static_cast<size_t>(d.width) > n ? static_cast<size_t>(d.width) - n : 0;
    if (!d.left)
        sink.Fill(d.zero ? u'0' : u' ', pad);
    char16_t chunk[64];
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, std::size(chunk));
        for (size_t i = 0; i < k; ++i)
            chunk[i] = static_cast<unsigned char>(a.narrow[done + i]);
        sink.Put(chunk, k);
        done += k;
    }
    if (d.left)
        sink.Fill(u' ', pad);
}

// Reads a decimal width or precision; false when it does not fit an int.
bool ReadNumber(const char16_t*& p, int& value)
{
    long long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p)
        v = std::min<long long>(v * 10 + (*p - u'0'), INT_MAX + 1LL);
    value = static_cast<int>(std::min<long long>(v, INT_MAX));
    return v <= INT_MAX;
}

template <class Sink>
void Run(Sink& sink, const char16_t* p, const FormatArg* args, size_t count)
{
    size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
    // '*' takes an int; anything else spoils the specifier but is still consumed.
    auto star = [&](int& value) {
        const FormatArg* a = take();
        if (!a || a->kind != Kind::Integer)
            return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(a->bits));
        return true;
    };

    while (*p != 0) {
        if (*p != u'%') {
            const char16_t* q = p;
            while (*q != 0 && *q != u'%')
                ++q;
            sink.Put(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        ++p;
        Directive d;
        bool ok = true;
        for (;; ++p) {
            if (*p == u'-')
                d.left = true;
            else if (*p == u'+')
                d.plus = true;
            else if (*p == u' ')
                d.space = true;
            else if (*p == u'#')
                d.alt = true;
            else if (*p == u'0')
                d.zero = true;
            else
                break;
        }
        if (*p == u'*') {
            ++p;
            ok = star(d.width);
            if (ok && d.width < 0) {
                d.left = true;
                d.width = d.width == INT_MIN ? INT_MAX : -d.width;
            }
        } else if (!ReadNumber(p, d.width)) {
            ok = false;
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                ++p;
                ok = star(d.precision) && ok;
                if (d.precision < 0)
                    d.precision = -1;
            } else if (!ReadNumber(p, d.precision)) {
                ok = false;
            }
        }
        bool narrowText = false, wideText = false;
        // Size prefixes; long is 32 bits on the platform, and I, z, j, t are pointer-sized.
        if (p[0] == u'h' && p[1] == u'h') {
            d.intBits = 8;
            p += 2;
        } else if (p[0] == u'h') {
            d.intBits = 16;
            narrowText = true;
            ++p;
        } else if (p[0] == u'l' && p[1] == u'l') {
            d.intBits = 64;
            p += 2;
        } else if (p[0] == u'l' || p[0] == u'w') {
            wideText = true;
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            d.intBits = 64;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
        } else if (p[0] == u'I' || p[0] == u'z' || p[0] == u'j' || p[0] == u't' || p[0] == u'L') {
            d.intBits = 64;
            ++p;
        }
        d.conversion = *p;
        if (d.conversion == 0) {
            Placeholder(sink);
            break;
        }
        ++p;
        d.narrowChar = d.conversion == u'C' ? !wideText : narrowText;

        const FormatArg* a = nullptr;
        switch (d.conversion) {
        case u'%':
            sink.Put(u"%", 1);
            continue;
        case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
            a = take();
            if (ok && a && a->kind == Kind::Integer)
                PutInteger(sink, d, a->bits);
            else
                Placeholder(sink);
            continue;
        case u'c': case u'C':
            a = take();
            if (ok && a && a->kind == Kind::Integer) {
                char16_t ch = d.narrowChar ? static_cast<char16_t>(a->bits & 0xFF) : static_cast<char16_t>(a->bits);
                Body b;
                b.head = &ch;
                b.headLen = 1;
                Emit(sink, d, b, true);
            } else {
                Placeholder(sink);
            }
            continue;
        case u's': case u'S':
            a = take();
            if (ok && a && (a->kind == Kind::WideText || a->kind == Kind::NarrowText || (a->kind == Kind::Pointer && !Address(*a))))
                PutText(sink, d, *a);
            else
                Placeholder(sink);
            continue;
        case u'p':
            a = take();
            if (ok && a && a->kind != Kind::Real) {
                d.intBits = 64;
                d.precision = -1;
                PutInteger(sink, d, reinterpret_cast<uintptr_t>(Address(*a)));
            } else {
                Placeholder(sink);
            }
            continue;
        case u'e': case u'E': case u'f': case u'F': case u'g': case u'G':
            a = take();
            if (ok && a && a->kind == Kind::Real)
                PutReal(sink, d, a->real);
            else
                Placeholder(sink);
            continue;
        case u'a': case u'A': case u'n': case u'Z':
            // Known to take an argument but not written here (%n never writes through a pointer).
            take();
            Placeholder(sink);
            continue;
        default:
            Placeholder(sink);
            continue;
        }
    }
}

}  // namespace

bool VFormatAppend(std::u16string& out, const char16_t* fmt, const FormatArg* args, size_t count)
{
    if (!fmt)
        return false;
    try {
        StringSink sink(out);
        Run(sink, fmt, args, count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

int VFormatBuffer(char16_t* buf, size_t count, const char16_t* fmt, const FormatArg* args, size_t n)
{
    if (!buf || count == 0)
        return -1;
    if (!fmt) {
        buf[0] = 0;
        return -1;
    }
    BufferSink sink(buf, count - 1);
    Run(sink, fmt, args, n);
    if (sink.Overflowed() || sink.Used() > INT_MAX) {
        buf[0] = 0;
        return -1;
    }
    buf[sink.Used()] = 0;
    return static_cast<int>(sink.Used());
}

}  // namespace kxplat
